// Code page 437, the 8-bit character set of the screen, as the terminal can
// show it.
#pragma once

#include <cstdint>
#include <string>

namespace cosimat {

// The glyph of the byte in code page 437, control codes included (1 is a
// smiling face, 179 a vertical line); 0 is the blank.
char32_t cp437ToUnicode(uint8_t byte);

// The byte whose glyph that is (the reverse of cp437ToUnicode; 0 and the
// blank both give 32), or -1 when code page 437 has no such glyph.
int cp437FromUnicode(char32_t glyph);

// Appends what the terminal is sent for the byte: its glyph in UTF-8 when the
// terminal takes UTF-8; otherwise ASCII itself, the frame characters as '+',
// '-' and '|', and '?' for the rest. Never a control byte.
void appendGlyph(std::string& out, uint8_t byte, bool utf8);

// Whether the locale's character set is UTF-8, from the values of LC_ALL,
// LC_CTYPE and LANG (the first one set and not empty decides; null = unset).
bool localeIsUtf8(const char* lcAll, const char* lcCtype, const char* lang);

// Lower case of a letter of code page 437 (ASCII and the accented pairs);
// other bytes unchanged.
uint8_t cp437Lower(uint8_t byte);

}  // namespace cosimat

// Field names made from the names in a CSV header: letters, digits and '_',
// starting with a letter, upper case, at most 10 bytes, and each its own
// without regard to case, so that the run finds every variable by its name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cosimat {

// The bytes of a name decoded as UTF-8 when `utf8`, else as Latin-1, into
// ASCII: letters with accents lose them (é to e, ß to ss, Æ to AE); any other
// character that is not ASCII becomes '_'.
std::string transliterate(std::string_view name, bool utf8);

// The field name of one header name, before uniqueness: transliterated,
// upper-cased, every run of other characters one '_', no '_' at either end,
// "X" before a leading digit, `fallback` when nothing is left, cut to 10.
std::string fieldNameFor(std::string_view name, bool utf8, std::string_view fallback);

// Makes the names unique without regard to case, in order: a name already
// taken gets "_1", "_2", ... in place of its last bytes (CONFIGURAT,
// CONFIGUR_1, CONFIGUR_2).
void makeUnique(std::vector<std::string>& names);

// Whether the bytes are valid UTF-8.
bool validUtf8(std::string_view bytes);

// Latin-1 bytes as UTF-8.
std::string latin1ToUtf8(std::string_view bytes);

}  // namespace cosimat

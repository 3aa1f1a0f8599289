/*
 * Turns the names of a CSV header into short ASCII field names. Bytes are decoded to code points,
 * each becomes letters or '_', the result is upper-cased and cut to 10 bytes, and a last pass over
 * the whole list tells repeats apart. That pass compares byte for byte, so it has to come after
 * the names are in upper case. The same decoder also serves the test for UTF-8.
 */
#include "prepare/field_names.h"

#include <cstdint>
#include <unordered_set>

namespace cosimat {

namespace {

// The ASCII of the letters U+00C0 to U+017F, one entry per code point; empty
// for the signs among them, which become '_'.
const char* const kLatin[] = {
    // U+00C0
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",
    // U+00D0
    "D", "N", "O", "O", "O", "O", "O", "", "O", "U", "U", "U", "U", "Y", "TH", "ss",
    // U+00E0
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
    // U+00F0
    "d", "n", "o", "o", "o", "o", "o", "", "o", "u", "u", "u", "u", "y", "th", "y",
    // U+0100
    "A", "a", "A", "a", "A", "a", "C", "c", "C", "c", "C", "c", "C", "c", "D", "d",
    // U+0110
    "D", "d", "E", "e", "E", "e", "E", "e", "E", "e", "E", "e", "G", "g", "G", "g",
    // U+0120
    "G", "g", "G", "g", "H", "h", "H", "h", "I", "i", "I", "i", "I", "i", "I", "i",
    // U+0130
    "I", "i", "IJ", "ij", "J", "j", "K", "k", "k", "L", "l", "L", "l", "L", "l", "L",
    // U+0140
    "l", "L", "l", "N", "n", "N", "n", "N", "n", "n", "N", "n", "O", "o", "O", "o",
    // U+0150
    "O", "o", "OE", "oe", "R", "r", "R", "r", "R", "r", "S", "s", "S", "s", "S", "s",
    // U+0160
    "S", "s", "T", "t", "T", "t", "T", "t", "U", "u", "U", "u", "U", "u", "U", "u",
    // U+0170
    "U", "u", "U", "u", "W", "w", "Y", "y", "Y", "Z", "z", "Z", "z", "Z", "z", "s",
};

// Empty for whatever has no letter here: U+0080 to U+00BF, code points above U+017F and kBroken.
// transliterate turns that into '_'.
std::string asciiOf(uint32_t cp) {
  if (cp < 0x80) return std::string(1, static_cast<char>(cp));
  if (cp >= 0xC0 && cp <= 0x17F) return kLatin[cp - 0xC0];
  return "";
}

// Above the 21 bits the longest sequence can yield, so no decoded character equals it.
constexpr uint32_t kBroken = 0xFFFFFFFF;

// The next code point of UTF-8 text at i, or kBroken for a byte that starts
// no whole sequence (that one byte taken).
uint32_t nextCodePoint(std::string_view s, size_t& i) {
  const auto c = static_cast<uint8_t>(s[i]);
  int more;
  uint32_t cp;
  if (c < 0x80) {
    ++i;
    return c;
  } else if ((c & 0xE0) == 0xC0) {
    more = 1;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    more = 2;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    more = 3;
    cp = c & 0x07;
  } else {
    ++i;
    return kBroken;
  }
  // Each following byte adds six bits: C3 A9 gives 3, then 3 * 64 + 41 = 233, U+00E9. i moves past
  // the sequence only once it is whole; after a failure the next call starts right behind the lead
  // byte, so no ASCII there is lost.
  for (int k = 1; k <= more; ++k) {
    const size_t at = i + static_cast<size_t>(k);
    if (at >= s.size() || (static_cast<uint8_t>(s[at]) & 0xC0) != 0x80) {
      ++i;
      return kBroken;
    }
    cp = (cp << 6) | (static_cast<uint8_t>(s[at]) & 0x3F);
  }
  i += static_cast<size_t>(more) + 1;
  return cp;
}

}  // namespace

bool validUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (nextCodePoint(bytes, i) == kBroken) return false;
  }
  return true;
}

std::string latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto c = static_cast<uint8_t>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      // E9 becomes C3 A9: the top two bits go into the first byte, the low six into the second.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string transliterate(std::string_view name, bool utf8) {
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    uint32_t cp;
    if (utf8) {
      cp = nextCodePoint(name, i);
    } else {
      cp = static_cast<uint8_t>(name[i++]);
    }
    const std::string a = asciiOf(cp);
    out += a.empty() ? "_" : a;
  }
  return out;
}

std::string fieldNameFor(std::string_view name, bool utf8, std::string_view fallback) {
  const std::string ascii = transliterate(name, utf8);
  std::string out;
  bool gap = false;
  for (char c : ascii) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    if (letter || digit) {
      // The '_' waits for the next letter or digit, so none is written at either end: "Größe (cm)"
      // gives GROSSE_CM.
      if (gap && !out.empty()) out.push_back('_');
      gap = false;
      out.push_back(letter && c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c);
    } else {
      gap = true;  // '_' too: runs of anything else become one '_'
    }
  }
  if (out.empty()) out = std::string(fallback);
  // Done before the cut, as the X takes one of the 10 bytes: X2023_TOTALS ends as X2023_TOTA. The
  // cut can leave a '_' last, hence the trimming after it.
  if (out[0] >= '0' && out[0] <= '9') out.insert(out.begin(), 'X');
  if (out.size() > 10) out.resize(10);
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

void makeUnique(std::vector<std::string>& names) {
  std::unordered_set<std::string> taken;
  // A later name that is already free keeps it: only repeats change.
  for (const std::string& n : names) taken.insert(n);
  // The names settled so far in this pass, while taken also holds those still to come: A, A, A_1
  // becomes A, A_2, A_1.
  std::unordered_set<std::string> given;
  for (std::string& n : names) {
    if (given.insert(n).second) continue;
    for (int k = 1;; ++k) {
      const std::string tail = "_" + std::to_string(k);
      // The stem gives way to the tail to stay within 10 bytes: at most 8 bytes are kept before
      // _1, 7 before _10.
      std::string candidate = n.substr(0, 10 - tail.size()) + tail;
      if (!taken.count(candidate) && !given.count(candidate)) {
        n = candidate;
        given.insert(n);
        taken.insert(n);
        break;
      }
    }
  }
}

}  // namespace cosimat

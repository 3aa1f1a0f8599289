// Answers formatting requests on standard input, one line each, so that
// outside tables of cases can be checked against formatNumber, str and
// parseNumber:
//   f i V S D            formatNumber of the integer V      -> |TEXT| ok / |TEXT| fail
//   f d X W S D          formatNumber of the double with bits X (16 hex digits),
//                        made with width W and 0 decimals
//   s i V W [w [d]]      str of the integer V of width W    -> |TEXT|
//   s d X W DEC [w [d]]  str of that double of width W and decimals DEC
//   p TEXT               parseNumber of the bytes after "p " -> i V / d X
// Anything else gets "? bad request".
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/number_text.h"
#include "numeric/numeric.h"

namespace {

using namespace cosimat;

constexpr int kMaxSize = 1 << 20;  // keeps a mistyped size from exhausting memory

std::optional<int64_t> parseInt(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return v;
}

std::optional<double> parseBits(const std::string& s) {
  if (s.size() != 16) return std::nullopt;
  uint64_t bits = 0;
  for (char c : s) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    bits = bits << 4 | static_cast<uint64_t>(digit);
  }
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

std::string bitsOf(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016" PRIx64, bits);
  return buf;
}

// A str argument: an integer, or a decimal number as a double.
std::optional<Value> parseArgument(const std::string& s) {
  if (auto i = parseInt(s)) return numericValue(constant(*i));
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0') return std::nullopt;
  return numericValue(makeDouble(d, 10, 0));
}

bool validWidth(int64_t w) { return w >= 0 && w <= 65535; }

std::optional<std::string> answer(const std::string& line) {
  if (line.rfind("p ", 0) == 0) {
    ParsedNumber p = parseNumber(line.data() + 2, line.size() - 2);
    if (p.isDouble) return "d " + bitsOf(p.real);
    return "i " + std::to_string(p.integer);
  }
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.size() < 2) return std::nullopt;
  const std::string& op = words[0];
  const std::string& kind = words[1];

  if (op == "f") {
    Numeric n;
    size_t next;
    if (kind == "i" && words.size() == 5) {
      auto v = parseInt(words[2]);
      if (!v) return std::nullopt;
      n = constant(*v);
      next = 3;
    } else if (kind == "d" && words.size() == 6) {
      auto d = parseBits(words[2]);
      auto w = parseInt(words[3]);
      if (!d || !w || !validWidth(*w)) return std::nullopt;
      n = makeDouble(*d, static_cast<uint16_t>(*w), 0);
      next = 4;
    } else {
      return std::nullopt;
    }
    auto size = parseInt(words[next]);
    auto decimals = parseInt(words[next + 1]);
    if (!size || !decimals || *size < 1 || *size > kMaxSize) return std::nullopt;
    if (*decimals > kMaxSize || *decimals < -kMaxSize) return std::nullopt;
    std::string text(static_cast<size_t>(*size), ' ');
    bool ok = formatNumber(n, static_cast<int>(*size), static_cast<int>(*decimals), text.data());
    return "|" + text + "| " + (ok ? "ok" : "fail");
  }

  if (op == "s") {
    Numeric n;
    size_t next;
    if (kind == "i" && words.size() >= 4 && words.size() <= 6) {
      auto v = parseInt(words[2]);
      auto w = parseInt(words[3]);
      if (!v || !w || !validWidth(*w)) return std::nullopt;
      n = makeInteger(*v, static_cast<uint16_t>(*w));
      next = 4;
    } else if (kind == "d" && words.size() >= 5 && words.size() <= 7) {
      auto d = parseBits(words[2]);
      auto w = parseInt(words[3]);
      auto dec = parseInt(words[4]);
      if (!d || !w || !dec || !validWidth(*w) || !validWidth(*dec)) return std::nullopt;
      n = makeDouble(*d, static_cast<uint16_t>(*w), static_cast<uint16_t>(*dec));
      next = 5;
    } else {
      return std::nullopt;
    }
    Value width, decimals;
    auto tooLarge = [](const Value& a) {
      const Numeric& x = a.number;
      double v = x.isInteger() ? static_cast<double>(x.integer) : x.real;
      return !(v <= kMaxSize);
    };
    if (words.size() > next) {
      auto a = parseArgument(words[next]);
      if (!a || tooLarge(*a)) return std::nullopt;
      width = *a;
    }
    if (words.size() > next + 1) {
      auto a = parseArgument(words[next + 1]);
      if (!a || tooLarge(*a)) return std::nullopt;
      decimals = *a;
    }
    return "|" + str(numericValue(n), width, decimals).text + "|";
  }
  return std::nullopt;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  for (std::string line; std::getline(std::cin, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto reply = answer(line);
    std::cout << (reply ? *reply : "? bad request") << '\n' << std::flush;
  }
  return 0;
}

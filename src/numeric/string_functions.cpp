// str, ltrim, trim and concat: the string functions the pipeline uses on the
// texts of numbers and on field names.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/error.h"
#include "numeric/number_text.h"
#include "numeric/numeric.h"

namespace cosimat {

namespace {

// Truncates toward zero and clamps to the int range, so 2.9 gives 2, and -0.5 gives 0, which strOf
// takes as a width of 10.
int truncatedInt(const Numeric& n) {
  if (n.isInteger()) {
    if (n.integer > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (n.integer < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(n.integer);
  }
  double t = std::trunc(n.real);
  // A NaN would pass both range tests below and reach the cast, which is undefined for it;
  // infinities are clamped there.
  if (std::isnan(t)) return 0;
  if (t > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (t < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(t);
}

std::string formatted(const Numeric& n, int size, int decimals) {
  // Leaves before the cast to size_t would turn a negative size into a huge one.
  if (size <= 0) return std::string();
  std::string text(static_cast<size_t>(size), ' ');
  formatNumber(n, size, decimals, text.data());
  return text;
}

// Size and decimals of str from its arguments (given ones are non-null).
std::string strOf(const Numeric& n, const Numeric* width, const Numeric* decimalsArg) {
  int w = n.width;
  int d = n.isInteger() ? 0 : n.decimals;
  // Caps only the number's own width; a width argument replaces w below and is not capped.
  if (w > 90) w = 90;
  bool considerDecimals;
  if (width) {
    int given = truncatedInt(*width);
    w = given;
    d = 0;
    if (w <= 0) w = 10;
    // A given width of 1 leaves the decimals argument unread, while 0 or less becomes 10 and lets
    // it count.
    considerDecimals = w > 1 || given <= 0;
  } else {
    considerDecimals = w > 1;
  }
  int size;
  if (decimalsArg && considerDecimals) {
    d = truncatedInt(*decimalsArg);
    if (d <= 0) {
      d = 0;
      size = w;
    } else {
      // A given width includes the point and decimals: 8 with 2 stays 8 bytes. The number's own
      // width does not: 5 with 2 gives 5 + 2 + 1 = 8.
      size = width ? w : w + d + 1;
    }
  } else {
    size = d == 0 ? w : w + d + 1;
  }
  return formatted(n, size, d);
}

}  // namespace

std::string str(const Numeric& n) { return strOf(n, nullptr, nullptr); }

Value str(const Value& n, const Value& width, const Value& decimals) {
  bool badWidth = !width.isNone() && !width.isNumeric();
  bool badDecimals = !decimals.isNone() && !decimals.isNumeric();
  if (!n.isNumeric() || badWidth || badDecimals) {
    std::vector<Value> args{n};
    // An absent width is still passed when decimals is present, so that decimals stays the third
    // argument.
    if (!width.isNone() || !decimals.isNone()) args.push_back(width);
    if (!decimals.isNone()) args.push_back(decimals);
    return raiseArgumentError(1099, "STR", std::move(args));
  }
  return stringValue(strOf(n.number, width.isNone() ? nullptr : &width.number,
                           decimals.isNone() ? nullptr : &decimals.number));
}

std::string ltrim(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isLtrimByte(s[i])) ++i;
  return std::string(s.substr(i));
}

// Drops trailing blanks only; leading ones are left to ltrim.
std::string trim(std::string_view s) {
  size_t end = s.size();
  while (end > 0 && s[end - 1] == ' ') --end;
  return std::string(s.substr(0, end));
}

Value trim(const Value& s) {
  if (!s.isString()) return raiseArgumentError(1100, "TRIM", {s});
  return stringValue(trim(s.text));
}

std::string concat(std::string_view a, std::string_view b) {
  // A joined length of exactly 2^32 - 1 bytes still passes; beyond it the error is raised before
  // anything is allocated, and the result is empty.
  if (a.size() + b.size() > std::numeric_limits<uint32_t>::max()) {
    Error e = makeError("BASE", GenCode::kStringOverflow, 1209, "+");
    raiseError(e);
    return std::string();
  }
  std::string result;
  result.reserve(a.size() + b.size());
  result.append(a);
  result.append(b);
  return result;
}

}  // namespace cosimat

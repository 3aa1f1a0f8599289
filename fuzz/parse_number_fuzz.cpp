// parseNumber on arbitrary field bytes: never reads past the length, and an
// integer result agrees with a plain reading of the same digits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "numeric/number_text.h"

using namespace cosimat;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that the sanitizers see any read past the end.
  std::unique_ptr<char[]> text(new char[size ? size : 1]);
  std::memcpy(text.get(), data, size);
  ParsedNumber p = parseNumber(text.get(), size);
  if (p.isDouble) return 0;
  // The integer path: leading white space, a sign, then digits.
  size_t i = 0;
  while (i < size && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  bool negative = false;
  if (i < size && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + (text[i] - '0');
  if (i < size && text[i] == '.') std::abort();  // a point makes a double
  if ((negative ? -v : v) != p.integer) std::abort();
  return 0;
}

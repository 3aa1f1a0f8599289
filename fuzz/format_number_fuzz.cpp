// formatNumber on any value, size and decimals: the text has exactly the size,
// is all asterisks exactly when it reports failure, and reads back as the
// value rounded to the decimals (within the 16 significant digits it keeps).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "numeric/number_text.h"
#include "numeric/numeric.h"

using namespace cosimat;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 11) return 0;
  const bool isInteger = data[0] & 1;
  const int S = 1 + data[1] % 40;
  const int D = static_cast<int8_t>(data[2]) % 20;  // negative counts as 0
  uint64_t bits;
  std::memcpy(&bits, data + 3, sizeof bits);
  Numeric n;
  if (isInteger) {
    n = constant(static_cast<int64_t>(bits));
  } else {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    n = makeDouble(x, static_cast<uint16_t>(1 + data[0] % 30), 0);
  }

  char out[64];
  std::memset(out, '#', sizeof out);
  bool ok = formatNumber(n, S, D, out);
  for (int i = S; i < static_cast<int>(sizeof out); ++i) {
    if (out[i] != '#') std::abort();  // wrote past the size
  }
  const std::string text(out, static_cast<size_t>(S));
  const bool allAsterisks = text.find_first_not_of('*') == std::string::npos;
  if (ok == allAsterisks) std::abort();
  if (!ok) return 0;

  const int d = D < 0 ? 0 : D;
  for (int i = 0; i < S; ++i) {
    char c = text[static_cast<size_t>(i)];
    bool isPoint = d > 0 && i == S - d - 1;
    if (isPoint ? c != '.' : !(c == ' ' || c == '-' || (c >= '0' && c <= '9'))) std::abort();
  }
  ParsedNumber back = parseNumber(text.data(), text.size());
  double x = isInteger ? static_cast<double>(n.integer) : n.real;
  double y = back.isDouble ? back.real : static_cast<double>(back.integer);
  double magnitude = std::fabs(x) > 1 ? std::fabs(x) : 1;
  double tolerance = 0.5 * std::pow(10.0, -d) * (1 + 1e-9) + 1e-14 * magnitude;
  if (isInteger && d == 0 && !back.isDouble && back.integer != n.integer) std::abort();
  if (!(std::fabs(y - x) <= tolerance)) std::abort();
  return 0;
}

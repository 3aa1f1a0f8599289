// The zero-word skip: whatever the record holds, every field that is not a
// lone 0 is marked to read, and so is every field the words do not cover.
#include "sweep/record_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace cosimat {
namespace {

// Lone-digit fields of 1 to 3 bytes side by side, with an N(6,2) field and a
// C field among them, and a record length that leaves a part word at the end.
TableFile tableOfFields(uint32_t seed) {
  std::mt19937 random(seed);
  TableFile t;
  uint16_t offset = 1;
  for (int c = 0; c < 60; ++c) {
    FieldDef f;
    f.name = "F" + std::to_string(c);
    f.type = 'N';
    f.length = static_cast<uint16_t>(1 + random() % 3);
    if (c == 17) f = FieldDef{"D", 'N', 6, 2};
    if (c == 40) f = FieldDef{"T", 'C', 2, 0};
    f.offset = offset;
    offset = static_cast<uint16_t>(offset + f.length);
    t.fields.push_back(f);
  }
  t.recordLength = offset;
  t.record.assign(offset, ' ');
  return t;
}

bool marked(const ZeroWords& z, size_t c) { return (z.visit[c / 64] >> (c % 64)) & 1; }

// Word by word, and eight words at once where the machine has AVX2.
TEST(ZeroWords, MarkEveryFieldThatIsNotALoneZero) {
  const char kBytes[] = {' ', '0', '0', '0', '0', '1', '7', '9', 'x', '-', '.', '\0'};
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    TableFile t = tableOfFields(seed);
    RecordReader reader(t);
    ZeroWords& z = reader.zeroWords;
    ASSERT_TRUE(z.usable);
    const bool wide = z.wide && seed % 2 == 0;
    SCOPED_TRACE(wide ? "eight words at once" : "word by word");
    z.wide = wide;
    std::mt19937 random(seed);
    for (int k = 0; k < 500; ++k) {
      // Mostly lone zeros, each byte sometimes changed to any of kBytes.
      for (const FieldDef& f : t.fields)
        for (size_t b = 0; b < f.length; ++b) {
          char byte = b + 1 == f.length ? '0' : ' ';
          if (random() % 8 == 0) byte = kBytes[random() % sizeof kBytes];
          t.record[f.offset + b] = static_cast<uint8_t>(byte);
        }
      z.mark(t.record.data());
      for (size_t c = 0; c < t.fields.size(); ++c) {
        const FieldDef& f = t.fields[c];
        const std::string text(reinterpret_cast<const char*>(t.record.data()) + f.offset, f.length);
        const bool loneZero = text == std::string(f.length - 1, ' ') + "0";
        const bool covered = reader.loneDigits[c].usable && f.offset + f.length <= z.words * 8;
        if (!loneZero || !covered) {
          ASSERT_TRUE(marked(z, c)) << "field " << c << " \"" << text << "\"";
        }
      }
    }
  }
}

}  // namespace
}  // namespace cosimat

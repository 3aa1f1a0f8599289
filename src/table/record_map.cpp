// Why mapRecord gives what storing each field in turn gives.
// Invariant: every target field is mapField's text, or the record is refused.
// - A C field's text is cut or padded with blanks, as storing it does.
// - A recoded field is mapField's text (SameLayoutRecoder's invariant).
// - In a span the source's bytes are copied whole first. A copied text that
//   storedNumberStart accepts is what mapField writes, so it may stay.
// - Such texts are found eight bytes at a time: a word like the lone-digit
//   shapes of its fields, or a field that passes its PlainDigitsField check.
//   Both are held to storedNumberStart by number_field_words_test.cpp.
// - Every other field of the span is mapped with mapField.
#include "table/record_map.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "table/dbf_format.h"

namespace cosimat {

RecordMap makeRecordMap(const TableFile& source, const TableFile& target,
                        const std::vector<std::pair<int, int>>& pairs, bool bytes) {
  RecordMap m;
  m.bytes = bytes;
  m.recoders.resize(pairs.size());
  m.ways.assign(pairs.size(), PairWay::kValue);
  m.texts.resize(pairs.size());
  m.sourceOffsets.resize(pairs.size());
  m.targetOffsets.resize(pairs.size());
  for (size_t p = 0; p < pairs.size() && !bytes; ++p) {
    const FieldDef& a = source.fields[static_cast<size_t>(pairs[p].first - 1)];
    const FieldDef& b = target.fields[static_cast<size_t>(pairs[p].second - 1)];
    m.sourceOffsets[p] = a.offset;
    m.targetOffsets[p] = b.offset;
    if (isNumberField(a) && isNumberField(b) && a.length == b.length && a.decimals == b.decimals) {
      m.recoders[p] = std::make_unique<SameLayoutRecoder>(a, b);
      m.ways[p] = PairWay::kRecode;
    } else if (a.type == 'C' && b.type == 'C') {
      // A character field's text, cut or padded with blanks to the target's length.
      const size_t n = std::min(a.length, b.length);
      m.texts[p] = {a.offset, b.offset, n, static_cast<size_t>(b.length) - n};
      m.ways[p] = PairWay::kText;
    } else {
      m.anyValue = true;
    }
  }
  m.span = !bytes && !pairs.empty();
  for (size_t p = 0; m.span && p < pairs.size(); ++p)
    m.span = m.recoders[p] && (p == 0 || (pairs[p].first == pairs[p - 1].first + 1 &&
                                          pairs[p].second == pairs[p - 1].second + 1));
  if (!m.span) return m;
  m.spanFrom = source.fields[static_cast<size_t>(pairs.front().first - 1)].offset;
  m.spanTo = target.fields[static_cast<size_t>(pairs.front().second - 1)].offset;
  const FieldDef& last = target.fields[static_cast<size_t>(pairs.back().second - 1)];
  m.spanLength = last.offset + last.length - m.spanTo;
  for (const auto& pair : pairs)
    m.plainChecks.push_back(
        PlainDigitsField::forField(source.fields[static_cast<size_t>(pair.first - 1)]));
  if (m.spanLength < 8) {
    for (uint32_t p = 0; p < pairs.size(); ++p) m.alwaysChecked.push_back(p);
    return m;
  }
  // The span's words (the last one may overlap the one before), and the
  // pairs whose fields meet each.
  for (size_t at = 0; at < m.spanLength; at += 8) {
    RecordMap::SpanWord w;
    w.at = std::min(at, m.spanLength - 8);
    m.words.push_back(w);
  }
  std::vector<WordShape> shapes(m.words.size());
  for (uint32_t p = 0; p < pairs.size(); ++p) {
    const FieldDef& f = target.fields[static_cast<size_t>(pairs[p].second - 1)];
    const size_t begin = f.offset - m.spanTo, end = begin + f.length;
    // The source's layout decides what its text reads as; the target's
    // is the same but maybe for its type, which the recoding ignores.
    const std::string shape =
        loneDigitShape(source.fields[static_cast<size_t>(pairs[p].first - 1)]);
    if (shape.empty()) m.alwaysChecked.push_back(p);
    for (size_t i = 0; i < m.words.size(); ++i) {
      RecordMap::SpanWord& w = m.words[i];
      if (end <= w.at || begin >= w.at + 8) continue;
      if (w.endPair == 0) w.firstPair = p;
      w.endPair = p + 1;
      if (shape.empty()) continue;
      for (size_t b = std::max(begin, w.at); b < std::min(end, w.at + 8); ++b)
        shapes[i].set(static_cast<unsigned>(b - w.at), shape[b - begin]);
    }
  }
  m.unlikeGroups.resize(m.words.size() / 4 + 1);
  for (const WordShape& w : shapes) {
    m.expect.push_back(w.expect);
    m.add.push_back(w.add);
    m.high.push_back(w.high);
  }
  return m;
}

namespace {

// The span copied whole, then each field not shown to keep its text mapped.
bool mapSpan(RecordMap& m, const uint8_t* from, uint8_t* out) {
  // A field that passes its plain-digits check keeps the text copied. A
  // field mapped twice is mapped the same: mapField reads the source.
  auto settle = [&](size_t p) {
    const PlainDigitsField& plain = m.plainChecks[p];
    if (plain.usable && plain.holds(from + plain.end)) return true;
    return mapField(m, p, from, out);
  };
  // Four words at a time are copied and checked while they lie one after
  // the other. The groups not like their shapes are noted. Most groups hold
  // only blanks, points and digits. The noted groups' fields are settled
  // once the whole span is copied: a recoded field may reach into the words
  // after it.
  const uint8_t* source = from + m.spanFrom;
  uint8_t* span = out + m.spanTo;
  const size_t words = m.words.size();
  const uint64_t *expect = m.expect.data(), *add = m.add.data(), *high = m.high.data();
  uint32_t* unlikeGroups = m.unlikeGroups.data();
  size_t unlikeCount = 0, i = 0;
  for (; i + 5 <= words; i += 4) {
    uint64_t x[4], unlike = 0;
    std::memcpy(x, source + 8 * i, 32);
    std::memcpy(span + 8 * i, x, 32);
    for (size_t k = 0; k < 4; ++k)
      unlike |= unlikeTheShape(x[k], expect[i + k], add[i + k], high[i + k]);
    unlikeGroups[unlikeCount] = static_cast<uint32_t>(i);
    unlikeCount += unlike != 0;
  }
  const size_t tail = i;
  std::memcpy(span + 8 * tail, source + 8 * tail, m.spanLength - 8 * tail);
  // Words and their pairs go up together: a field across two words is
  // settled once.
  uint32_t settled = 0;  // the pairs before it are
  auto settleWords = [&](size_t first, size_t end) {
    for (size_t k = first; k < end; ++k) {
      const RecordMap::SpanWord& w = m.words[k];
      uint64_t x;
      std::memcpy(&x, source + w.at, 8);
      if (!unlikeTheShape(x, expect[k], add[k], high[k])) continue;
      for (uint32_t p = std::max(w.firstPair, settled); p < w.endPair; ++p)
        if (!settle(p)) return false;
      settled = std::max(settled, w.endPair);
    }
    return true;
  };
  for (size_t g = 0; g < unlikeCount; ++g)
    if (!settleWords(unlikeGroups[g], unlikeGroups[g] + 4)) return false;
  if (!settleWords(tail, words)) return false;
  for (uint32_t p : m.alwaysChecked)
    if (!settle(p)) return false;
  return true;
}

}  // namespace

bool mapRecord(RecordMap& m, const TableFile& target, const uint8_t* from, uint8_t* out) {
  if (m.bytes) {
    std::memcpy(out, from, target.recordLength);
    return true;
  }
  if (m.anyValue) return false;
  if (m.span) {
    const size_t length = target.recordLength, spanEnd = m.spanTo + m.spanLength;
    std::memcpy(out, target.blank.data(), m.spanTo);
    std::memcpy(out + spanEnd, target.blank.data() + spanEnd, length - spanEnd);
    if (!mapSpan(m, from, out)) return false;
  } else {
    std::memcpy(out, target.blank.data(), target.recordLength);
    for (size_t p = 0; p < m.ways.size(); ++p) {
      if (m.ways[p] == PairWay::kText) {
        const RecordMap::TextCopy& t = m.texts[p];
        std::memcpy(out + t.to, from + t.from, t.length);
        std::memset(out + t.to + t.length, ' ', t.pad);
        continue;
      }
      if (!mapField(m, p, from, out)) return false;
    }
  }
  if (from[0] == dbf::kDeletedMark) out[0] = dbf::kDeletedMark;
  return true;
}

}  // namespace cosimat

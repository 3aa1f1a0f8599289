#include "table/record_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "base/keyboard_poll.h"
#include "numeric/number_text.h"
#include "table/dbf_format.h"
#include "table/number_field_words.h"
#include "table/table_file_steps.h"
#include "table/work_areas.h"

// Why a batch leaves what the record-by-record copy leaves: each step of that
// copy reads one source record, writes the target's pending record (the one
// the step before appended) and makes a new one pending; nothing else reaches
// the file, and the tables' cursors are all the state between steps. A batch
// reads the same source records at once, makes the same target records (a
// record that needs a Value is left to a step), writes the pending record and
// the new ones but the last with one call at the offsets the steps use, and
// puts both cursors where the last step leaves them. Where that write falls
// short after w whole records, the steps would have written the same w
// records and failed on the next one, whose bytes up to the shortfall are in
// the file as they would be; the step that then writes it again meets the
// same full disk or failing device and raises its error from the same state.
namespace cosimat {

namespace {

// Between two number fields (N or F) of the same length and decimals a
// value's new text depends on the old text alone. From an N field, a text as
// encodeField writes it (storedNumberStart) comes back unchanged; other texts
// are converted once and remembered, in a small table indexed by a hash of
// the text. A text whose value does not fit
// is not remembered: it takes the general way every time, so that its error
// is raised where it stands.
class SameLayoutRecoder {
 public:
  SameLayoutRecoder(const FieldDef& from, const FieldDef& to) : from_(from), field_(to) {}

  // Writes the new text into out; false when the general way must decide.
  bool recode(const char* text, char* out) {
    const int n = field_.length;
    if (storedNumberStart(from_, text) != kNotStoredNumber) {
      std::memcpy(out, text, static_cast<size_t>(n));
      return true;
    }
    if (n > kMaxText) return false;
    // The slots are made at the first text that needs them: most fields
    // never do, and 2045 fields' slots would be 34 MB to clear.
    if (slots_.empty()) slots_.resize(kSlots);
    uint32_t h = 2166136261u;
    for (int i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(text[i])) * 16777619u;
    Slot& slot = slots_[h % kSlots];
    if (slot.used && std::memcmp(slot.from, text, static_cast<size_t>(n)) == 0) {
      std::memcpy(out, slot.to, static_cast<size_t>(n));
      return true;
    }
    Numeric v = numberFieldValue(from_, text);
    if (!formatNumber(v, n, field_.decimals, slot.to)) {
      slot.used = false;
      return false;
    }
    std::memcpy(slot.from, text, static_cast<size_t>(n));
    slot.used = true;
    std::memcpy(out, slot.to, static_cast<size_t>(n));
    return true;
  }

 private:
  static constexpr int kMaxText = 32;
  static constexpr size_t kSlots = 256;
  struct Slot {
    bool used = false;
    char from[kMaxText];
    char to[kMaxText];
  };

  FieldDef from_;
  FieldDef field_;
  std::vector<Slot> slots_;
};

// How each record of the source becomes one of the target in a batch, made
// once per transfer. A record that needs a field read and stored as a Value
// is left to the record-by-record way, which raises its errors in place.
enum class PairWay { kRecode, kText, kValue };

struct RecordMap {
  bool bytes = false;
  bool span = false;
  size_t spanFrom = 0, spanTo = 0, spanLength = 0;
  std::vector<LoneDigitField> checks;
  std::vector<PlainDigitsField> plainChecks;  // of each pair's source field
  std::vector<std::unique_ptr<SameLayoutRecoder>> recoders;
  // Per pair: the way, and for kText the offsets and the bytes copied; the
  // rest of the target field is blanks, as storing the text pads it.
  std::vector<PairWay> ways;
  struct TextCopy {
    size_t from = 0, to = 0, length = 0, pad = 0;
  };
  std::vector<TextCopy> texts;
  std::vector<size_t> sourceOffsets;  // of each pair's source field
  std::vector<size_t> targetOffsets, targetLengths;  // and its target field
  bool anyValue = false;
  // The span's fields checked eight bytes at a time for their commonest
  // text, one digit before the point (see loneDigitShape): per word of the
  // span (the last one may overlap the one before), what its bytes must be
  // (WordShape), and the pairs whose fields meet the word, checked one by one
  // when the word is not so. Fields the checks cannot take are checked one by
  // one every time.
  struct SpanWord {
    size_t at = 0;  // from the span's start
    uint32_t firstPair = 0, endPair = 0;
  };
  std::vector<SpanWord> words;
  std::vector<uint64_t> expect, add, high;  // each word's WordShape, side by side
  std::vector<uint32_t> unlikeGroups;       // room for a record's groups not as their shapes
  std::vector<uint32_t> alwaysChecked;
};

RecordMap makeRecordMap(const TableFile& source, const TableFile& target,
                        const std::vector<std::pair<int, int>>& pairs, bool bytes) {
  RecordMap m;
  m.bytes = bytes;
  m.recoders.resize(pairs.size());
  m.ways.assign(pairs.size(), PairWay::kValue);
  m.texts.resize(pairs.size());
  m.sourceOffsets.resize(pairs.size());
  m.targetOffsets.resize(pairs.size());
  m.targetLengths.resize(pairs.size());
  for (size_t p = 0; p < pairs.size() && !bytes; ++p) {
    const FieldDef& a = source.fields[static_cast<size_t>(pairs[p].first - 1)];
    const FieldDef& b = target.fields[static_cast<size_t>(pairs[p].second - 1)];
    m.sourceOffsets[p] = a.offset;
    m.targetOffsets[p] = b.offset;
    m.targetLengths[p] = b.length;
    if (isNumberField(a) && isNumberField(b) && a.length == b.length &&
        a.decimals == b.decimals) {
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
  // When the pairs are consecutive fields of one layout on both sides, the
  // target's fields are one span of the source record: it is copied whole
  // and each field is then checked to be what its recoding gives.
  m.span = !bytes && !pairs.empty();
  for (size_t p = 0; m.span && p < pairs.size(); ++p)
    m.span = m.recoders[p] && (p == 0 || (pairs[p].first == pairs[p - 1].first + 1 &&
                                          pairs[p].second == pairs[p - 1].second + 1));
  if (m.span) {
    m.spanFrom = source.fields[static_cast<size_t>(pairs.front().first - 1)].offset;
    m.spanTo = target.fields[static_cast<size_t>(pairs.front().second - 1)].offset;
    const FieldDef& last = target.fields[static_cast<size_t>(pairs.back().second - 1)];
    m.spanLength = last.offset + last.length - m.spanTo;
    // The lone-digit check says what reading an N field gives.
    for (const auto& pair : pairs)
      m.checks.push_back(
          source.fields[static_cast<size_t>(pair.first - 1)].type == 'N'
              ? LoneDigitField::forField(target.fields[static_cast<size_t>(pair.second - 1)])
              : LoneDigitField{});
    for (const auto& pair : pairs)
      m.plainChecks.push_back(
          PlainDigitsField::forField(source.fields[static_cast<size_t>(pair.first - 1)]));
    if (m.spanLength >= 8) {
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
    } else {
      for (uint32_t p = 0; p < pairs.size(); ++p) m.alwaysChecked.push_back(p);
    }
  }
  return m;
}

// Makes the target record from the source record without Values; false when
// a field needs the general way, and the record is then left to it.
bool mapRecord(RecordMap& m, const TableFile& target, const std::vector<std::pair<int, int>>& pairs,
               const uint8_t* from, uint8_t* out) {
  if (m.bytes) {
    std::memcpy(out, from, target.recordLength);
    return true;
  }
  if (m.anyValue) return false;
  if (m.span) {
    const size_t length = target.recordLength, spanEnd = m.spanTo + m.spanLength;
    std::memcpy(out, target.blank.data(), m.spanTo);
    std::memcpy(out + spanEnd, target.blank.data() + spanEnd, length - spanEnd);
    // A field of a word not as its shapes say keeps its text when its source
    // text passes its plain-digits check, which the recoding would keep too;
    // a field that does not pass is recoded. Checking a field twice changes
    // nothing: the recoder reads the source's text.
    auto settle = [&](size_t p) {
      const PlainDigitsField& plain = m.plainChecks[p];
      if (plain.usable && plain.holds(from + plain.end)) return true;
      uint8_t* field = out + m.targetOffsets[p];
      return m.recoders[p]->recode(reinterpret_cast<const char*>(from + m.sourceOffsets[p]),
                                   reinterpret_cast<char*>(field));
    };
    // The span is copied and checked four words at a time while they lie one
    // after the other (the last one may overlap the one before), the groups
    // that are not as their shapes say noted; most groups hold only blanks,
    // points and digits. The fields of those groups' words that are not are
    // recoded once the whole span is copied, as a recoded field may reach
    // into the words after it.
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
  } else {
    std::memcpy(out, target.blank.data(), target.recordLength);
    for (size_t p = 0; p < pairs.size(); ++p) {
      if (m.ways[p] == PairWay::kText) {
        const RecordMap::TextCopy& t = m.texts[p];
        std::memcpy(out + t.to, from + t.from, t.length);
        std::memset(out + t.to + t.length, ' ', t.pad);
        continue;
      }
      const FieldDef& to = target.fields[static_cast<size_t>(pairs[p].second - 1)];
      if (!m.recoders[p]->recode(reinterpret_cast<const char*>(from + m.sourceOffsets[p]),
                                 reinterpret_cast<char*>(out + to.offset)))
        return false;
    }
  }
  if (from[0] == dbf::kDeletedMark) out[0] = dbf::kDeletedMark;
  return true;
}

constexpr size_t kDefaultBatchBytes = size_t{1} << 20;
bool g_batches = true;
size_t g_batchBytes = kDefaultBatchBytes;

enum class BatchOutcome {
  kCopied,   // records went over; the source is on the next one
  kNone,     // the next record needs the general way
  kStopped,  // a read or write fell short: the record-by-record way goes on from here
};

// Whether the table stands as after an append: its last record appended
// and not yet written, so that records appended after it can be gathered
// with it into one write.
bool readyToGather(const TableFile& t) {
  return t.recordChanged && t.appended && t.positioned && t.bufferValid && !t.readOnly &&
         !t.shared && t.currentRecord == t.recordCount && t.record.size() == t.recordLength;
}

// Writes the pending record and the records after it, slots[0] being the
// pending one and the count records of slots following, all but the last;
// the last becomes the pending record, as when they are appended one by one.
// A write that falls short after w whole records makes record w + 1 the
// pending one instead, as the appends stand just before it is written: the
// next append writes it again and raises that write's error. Returns the
// records that went over whole.
int64_t writeRun(TableFile& t, const uint8_t* slots, int64_t count) {
  const size_t length = t.recordLength;
  const int64_t pending = t.recordCount;
  const uint64_t at = recordOffset(t, pending);
  const size_t n = static_cast<size_t>(count) * length;
  size_t put = 0;
  int code = writeBytes(t, at, slots, n, &put);
  t.uncommitted = true;
  const int64_t whole = code || put != n ? static_cast<int64_t>(std::min(put, n) / length) : count;
  std::memcpy(t.record.data(), slots + whole * length, length);
  t.recordCount = pending + whole;
  t.currentRecord = t.recordCount;
  t.deletedMark = t.record[0] == dbf::kDeletedMark;
  t.headerDue = true;
  return whole;
}

// Whether the tables stand as after a record-by-record step: the target's
// last record appended and not yet written, the source on a record of its own.
bool readyForBatch(const TableFile& source, const TableFile& target) {
  return readyToGather(target) && source.positioned && !source.atEof && source.currentRecord >= 1 &&
         source.currentRecord <= source.recordCount;
}

// Source records read ahead in one read, kept while the steps take the
// records the batches cannot.
struct ReadAhead {
  std::vector<uint8_t> bytes;
  int64_t first = 0;
  int64_t count = 0;
};

// Copies up to a batch of records at once: the source's records in one read,
// the target's pending record and the new ones but the last in one write; the
// last stays pending, so both tables end as the record-by-record steps leave
// them. A write that falls short after w whole records leaves the tables as
// those steps stand just before writing record w + 1: the next step writes
// it again and raises that write's error with the same state and bytes.
BatchOutcome copyBatch(RecordMap& m, TableFile& source, TableFile& target,
                       const std::vector<std::pair<int, int>>& pairs, ReadAhead& ahead,
                       std::vector<uint8_t>& out, const CopyWatch* watch) {
  const int64_t first = source.currentRecord;
  const size_t sourceLength = source.recordLength, targetLength = target.recordLength;
  const size_t widest = std::max<size_t>({sourceLength, targetLength, 1});
  const int64_t limit = std::max<int64_t>(static_cast<int64_t>(g_batchBytes / widest), 1);

  if (first < ahead.first || first >= ahead.first + ahead.count) {
    const int64_t count = std::min(source.recordCount - first + 1, limit);
    ahead.bytes.resize(static_cast<size_t>(count) * sourceLength);
    ahead.first = first;
    ahead.count = 0;
    uint64_t at = recordOffset(source, first);
    size_t got = 0;
    int code = readBytes(source, at, ahead.bytes.data(), ahead.bytes.size(), &got);
    if (code || got != ahead.bytes.size()) return BatchOutcome::kStopped;
    ahead.count = count;
  }
  const int64_t count = std::min(ahead.first + ahead.count - first, limit);
  const uint8_t* in = ahead.bytes.data() + static_cast<size_t>(first - ahead.first) * sourceLength;

  out.resize(static_cast<size_t>(count + 1) * targetLength);
  std::memcpy(out.data(), target.record.data(), targetLength);
  int64_t made = 0;
  while (made < count && mapRecord(m, target, pairs, in + made * sourceLength,
                                   out.data() + (made + 1) * targetLength))
    ++made;
  if (made == 0) return BatchOutcome::kNone;

  const int64_t pending = target.recordCount;
  const int64_t whole = writeRun(target, out.data(), made);
  if (watch && whole > 0) watch->records(watch->context, target, pending, out.data(), whole);
  if (whole > 0) {
    // The source as its last step left it: that record read (a copy byte for
    // byte reads it into the target's buffer alone), then the tick.
    source.currentRecord = first + whole - 1;
    if (!m.bytes) {
      source.record.resize(sourceLength);
      std::memcpy(source.record.data(), in + (whole - 1) * sourceLength, sourceLength);
      source.bufferValid = true;
      source.deletedMark = source.record[0] == dbf::kDeletedMark;
    }
    workTicks(static_cast<uint32_t>(whole));
    if (!moveToRecord(source, first + whole)) return BatchOutcome::kStopped;
    source.atBof = false;
  }
  return whole == made ? BatchOutcome::kCopied : BatchOutcome::kStopped;
}

}  // namespace

void setRecordBatchesForTesting(bool on, size_t batchBytes) {
  g_batches = on;
  g_batchBytes = batchBytes ? batchBytes : kDefaultBatchBytes;
}

bool transferRecords(TableFile& source, int sourceArea, TableFile& target,
                     const std::vector<std::pair<int, int>>& pairs, bool bytes,
                     const CopyWatch* watch) {
  selectArea(sourceArea);
  if (!moveToRecord(source, 1)) return false;
  RecordMap map = makeRecordMap(source, target, pairs, bytes);
  const bool span = map.span;
  const std::vector<LoneDigitField>& checks = map.checks;
  const size_t spanFrom = map.spanFrom, spanTo = map.spanTo, spanLength = map.spanLength;
  std::vector<std::unique_ptr<SameLayoutRecoder>>& recoders = map.recoders;
  // A field stored from its Value in every record leaves the batches nothing.
  bool batches = g_batches && (bytes || !map.anyValue);
  ReadAhead ahead;
  std::vector<uint8_t> batch;
  while (!source.atEof) {
    if (batches && readyForBatch(source, target)) {
      BatchOutcome o = copyBatch(map, source, target, pairs, ahead, batch, watch);
      if (o == BatchOutcome::kCopied) continue;
      // After a shortfall the steps below raise its error where it stands.
      if (o == BatchOutcome::kStopped) batches = false;
      if (source.atEof) break;
    }
    if (bytes) {
      if (!appendRecordCopy(target, source)) return false;
    } else {
      if (!loadRecord(source)) return false;
      bool wasDeleted = source.deletedMark;
      if (!appendBlankRecord(target)) return false;
      size_t p = 0;
      if (span) {
        std::memcpy(target.record.data() + spanTo, source.record.data() + spanFrom, spanLength);
        for (; p < pairs.size(); ++p) {
          const FieldDef& to = target.fields[static_cast<size_t>(pairs[p].second - 1)];
          uint8_t* out = target.record.data() + to.offset;
          if (checks[p].usable && checks[p].digit(out + to.length) >= 0) continue;
          // The recoder reads the source's text, not the copy it overwrites.
          const char* text = reinterpret_cast<const char*>(
              source.record.data() + source.fields[static_cast<size_t>(pairs[p].first - 1)].offset);
          if (!recoders[p]->recode(text, reinterpret_cast<char*>(out))) {
            // From this field on the general way: the fields after it are
            // blank until it has been stored, as when each is stored in turn.
            std::memcpy(out, target.blank.data() + to.offset, spanTo + spanLength - to.offset);
            break;
          }
        }
      }
      for (; p < pairs.size(); ++p) {
        const auto& [from, to] = pairs[p];
        if (recoders[p]) {
          const char* text = reinterpret_cast<const char*>(
              source.record.data() + source.fields[static_cast<size_t>(from - 1)].offset);
          char* out = reinterpret_cast<char*>(target.record.data() +
                                              target.fields[static_cast<size_t>(to - 1)].offset);
          if (recoders[p]->recode(text, out)) continue;
        }
        Value v = decodeField(source, from);
        if (v.isNone() || !encodeField(target, to, v)) {
          markDeleted(target);
          return false;
        }
      }
      if (wasDeleted) markDeleted(target);
    }
    workTick();
    if (!moveToRecord(source, source.currentRecord + 1)) return false;
    source.atBof = false;
  }
  if (watch && readyToGather(target))
    watch->records(watch->context, target, target.recordCount, target.record.data(), 1);
  return true;
}

bool appendBlankRecords(TableFile& t, int64_t n, bool holdBlanks) {
  if (holdBlanks) t.holdBlanks = true;
  bool complete = true;
  std::vector<uint8_t> run;
  bool batches = g_batches;
  for (int64_t done = 0; done < n;) {
    if (batches && n - done > 1 && readyToGather(t)) {
      const size_t length = t.recordLength;
      const int64_t count =
          std::min(n - done, std::max<int64_t>(static_cast<int64_t>(g_batchBytes / length), 1));
      // The pending record, then blanks: all but the last are written.
      run.resize(static_cast<size_t>(count + 1) * length);
      std::memcpy(run.data(), t.record.data(), length);
      for (int64_t i = 1; i <= count; ++i)
        std::memcpy(run.data() + i * length, t.blank.data(), length);
      const int64_t pending = t.recordCount;
      const bool pendingBlank = std::memcmp(run.data(), t.blank.data(), length) == 0;
      // The blanks are held from their first write on, not from the note after it.
      if (t.holdBlanks)
        holdWritesFrom(
            t, std::min(t.writeHold, recordOffset(t, pendingBlank ? pending : pending + 1)));
      const int64_t whole = writeRun(t, run.data(), count);
      noteBlanksWritten(t, pendingBlank ? pending : pending + 1, pending + whole);
      done += whole;
      if (whole == count) continue;
      // The appends below write the record that fell short again.
      batches = false;
      continue;
    }
    if (!appendBlankRecord(t)) complete = false;
    ++done;
  }
  return complete;
}

void releaseHeldBlanks(TableFile& t) {
  if (!t.holdBlanks) return;
  t.holdBlanks = false;
  holdWritesFrom(t, FileSystem::kNoWriteHold);
  fileSystem().flushAhead(t.file);
}

}  // namespace cosimat

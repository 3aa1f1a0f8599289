#include "table/record_copy.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "base/work_poll.h"
#include "numeric/number_text.h"
#include "table/work_areas.h"

namespace cosimat {

namespace {

// Between two N fields of the same length and decimals a value's new text
// depends on the old text alone. A text of blanks, an optional minus and
// digits without a leading zero (or a lone 0) comes back unchanged; other
// texts are converted once and remembered, in a small table indexed by a hash
// of the text. A text whose value does not fit is not remembered: it takes
// the general way every time, so that its error is raised where it stands.
class SameLayoutRecoder {
 public:
  explicit SameLayoutRecoder(const FieldDef& f) : field_(f) {}

  // Writes the new text into out; false when the general way must decide.
  bool recode(const char* text, char* out) {
    const int n = field_.length;
    if (field_.decimals == 0 && n < 19 && keepsItsText(text, n)) {
      std::memcpy(out, text, static_cast<size_t>(n));
      return true;
    }
    if (n > kMaxText) return false;
    uint32_t h = 2166136261u;
    for (int i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(text[i])) * 16777619u;
    Slot& slot = slots_[h % kSlots];
    if (slot.used && std::memcmp(slot.from, text, static_cast<size_t>(n)) == 0) {
      std::memcpy(out, slot.to, static_cast<size_t>(n));
      return true;
    }
    Numeric v = numericFieldValue(field_, text);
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

  static bool keepsItsText(const char* text, int n) {
    int i = 0;
    while (i < n && text[i] == ' ') ++i;
    if (i < n && text[i] == '-') ++i;
    if (i == n || text[i] < '1' || text[i] > '9') {
      // A lone 0 keeps its text; "-0", "00" and blanks do not.
      return i == n - 1 && text[i] == '0' && (i == 0 || text[i - 1] == ' ');
    }
    for (; i < n; ++i)
      if (text[i] < '0' || text[i] > '9') return false;
    return true;
  }

  FieldDef field_;
  std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
};

}  // namespace

bool transferRecords(TableFile& source, int sourceArea, TableFile& target,
                     const std::vector<std::pair<int, int>>& pairs, bool bytes) {
  selectArea(sourceArea);
  if (!moveToRecord(source, 1)) return false;
  std::vector<std::unique_ptr<SameLayoutRecoder>> recoders(pairs.size());
  for (size_t p = 0; p < pairs.size() && !bytes; ++p) {
    const FieldDef& a = source.fields[static_cast<size_t>(pairs[p].first - 1)];
    const FieldDef& b = target.fields[static_cast<size_t>(pairs[p].second - 1)];
    if (a.type == 'N' && b.type == 'N' && a.length == b.length && a.decimals == b.decimals)
      recoders[p] = std::make_unique<SameLayoutRecoder>(b);
  }
  // When the pairs are consecutive fields of one layout on both sides, the
  // target's fields are one span of the source record: it is copied whole
  // and each field is then checked to be what its recoding gives.
  bool span = !bytes && !pairs.empty();
  for (size_t p = 0; span && p < pairs.size(); ++p)
    span = recoders[p] && (p == 0 || (pairs[p].first == pairs[p - 1].first + 1 &&
                                      pairs[p].second == pairs[p - 1].second + 1));
  size_t spanFrom = 0, spanTo = 0, spanLength = 0;
  std::vector<LoneDigitField> checks;
  if (span) {
    spanFrom = source.fields[static_cast<size_t>(pairs.front().first - 1)].offset;
    spanTo = target.fields[static_cast<size_t>(pairs.front().second - 1)].offset;
    const FieldDef& last = target.fields[static_cast<size_t>(pairs.back().second - 1)];
    spanLength = last.offset + last.length - spanTo;
    for (const auto& pair : pairs)
      checks.push_back(
          LoneDigitField::forField(target.fields[static_cast<size_t>(pair.second - 1)]));
  }
  while (!source.atEof) {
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
  return true;
}

}  // namespace cosimat

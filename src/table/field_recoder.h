// A number field's text recoded for a field of the same length and decimals,
// as reading its value and storing it again would write it, without a Value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "table/table_file.h"

namespace cosimat {

// Between two number fields (N or F) of the same length and decimals a
// value's new text depends on the old text alone.
// Invariant: recode() writes what encodeField of numberFieldValue's value
// writes, or refuses. The ways:
// - a text of an N field as encodeField writes it (storedNumberStart) comes
//   back unchanged;
// - another text is converted once and remembered, in a small table indexed
//   by a hash of the text;
// - a text whose value does not fit is not remembered: it takes the general
//   way every time, so that its error is raised where it stands.
class SameLayoutRecoder {
 public:
  SameLayoutRecoder(const FieldDef& from, const FieldDef& to) : from_(from), field_(to) {}

  // Writes the new text into out; false when the general way must decide.
  bool recode(const char* text, char* out);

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

}  // namespace cosimat

// Field descriptions for tests that decode texts without a table: one field
// named X at offset 1, as in a record after its deletion flag.
#pragma once

#include <cstdint>

#include "table/table_file.h"

namespace cosimat {

inline FieldDef numberField(char type, int length, int decimals) {
  FieldDef f;
  f.name = "X";
  f.type = type;
  f.length = static_cast<uint16_t>(length);
  f.decimals = static_cast<uint16_t>(decimals);
  f.offset = 1;
  return f;
}

}  // namespace cosimat

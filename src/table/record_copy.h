// Copying records from one open table onto the end of another, as appendFrom
// and copyTo do it.
#pragma once

#include <utility>
#include <vector>

#include "table/table_file.h"

namespace cosimat {

// Copies every record of the source, from its first, onto the end of the
// target; records marked deleted stay marked. pairs: (source field, target
// field), 1-based; bytes: the records are copied whole, byte for byte. The
// source's area, sourceArea, is made current. False when a record did not
// come over whole.
bool transferRecords(TableFile& source, int sourceArea, TableFile& target,
                     const std::vector<std::pair<int, int>>& pairs, bool bytes);

}  // namespace cosimat

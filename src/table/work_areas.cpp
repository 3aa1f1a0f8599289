#include "table/work_areas.h"

namespace cosimat {

void closeAll() {}

}  // namespace cosimat

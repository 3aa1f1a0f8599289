// Numbered work areas that hold open tables, record navigation and editing.
#pragma once

namespace cosimat {

// Closes the tables of all work areas in ascending order; area 1 becomes current.
void closeAll();

}  // namespace cosimat

#include "pipeline/distinct_field_names.h"

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "table/table_file.h"
#include "table/work_areas.h"

namespace cosimat {

namespace {

// "3 and 4", "3, 4 and 9".
std::string positionList(const std::vector<int>& positions) {
  std::string out;
  for (size_t i = 0; i < positions.size(); ++i) {
    if (i > 0) out += i + 1 == positions.size() ? " and " : ", ";
    out += std::to_string(positions[i]);
  }
  return out;
}

}  // namespace

void requireDistinctFieldNames() {
  const TableFile* table = currentTable();
  if (!table) return;
  std::map<std::string, std::vector<int>> positions;
  std::vector<std::string> order;  // names in the order of their first field
  for (size_t i = 0; i < table->fields.size(); ++i) {
    std::string name = normalizedFieldName(table->fields[i].name);
    std::vector<int>& at = positions[name];
    if (at.empty()) order.push_back(name);
    at.push_back(static_cast<int>(i) + 1);
  }
  const std::string* first = nullptr;
  int others = 0;
  for (const std::string& name : order) {
    if (positions[name].size() < 2) continue;
    if (first) {
      ++others;
    } else {
      first = &name;
    }
  }
  if (!first) return;
  Error e = makeError("DBCMD", GenCode::kArgumentError, 2030);
  e.description =
      "Duplicate field name " + *first + " (fields " + positionList(positions[*first]) + ")";
  if (others > 0)
    e.description +=
        ", and " + std::to_string(others) + " more duplicate name" + (others > 1 ? "s" : "");
  e.filename = table->fileName;
  // Neither Retry nor Default: no answer lets the run go on with fields it
  // cannot tell apart, so the handler ends it.
  raiseError(e);
}

}  // namespace cosimat

// matrix.dbf is never written: a name the run writes that reaches it (a hard
// link, a symbolic link either way) stops the run before it starts. And the
// run reads one input: a matrix.dbf replaced between its two opens stops it.
#include <optional>
#include <string>

#include "base/error.h"
#include "base/file_system.h"
#include "pipeline/pipeline.h"

namespace cosimat {

namespace {

constexpr char kInput[] = "matrix.dbf";

// Every file the run creates, writes or erases besides the input.
constexpr const char* kTables[] = {"temp.dbf",    "temp2.dbf", "words.dbf", "mtrxtmp.dbf",
                                   "matrix2.dbf", "coocc.dbf", "cosine.dbf"};
constexpr const char* kExports[] = {"coocc.dat", "cosine.net"};

// The input guardInput found; none before it ran or when there was none.
std::optional<FileIdentity> g_input;

bool reaches(const std::string& name, const FileIdentity& input) {
  FileIdentity id;
  return fileSystem().identify(name, &id) == 0 && id == input;
}

}  // namespace

std::string guardInput() {
  FileIdentity input;
  if (fileSystem().identify(kInput, &input) != 0 || input.folder) {
    protectFromCreates(nullptr);
    g_input.reset();
    return "";
  }
  protectFromCreates(&input);
  g_input = input;
  for (const char* name : kTables)
    if (reaches(name, input)) return name;
  // An export is written under its partial name first.
  for (const char* name : kExports) {
    if (reaches(name, input)) return name;
    if (reaches(partialFileName(name), input)) return partialFileName(name);
  }
  return "";
}

void requireTheGuardedInput() {
  if (!g_input) return;
  FileIdentity now;
  if (fileSystem().identify(kInput, &now) == 0 && now == *g_input) return;
  // Its cases would be matched by name against another table's fields.
  Error e = makeError("DBFNTX", GenCode::kOpenError, 1001);
  e.description = "Replaced by another file during the run";
  e.filename = kInput;
  raiseError(e);
}

}  // namespace cosimat

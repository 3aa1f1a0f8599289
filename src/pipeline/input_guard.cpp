// matrix.dbf is never written: a name the run writes that reaches it (a hard
// link, a symbolic link either way) stops the run before it starts.
#include <string>

#include "base/file_system.h"
#include "pipeline/pipeline.h"

namespace cosimat {

namespace {

constexpr char kInput[] = "matrix.dbf";

// Every file the run creates, writes or erases besides the input.
constexpr const char* kTables[] = {"temp.dbf",    "temp2.dbf", "words.dbf", "mtrxtmp.dbf",
                                   "matrix2.dbf", "coocc.dbf", "cosine.dbf"};
constexpr const char* kExports[] = {"coocc.dat", "cosine.net"};

bool reaches(const std::string& name, const FileIdentity& input) {
  FileIdentity id;
  return fileSystem().identify(name, &id) == 0 && id == input;
}

}  // namespace

std::string guardInput() {
  FileIdentity input;
  if (fileSystem().identify(kInput, &input) != 0 || input.folder) {
    protectFromCreates(nullptr);
    return "";
  }
  protectFromCreates(&input);
  for (const char* name : kTables)
    if (reaches(name, input)) return name;
  // An export is written under its partial name first.
  for (const char* name : kExports) {
    if (reaches(name, input)) return name;
    if (reaches(partialFileName(name), input)) return partialFileName(name);
  }
  return "";
}

}  // namespace cosimat

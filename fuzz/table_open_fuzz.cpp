// Opening and reading a table from arbitrary bytes. The bytes are the file
// "t.dbf" of an in-memory file system; the table is opened, every field of
// the first records is read, the records are copied into a new table of the
// same layout, and both are closed. Whatever the bytes, the open never reads
// or writes outside the file, the input file comes out unchanged (a table
// that is only read is never written), and the copy closes with a header
// that agrees with its length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "closed_table_check.h"
#include "base/error.h"
#include "base/file_system.h"
#include "base/settings.h"
#include "table/table_file.h"

using namespace cosimat;

namespace {

// Files as byte vectors; every access is checked against the vector's size,
// so that the sanitizers see a read past the end of the file.
class MemoryFileSystem : public FileSystem {
 public:
  std::map<std::string, std::vector<uint8_t>> files;
  std::map<int, std::string> handles;
  std::map<std::string, int> openCount;
  int next = 3;

  int create(const std::string& name, FileHandle* out) override {
    if (openCount[name] > 0) return kOsSharingViolation;
    files[name].clear();
    return give(name, out);
  }
  int open(const std::string& name, FileShare, bool, FileHandle* out) override {
    if (!files.count(name)) return kOsFileNotFound;
    if (openCount[name] > 0) return kOsSharingViolation;
    return give(name, out);
  }
  int readAt(FileHandle f, uint64_t offset, void* buf, size_t n, size_t* got) override {
    std::vector<uint8_t>& b = bytes(f);
    *got = offset >= b.size() ? 0 : std::min<uint64_t>(n, b.size() - offset);
    if (*got) std::memcpy(buf, b.data() + offset, *got);
    return 0;
  }
  int writeAt(FileHandle f, uint64_t offset, const void* buf, size_t n, size_t* put) override {
    std::vector<uint8_t>& b = bytes(f);
    if (offset + n > (1u << 24)) {  // a small disk: the rest does not fit
      *put = 0;
      return kOsDiskFull;
    }
    if (b.size() < offset + n) b.resize(offset + n);
    if (n) std::memcpy(b.data() + offset, buf, n);
    *put = n;
    return 0;
  }
  int size(FileHandle f, uint64_t* out) override {
    *out = bytes(f).size();
    return 0;
  }
  int truncate(FileHandle f, uint64_t length) override {
    bytes(f).resize(length);
    return 0;
  }
  int commit(FileHandle) override { return 0; }
  void close(FileHandle f) override {
    auto it = handles.find(f.fd);
    if (it == handles.end()) std::abort();  // a handle closed twice, or never opened
    openCount[it->second] -= 1;
    handles.erase(it);
  }
  int remove(const std::string& name) override {
    return files.erase(name) ? 0 : kOsFileNotFound;
  }

 private:
  int give(const std::string& name, FileHandle* out) {
    out->fd = next++;
    handles[out->fd] = name;
    openCount[name] += 1;
    return 0;
  }
  std::vector<uint8_t>& bytes(FileHandle f) {
    auto it = handles.find(f.fd);
    if (it == handles.end()) std::abort();  // use of a closed handle
    return files[it->second];
  }
};

// Default where the error allows it, else the end of the run: an open that
// fails gives up, and an error without a way on unwinds.
Value giveUp(Error& error) {
  if (error.canSubstitute) return numericValue(Numeric{});
  if (error.canDefault) return logicalValue(false);
  requestQuit();
  return logicalValue(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFileSystem* fs = nullptr;
  if (!fs) {
    fs = new MemoryFileSystem;
    setFileSystem(fs);
    setErrorHandler(giveUp);
    setErrorWriter([](std::string_view) {});
  }
  fs->files.clear();
  fs->files["t.dbf"].assign(data, data + size);
  resetSettings();
  resetRunState();

  TableFile source;
  TableFile copy;
  bool copied = false;
  try {
    if (openTableFile(source, "t", false, false)) {
      // Every field of the first records, then the phantom, which reads as blanks.
      const int fields = static_cast<int>(source.fields.size());
      const int64_t records = std::min<int64_t>(source.recordCount, 64);
      for (int64_t n = 1; n <= records + 1; ++n) {
        moveToRecord(source, n > records ? source.recordCount + 1 : n);
        for (int k = 1; k <= fields; ++k) decodeField(source, k);
      }
      // A copy in the kinds this system writes back.
      std::vector<FieldSpec> specs;
      for (const FieldDef& f : source.fields)
        if (std::strchr("CNFLD", f.type) && f.type != 0)
          specs.push_back(fieldSpec(f.name, std::string(1, f.type), f.length, f.decimals));
      if (specs.size() == source.fields.size()) copied = createTableFile(copy, "copy", specs);
      for (int64_t n = 1; copied && n <= records; ++n) {
        moveToRecord(source, n);
        appendBlankRecord(copy);
        for (int k = 1; k <= fields; ++k) {
          Value v = decodeField(source, k);
          if (!v.isNone()) encodeField(copy, k, v);
        }
      }
    }
  } catch (const RunEnding&) {
  }
  resetRunState();
  bool copyClosed = false;
  try {
    closeTableFile(source);
  } catch (const RunEnding&) {
  }
  try {
    copyClosed = copied && closeTableFile(copy);
  } catch (const RunEnding&) {
  }
  if (!fs->handles.empty()) std::abort();  // a file left open
  const std::vector<uint8_t>& after = fs->files["t.dbf"];
  if (after.size() != size || (size && std::memcmp(after.data(), data, size) != 0))
    std::abort();  // the table was only read, yet its file changed
  const std::vector<uint8_t>& written = fs->files["copy.dbf"];
  if (copyClosed && !fuzzing::closedTableAgrees(std::string_view(
                        reinterpret_cast<const char*>(written.data()), written.size())))
    std::abort();
  return 0;
}

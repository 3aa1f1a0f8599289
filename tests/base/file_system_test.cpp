// The file layer on every platform: creation and opening with the sharing
// rules between opens, positioned reads and writes, size, cut, commit, and
// failures in the Windows numbering.
#include "base/file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/file_system_fixture.h"

namespace cosimat {
namespace {

// Exercises the file layer through the fixture's `fs` on real files with names relative to the
// current folder. A call returns 0 or an error code and hands its handle, count or size back
// through a pointer, so the tests check both the code and what the file holds afterwards. A handle
// that stays open to the end of a test goes into `open_`, while the others are closed on the spot,
// since a leftover open would refuse later ones. The protected file and the installed file system
// outlive a single call, so the tests that set them also clear them.
TEST_F(FileSystemTest, CreateEmptiesAnExistingFileAndHoldsItExclusively) {
  put("t.dbf", "old contents");
  FileHandle h;
  ASSERT_EQ(fs.create("t.dbf", &h), 0);
  open_.push_back(h);
  // Starts at a nonzero value so that the 0 expected below must have been written by the call.
  uint64_t size = 99;
  EXPECT_EQ(fs.size(h, &size), 0);
  EXPECT_EQ(size, 0u);
  FileHandle other;
  EXPECT_EQ(fs.create("t.dbf", &other), kOsSharingViolation);
  EXPECT_EQ(fs.open("t.dbf", FileShare::kShared, true, &other), kOsSharingViolation);
  EXPECT_EQ(fs.open("t.dbf", FileShare::kExclusive, false, &other), kOsSharingViolation);
  // A refused create does not empty the file another open holds.
  size_t put = 0;
  // From here `put` is the local byte count, which hides the fixture's function of that name.
  ASSERT_EQ(fs.writeAt(h, 0, "abc", 3, &put), 0);
  EXPECT_EQ(fs.create("t.dbf", &other), kOsSharingViolation);
  // Read through the held handle, because a second open by name would be refused.
  EXPECT_EQ(contents(h), "abc");
}

// Tries all nine ordered pairs of the three sharing modes. Every open in the loop is read-only, so
// a refusal comes from the sharing mode and not from a wish to write.
TEST_F(FileSystemTest, SharingRulesBetweenOpensInOneProcess) {
  put("s.dbf", "x");
  struct Case {
    FileShare first, second;
    int expected;
  };
  const Case cases[] = {
      {FileShare::kShared, FileShare::kShared, 0},
      {FileShare::kShared, FileShare::kExclusive, kOsSharingViolation},
      {FileShare::kExclusive, FileShare::kShared, kOsSharingViolation},
      {FileShare::kExclusive, FileShare::kExclusive, kOsSharingViolation},
      // Readers only: other readers, and shared reads, but no exclusive use.
      {FileShare::kReaders, FileShare::kReaders, 0},
      {FileShare::kReaders, FileShare::kShared, 0},
      {FileShare::kShared, FileShare::kReaders, 0},
      {FileShare::kReaders, FileShare::kExclusive, kOsSharingViolation},
      {FileShare::kExclusive, FileShare::kReaders, kOsSharingViolation},
  };
  for (const Case& c : cases) {
    FileHandle a, b;
    ASSERT_EQ(fs.open("s.dbf", c.first, true, &a), 0);
    int code = fs.open("s.dbf", c.second, true, &b);
    EXPECT_EQ(code, c.expected);
    // `b` holds a lock only if its open succeeded; left open, it would make the exclusive open
    // below fail.
    if (code == 0) fs.close(b);
    fs.close(a);
    // Closing releases the lock.
    ASSERT_EQ(fs.open("s.dbf", FileShare::kExclusive, false, &a), 0);
    fs.close(a);
  }
}

// A file held for readers only cannot be created over (emptied) meanwhile.
TEST_F(FileSystemTest, ACreateCannotEmptyAFileHeldForReaders) {
  put("r.dbf", "input");
  FileHandle reader, other;
  ASSERT_EQ(fs.open("r.dbf", FileShare::kReaders, true, &reader), 0);
  open_.push_back(reader);
  EXPECT_EQ(fs.create("r.dbf", &other), kOsSharingViolation);
  EXPECT_EQ(contents(reader), "input");
}

// Names of one file have one identity; rename replaces the target's name;
// a protected file cannot be created over by any name that reaches it.
TEST_F(FileSystemTest, IdentityRenameAndTheProtectedFile) {
  put("a.dbf", "input");
  put("b.dbf", "other");
  // A hard link is a second name for the same file, so equal identities here cannot come from
  // comparing names.
  std::filesystem::create_hard_link("a.dbf", "link.dbf");
  std::filesystem::create_directory("dir");
  FileIdentity a, link, b, dir;
  ASSERT_EQ(fs.identify("a.dbf", &a), 0);
  ASSERT_EQ(fs.identify("link.dbf", &link), 0);
  ASSERT_EQ(fs.identify("b.dbf", &b), 0);
  ASSERT_EQ(fs.identify("dir", &dir), 0);
  EXPECT_TRUE(a == link);
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a.folder);
  EXPECT_TRUE(dir.folder);
  FileIdentity none;
  EXPECT_EQ(fs.identify("missing.dbf", &none), kOsFileNotFound);

  // Protection goes by identity: only `a.dbf` was identified, yet `link.dbf` is refused too. No
  // handle is open on the file, which is why the code is access denied and not a sharing
  // violation.
  protectFromCreates(&a);
  FileHandle h;
  EXPECT_EQ(fs.create("a.dbf", &h), kOsAccessDenied);
  EXPECT_EQ(fs.create("link.dbf", &h), kOsAccessDenied);
  EXPECT_EQ(get("a.dbf"), "input");
  ASSERT_EQ(fs.create("b.dbf", &h), 0) << "another file is created as ever";
  fs.close(h);
  // A rename replaces the name, not the file behind it.
  put("new.dbf", "new");
  // The target exists and is a name of the protected file, yet the rename goes through: protection
  // stops creates only. `a.dbf` keeps "input" because only the name `link.dbf` was given to
  // another file.
  ASSERT_EQ(fs.rename("new.dbf", "link.dbf"), 0);
  EXPECT_EQ(get("link.dbf"), "new");
  EXPECT_EQ(get("a.dbf"), "input");
  EXPECT_FALSE(std::filesystem::exists("new.dbf"));
  // With the protection cleared the same create succeeds and empties the file, which shows that
  // nothing else caused the refusals above.
  protectFromCreates(nullptr);
  ASSERT_EQ(fs.create("a.dbf", &h), 0);
  fs.close(h);
  EXPECT_EQ(get("a.dbf"), "");
}

// A move to a new name gives the file that name in one step; onto an
// existing name it fails as access denied and leaves both files as they were.
TEST_F(FileSystemTest, AMoveToANewNameNeverReplacesAFile) {
  put("from.dbf", "from");
  put("taken.dbf", "taken");
  EXPECT_EQ(fs.moveNew("from.dbf", "taken.dbf"), kOsAccessDenied);
  EXPECT_EQ(get("from.dbf"), "from");
  EXPECT_EQ(get("taken.dbf"), "taken");
  ASSERT_EQ(fs.moveNew("from.dbf", "new.dbf"), 0);
  EXPECT_EQ(get("new.dbf"), "from");
  EXPECT_FALSE(std::filesystem::exists("from.dbf"));
  FileIdentity none;
  // The name went away with the move, so a second move finds no source, and it must not leave an
  // empty target behind.
  EXPECT_EQ(fs.moveNew("from.dbf", "other.dbf"), kOsFileNotFound);
  EXPECT_EQ(fs.identify("other.dbf", &none), kOsFileNotFound);
}

TEST_F(FileSystemTest, FailuresInTheWindowsNumbering) {
  put("file", "x");
  std::filesystem::create_directory("dir");
  struct Case {
    const char* name;
    int expected;
  };
  // The code depends on which part of the name fails. In `dir/missing.dbf` only the last part is
  // missing, so the file is not found; in `nodir/x.dbf` the folder is missing, and in `file/x.dbf`
  // a plain file stands where a folder is needed, so the path is not found.
  const Case opens[] = {
      {"missing.dbf", kOsFileNotFound}, {"dir/missing.dbf", kOsFileNotFound},
      {"nodir/x.dbf", kOsPathNotFound}, {"file/x.dbf", kOsPathNotFound},
      {"dir", kOsAccessDenied},
  };
  for (const Case& c : opens) {
    FileHandle h;
    // Each name is opened both for exclusive writing and for shared reading, as the code must not
    // depend on the mode.
    EXPECT_EQ(fs.open(c.name, FileShare::kExclusive, false, &h), c.expected) << c.name;
    EXPECT_EQ(fs.open(c.name, FileShare::kShared, true, &h), c.expected) << c.name;
  }
  // Names whose last part is merely missing are left out, since a create would make those files.
  const Case creates[] = {
      {"nodir/x.dbf", kOsPathNotFound}, {"file/x.dbf", kOsPathNotFound}, {"dir", kOsAccessDenied}};
  for (const Case& c : creates) {
    FileHandle h;
    EXPECT_EQ(fs.create(c.name, &h), c.expected) << c.name;
  }
  EXPECT_EQ(fs.remove("missing"), kOsFileNotFound);
  EXPECT_EQ(fs.remove("nodir/missing"), kOsPathNotFound);
  // Only files can be removed this way; the folder is refused even though it is empty.
  EXPECT_EQ(fs.remove("dir"), kOsAccessDenied);
}

TEST_F(FileSystemTest, ReadWriteSizeTruncateCommit) {
  FileHandle h;
  ASSERT_EQ(fs.create("rw.dbf", &h), 0);
  open_.push_back(h);
  size_t n = 0;
  // The later half is written first: each write goes to its given offset, whatever was written
  // before it.
  ASSERT_EQ(fs.writeAt(h, 4, "tail", 4, &n), 0);
  EXPECT_EQ(n, 4u);
  ASSERT_EQ(fs.writeAt(h, 0, "head", 4, &n), 0);
  uint64_t size = 0;
  ASSERT_EQ(fs.size(h, &size), 0);
  EXPECT_EQ(size, 8u);
  char buf[16] = {};
  ASSERT_EQ(fs.readAt(h, 2, buf, 16, &n), 0);  // short at the end, no error
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(std::string(buf, n), "adtail");
  // A read that starts past the end is no error either; it reports zero bytes.
  ASSERT_EQ(fs.readAt(h, 100, buf, 4, &n), 0);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(fs.writeAt(h, 12, "x", 1, &n), 0);  // past the end: a hole of zeros
  // The size was 8, so the write at 12 leaves bytes 8 to 11 as zeros and makes the file 13 bytes
  // long. The length is given because the string would otherwise end at its first zero.
  EXPECT_EQ(contents(h), std::string("headtail\0\0\0\0x", 13));
  ASSERT_EQ(fs.truncate(h, 5), 0);
  ASSERT_EQ(fs.size(h, &size), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(fs.commit(h), 0);
  fs.close(h);
  // The handle was closed by hand, so it must not stay among the open ones.
  open_.clear();
  EXPECT_EQ(get("rw.dbf"), "headt");
}

TEST_F(FileSystemTest, ReadOnlyAndInvalidHandles) {
  put("ro.dbf", "abc");
  FileHandle h;
  ASSERT_EQ(openKept("ro.dbf", FileShare::kShared, true, &h), 0);
  // Nonzero at first, to show that a refused write sets the count to 0.
  size_t n = 9;
  EXPECT_EQ(fs.writeAt(h, 0, "x", 1, &n), kOsAccessDenied);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(get("ro.dbf"), "abc");
  // A handle that no open has filled in counts as invalid.
  FileHandle bad;
  char buf[4];
  EXPECT_EQ(fs.readAt(bad, 0, buf, 4, &n), kOsInvalidHandle);
  EXPECT_EQ(fs.writeAt(bad, 0, "x", 1, &n), kOsInvalidHandle);
  uint64_t size;
  EXPECT_EQ(fs.size(bad, &size), kOsInvalidHandle);
  EXPECT_EQ(fs.truncate(bad, 0), kOsInvalidHandle);
  EXPECT_EQ(fs.commit(bad), kOsInvalidHandle);
}

TEST_F(FileSystemTest, InstalledFileSystemIsUsed) {
  EXPECT_EQ(&fileSystem(), &platformFileSystem());
  struct Refusing : FileSystem {
    int create(const std::string&, FileHandle*) override { return kOsDiskFull; }
    int open(const std::string&, FileShare, bool, FileHandle*) override { return 2; }
    int readAt(FileHandle, uint64_t, void*, size_t, size_t*) override { return 6; }
    int writeAt(FileHandle, uint64_t, const void*, size_t, size_t*) override { return 6; }
    int size(FileHandle, uint64_t*) override { return 6; }
    int truncate(FileHandle, uint64_t) override { return 6; }
    int commit(FileHandle) override { return 6; }
    void close(FileHandle) override {}
    int remove(const std::string&) override { return 5; }
  } refusing;
  FileSystem* previous = setFileSystem(&refusing);
  EXPECT_EQ(previous, &platformFileSystem());
  FileHandle h;
  EXPECT_EQ(fileSystem().create("x", &h), kOsDiskFull);
  // Null puts the platform's layer back. This has to happen before `refusing` goes out of scope,
  // because it was installed by its address.
  EXPECT_EQ(setFileSystem(nullptr), &refusing);
  EXPECT_EQ(&fileSystem(), &platformFileSystem());
}

}  // namespace
}  // namespace cosimat

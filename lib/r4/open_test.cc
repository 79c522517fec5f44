/*
 * Checks Open against a matrix of mode, file state and format: each failure is compared as its
 * code and message, and each success by the class of vault returned. SetUp puts two files in the
 * temporary directory. "ruzur" is a container closed right after it was created, and "empty" is a
 * file of zero bytes. Further tests check that no parallelism wraps a ruzur reader, and that the
 * unique_ptr form deletes a held vault only after a successful open.
 */
#include "lib/r4/open.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib/r4/backend/ruzur/ruzur_test_util.h"
#include "lib/r4/backend/ruzur/ruzur_vault_reader.h"
#include "lib/r4/backend/ruzur/ruzur_vault_writer.h"
#include "lib/r4/options.h"
#include "lib/r4/vault.h"

namespace brindlecove {
namespace r4 {
namespace {

using backend::ruzur::RuzurVaultReader;
using backend::ruzur::RuzurVaultWriter;

// Each mode is a combination of the three flags that Options sets; kNeither clears both create and
// read_only, which the default OpenOptions never does.
enum Mode { kRead, kReadError, kCreate, kCreateError, kCreateReadOnly, kNeither, kNeitherError };
enum File { kMissing, kRuzur, kEmpty };

OpenOptions Options(Mode mode, const std::string& format) {
  OpenOptions options;
  options.format = format;
  options.create = mode == kCreate || mode == kCreateError || mode == kCreateReadOnly;
  options.read_only = mode == kRead || mode == kReadError || mode == kCreateReadOnly;
  options.error_if_exists = mode == kReadError || mode == kCreateError || mode == kNeitherError;
  return options;
}

class OpenTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    testing::TempDirTest::SetUp();
    auto writer = Create("ruzur");
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->Close().ok());
    testing::WriteFileBytes(Path("empty"), "");
  }
};

// Mode against existence against format. "reader" and "writer" name the vault expected;
// anything else is the failure as "code message", {p} standing for the path.
TEST_F(OpenTest, ModeExistenceFormatMatrix) {
  struct Row {
    Mode mode;
    File file;
    const char* format;
    std::string expected;
  };
  const std::string kUnsupported = "8 Unsupported file format";
  const std::string kCannotOpen = "2 Cannot open";
  const std::string kReadOnly = "2 cannot create in read-only mode";
  const std::string kExists = "6 Already exists '{p}'";
  // The writer's exclusive creation finds the file.
  const std::string kCannotChange = "6 WritableFile cannot change existing file '{p}'";
  const std::string kNoFile = "5 No such file '{p}'";
  // With error_if_exists and an existing file, a row fails with 6 before the format is looked at,
  // so even "hdf" gives kExists. With the empty format, a backend failure such as kCannotChange or
  // kCannotOpen is reported as kUnsupported.
  const Row rows[] = {
      // Default options: read an existing file.
      {kRead, kMissing, "", kNoFile},
      {kRead, kMissing, "ruzur", kNoFile},
      {kRead, kMissing, "hdf", kNoFile},
      {kRead, kRuzur, "", "reader"},
      {kRead, kRuzur, "ruzur", "reader"},
      {kRead, kRuzur, "hdf", kUnsupported},
      {kRead, kRuzur, "RUZUR", kUnsupported},
      {kRead, kEmpty, "", kUnsupported},
      {kRead, kEmpty, "ruzur", "11 fread fails 2 at 0"},
      {kRead, kEmpty, "hdf", kUnsupported},
      {kReadError, kRuzur, "", kExists},
      {kReadError, kRuzur, "ruzur", kExists},
      {kReadError, kMissing, "ruzur", kNoFile},
      // Create a new file.
      {kCreate, kMissing, "", "writer"},
      {kCreate, kMissing, "ruzur", "writer"},
      {kCreate, kMissing, "hdf", kUnsupported},
      {kCreate, kRuzur, "", kUnsupported},
      {kCreate, kRuzur, "ruzur", kCannotChange},
      {kCreate, kEmpty, "ruzur", kCannotChange},
      {kCreate, kRuzur, "hdf", kUnsupported},
      {kCreateError, kMissing, "ruzur", "writer"},
      {kCreateError, kRuzur, "", kExists},
      {kCreateError, kEmpty, "ruzur", kExists},
      {kCreateError, kRuzur, "hdf", kExists},
      // create with read_only: refused before the file system is asked.
      {kCreateReadOnly, kMissing, "", kReadOnly},
      {kCreateReadOnly, kRuzur, "ruzur", kReadOnly},
      {kCreateReadOnly, kRuzur, "hdf", kReadOnly},
      // Neither create nor read_only.
      {kNeither, kMissing, "", kUnsupported},
      {kNeither, kMissing, "ruzur", kCannotOpen},
      {kNeither, kRuzur, "", kUnsupported},
      {kNeither, kRuzur, "ruzur", kCannotOpen},
      {kNeither, kRuzur, "hdf", kUnsupported},
      {kNeitherError, kRuzur, "ruzur", kExists},
      {kNeitherError, kMissing, "ruzur", kCannotOpen},
  };
  int n = 0;
  for (const Row& row : rows) {
    // Each missing-file row gets a fresh name, since a "writer" row creates its file and would
    // turn the next missing row into an existing one.
    const std::string path = row.file == kMissing ? Path("missing" + std::to_string(n++))
                             : row.file == kRuzur ? Path("ruzur")
                                                  : Path("empty");
    SCOPED_TRACE(::testing::Message()
                 << "mode " << row.mode << " file " << path << " format '" << row.format << "'");
    // A sentinel that is never dereferenced: a failing Open must leave *out holding exactly this
    // value.
    Vault* const kUntouched = reinterpret_cast<Vault*>(0x1);
    Vault* vault = kUntouched;
    Status s = Open(path, Options(row.mode, row.format), &vault);
    if (row.expected == "reader" || row.expected == "writer") {
      ASSERT_TRUE(s.ok()) << s.message();
      ASSERT_NE(vault, kUntouched);
      // Takes ownership so that the vault is deleted at the end of this iteration, before a later
      // row opens the same paths.
      std::unique_ptr<Vault> owned(vault);
      EXPECT_EQ(vault->path_, path);
      EXPECT_EQ(vault->format_, "ruzur");
      if (row.expected == "reader") {
        EXPECT_NE(dynamic_cast<RuzurVaultReader*>(vault), nullptr);
      } else {
        EXPECT_NE(dynamic_cast<RuzurVaultWriter*>(vault), nullptr);
        EXPECT_TRUE(testing::ReadFileBytes(path).empty());  // created, nothing written yet
      }
      continue;
    }
    std::string expected = row.expected;
    const size_t at = expected.find("{p}");
    // Only the first {p} is replaced, and no expected message holds more than one.
    if (at != std::string::npos) expected.replace(at, 3, path);
    EXPECT_EQ(std::to_string(s.code()) + " " + s.message(), expected);
    EXPECT_EQ(vault, kUntouched);
    // A failed open must not leave a file behind where none existed.
    if (row.file == kMissing) {
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
  // Files that existed are unchanged.
  EXPECT_EQ(testing::ReadFileBytes(Path("empty")), "");
}

TEST_F(OpenTest, ParallelismLeavesRuzurReadersUnwrapped) {
  // Open leaves every vault of format "ruzur" unwrapped, so even 64 still gives the plain reader;
  // 0 and 1 would not wrap in any case.
  for (uint64_t parallelism : {0, 1, 4, 64}) {
    OpenOptions options;
    options.parallelism = parallelism;
    std::unique_ptr<Vault> vault;
    ASSERT_TRUE(Open(Path("ruzur"), options, &vault).ok());
    EXPECT_NE(dynamic_cast<RuzurVaultReader*>(vault.get()), nullptr) << parallelism;
  }
}

// A vault that counts its destruction.
class CountingVault : public Vault {
 public:
  // Vault's constructor is protected, so the test needs a subclass; its destructor bumps
  // *destroyed so the test sees when the held vault is deleted.
  explicit CountingVault(int* destroyed)
      : Vault("p", "none", OpenOptions()), destroyed_(destroyed) {}
  ~CountingVault() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

TEST_F(OpenTest, UniquePointerForm) {
  int destroyed = 0;
  std::unique_ptr<Vault> held(new CountingVault(&destroyed));
  Vault* const before = held.get();
  // Default options read an existing file, so a missing one fails with 5 and must leave the held
  // vault neither replaced nor deleted.
  Status s = Open(Path("missing"), OpenOptions(), &held);
  EXPECT_EQ(s.code(), 5);
  EXPECT_EQ(held.get(), before);
  EXPECT_EQ(destroyed, 0);
  // The successful open replaces the held vault and deletes it exactly once.
  ASSERT_TRUE(Open(Path("ruzur"), OpenOptions(), &held).ok());
  EXPECT_EQ(destroyed, 1);
  EXPECT_NE(dynamic_cast<RuzurVaultReader*>(held.get()), nullptr);
}

}  // namespace
}  // namespace r4
}  // namespace brindlecove

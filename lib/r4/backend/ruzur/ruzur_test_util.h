// Test-only helpers for ruzur files made through the Vault interface: a fixture owning a
// temporary directory, a walk over a file's records, a file's bytes read and written whole, and
// a header edited in place.
#ifndef BRINDLECOVE_LIB_R4_BACKEND_RUZUR_RUZUR_TEST_UTIL_H_
#define BRINDLECOVE_LIB_R4_BACKEND_RUZUR_RUZUR_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "brindlecove/lib/r4/backend/ruzur/ruzur.pb.h"
#include "lib/base/status.h"
#include "lib/base/testing/status_checks.h"
#include "lib/base/testing/temp_dir.h"
#include "lib/r4/backend/ruzur/log_reader.h"
#include "lib/r4/backend/ruzur/ruzur_format.h"
#include "lib/r4/open.h"
#include "lib/r4/options.h"
#include "lib/r4/vault.h"

namespace brindlecove {
namespace r4 {
namespace testing {

// A dataset to create: `name`, `type`, `rank` and the shape s1 x s2 of one entry.
inline DatasetInfo Dataset(const std::string& name, base::TypeId type, uint64_t rank = 1,
                           uint64_t s1 = 0, uint64_t s2 = 0) {
  DatasetInfo info;
  info.name = name;
  info.type = type;
  info.rank = rank;
  info.sizes[1] = s1;
  info.sizes[2] = s2;
  return info;
}

// Bytes of one entry of `info`, or 0 when they overflow 64 bits.
inline uint64_t EntryBytes(const DatasetInfo& info) {
  uint64_t n = 0;
  return info.EntryBytes(&n) ? n : 0;
}

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One record of a file: where the reader stood before it (the record offset, for a record that
// follows another directly) and after it.
struct WalkedRecord {
  int64_t offset;
  int64_t end;
  backend::ruzur::FileEntry entry;
};

// Every record of the file from byte 0 on, up to the end or the first record that cannot be read.
inline std::vector<WalkedRecord> WalkRecords(const std::string& path) {
  std::vector<WalkedRecord> records;
  backend::ruzur::LogReader reader;
  Status s = reader.Open(path);
  EXPECT_TRUE(s.ok()) << s.message();
  if (!s.ok()) return records;
  std::string bytes;
  for (;;) {
    WalkedRecord record;
    record.offset = reader.position();
    if (!reader.Read(&bytes).ok()) break;
    record.end = reader.position();
    EXPECT_TRUE(record.entry.ParseFromString(bytes)) << record.offset;
    records.push_back(std::move(record));
  }
  return records;
}

// Applies `edit` to the header record of the file at `path`, in place: the edited header must
// serialize to as many bytes as before and be a record of one fragment (a small header whose
// sizes of 1 become 0, say).
inline void EditHeader(const std::string& path,
                       const std::function<void(backend::ruzur::Header*)>& edit) {
  const std::vector<WalkedRecord> records = WalkRecords(path);
  ASSERT_FALSE(records.empty());
  backend::ruzur::FileEntry entry = records[0].entry;
  ASSERT_TRUE(entry.has_header());
  const size_t size = entry.ByteSizeLong();
  ASSERT_EQ(records[0].offset, 0);
  ASSERT_EQ(size_t(records[0].end), size + 2);  // one fragment
  edit(entry.mutable_header());
  const std::string edited = entry.SerializeAsString();
  ASSERT_EQ(edited.size(), size);
  std::string bytes = ReadFileBytes(path);
  bytes.replace(2, size, edited);
  WriteFileBytes(path, bytes);
}

inline OpenOptions CreateOptions() {
  OpenOptions options;
  options.create = true;
  options.read_only = false;
  return options;
}

inline OpenOptions RuzurReadOptions() {
  OpenOptions options;
  options.format = backend::ruzur::kFormatName;
  return options;
}

// A fixture owning a temporary directory.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(temp_dir_.Create()); }

  std::string Path(const std::string& name) const { return temp_dir_.Path(name); }

  // A new writer on `name`.
  std::unique_ptr<Vault> Create(const std::string& name) {
    std::unique_ptr<Vault> vault;
    EXPECT_OK(Open(Path(name), CreateOptions(), &vault));
    return vault;
  }

  // A reader on `name`, opened with the format named so that failures keep their messages.
  std::unique_ptr<Vault> Reopen(const std::string& name) {
    std::unique_ptr<Vault> vault;
    EXPECT_OK(Open(Path(name), RuzurReadOptions(), &vault));
    return vault;
  }

  base::ScopedTempDir temp_dir_;
};

}  // namespace testing
}  // namespace r4
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_R4_BACKEND_RUZUR_RUZUR_TEST_UTIL_H_

/*
 * Tests pin the vault's fixed signature strings, the format constants, and how the generated
 * schema is registered and ordered. They also pin the exact serialized bytes of several fields and
 * the byte-for-byte layout of the smallest file. That file is written as a header record, then an
 * index record carrying the global-index marker, then padding to the block boundary, then the
 * epilogue. It is then read back the way a reader does: the epilogue first, then the index at the
 * offset the epilogue records. Expected bytes are built with the Bytes helper, so any change to
 * field numbers, field order or constants shows up as a byte mismatch.
 */
#include "lib/r4/backend/ruzur/ruzur_vault.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>

#include "brindlecove/lib/r4/backend/ruzur/ruzur.pb.h"
#include "lib/r4/backend/ruzur/log_test_util.h"
#include "lib/r4/backend/ruzur/ruzur_format.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {
namespace {

TEST(RuzurVaultTest, Constants) {
  EXPECT_EQ(RuzurVault::kHeaderSignature, "R4 Edazoru Rare");
  EXPECT_EQ(RuzurVault::kEpilogueSignature, "End of R4 Edazoru Rare File");
  EXPECT_EQ(RuzurVault::kGlobalIndexAttribute, "Rk7wPq2XvB9mTz4LcN8dYh3GsJe");
  EXPECT_EQ(RuzurVault::kHeaderSignature.size(), 15u);
  EXPECT_EQ(RuzurVault::kEpilogueSignature.size(), 27u);
  EXPECT_EQ(RuzurVault::kGlobalIndexAttribute.size(), 27u);
}

TEST(RuzurFormatTest, Constants) {
  EXPECT_STREQ(kFormatName, "ruzur");
  EXPECT_EQ(kPageSize, 16384u);
  EXPECT_EQ(kVersionMajor, 1u);
  EXPECT_EQ(kVersionMinor, 0u);
  EXPECT_EQ(kVersionPatch, 1u);
  EXPECT_EQ(kIndexStep, 512u);
}

// The file is looked up by path in the generated pool and must be the same descriptor FileEntry
// came from, which proves it is registered under that exact name.
TEST(RuzurSchemaTest, RegisteredUnderItsNameAndImportsBase) {
  const google::protobuf::FileDescriptor* file =
      google::protobuf::DescriptorPool::generated_pool()->FindFileByName(
          "brindlecove/lib/r4/backend/ruzur/ruzur.proto");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file, FileEntry::descriptor()->file());
  EXPECT_EQ(file->package(), "brindlecove.r4.backend.ruzur");
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(), "brindlecove/lib/base/base.proto");
  EXPECT_EQ(Header_DatasetInfo::descriptor()->FindFieldByName("type")->enum_type()->full_name(),
            "brindlecove.base.TypeCode");
  // Messages are checked by position, so reordering them in the schema fails here even if every
  // name still exists.
  ASSERT_EQ(file->message_type_count(), 5);
  const char* const kOrder[] = {"Header", "Data", "Epilogue", "Index", "FileEntry"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(file->message_type(i)->name(), kOrder[i]);
}

// Each int is narrowed to char, so values above 0x7F keep their low byte and the result can be
// compared directly with SerializeAsString output.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(RuzurSchemaTest, FieldEncodings) {
  Header_DatasetInfo rank1;
  rank1.add_size(0);
  EXPECT_EQ(rank1.SerializeAsString(), Bytes({0x1A, 0x01, 0x00}));
  Header_DatasetInfo rank2;
  rank2.add_size(0);
  rank2.add_size(3);
  rank2.set_type(base::FLOAT64);
  EXPECT_EQ(rank2.SerializeAsString(), Bytes({0x10, 0x09, 0x1A, 0x02, 0x00, 0x03}));

  // Dataset 0 and float pages write neither dataset_id nor seed.
  FileEntry entry;
  entry.mutable_data()->add_floats(1.0f);
  EXPECT_EQ(entry.SerializeAsString(), Bytes({0x12, 0x06, 0x32, 0x04, 0x00, 0x00, 0x80, 0x3F}));
  // Clear empties the data message so the second expected string holds only the fields set below.
  entry.mutable_data()->Clear();
  entry.mutable_data()->set_dataset_id(1);
  entry.mutable_data()->set_seed(-1);
  entry.mutable_data()->add_integers(-2);
  entry.mutable_data()->add_longs(1);
  entry.mutable_data()->add_doubles(0.0);
  EXPECT_EQ(entry.SerializeAsString(),
            Bytes({0x12, 0x14, 0x08, 0x01, 0x18, 0x01, 0x22, 0x01, 0x03, 0x2A, 0x01,
                   0x02, 0x3A, 0x08, 0,    0,    0,    0,    0,    0,    0,    0}));

  // Header fields in number order: toc (7) before bytes_per_page (8).
  entry.mutable_header()->add_toc()->set_name("a");
  entry.mutable_header()->set_bytes_per_page(1);
  EXPECT_EQ(entry.SerializeAsString(),
            Bytes({0x0A, 0x07, 0x3A, 0x03, 0x0A, 0x01, 'a', 0x40, 0x01}));

  // Setting another member of the payload oneof drops the one set before, so each expected string
  // holds only the newest payload.
  entry.mutable_index()->add_data()->set_offset(5);
  EXPECT_EQ(entry.SerializeAsString(), Bytes({0x1A, 0x04, 0x0A, 0x02, 0x10, 0x05}));
  entry.mutable_epilogue()->set_global_index_offset(300);
  EXPECT_EQ(entry.SerializeAsString(), Bytes({0x22, 0x03, 0x08, 0xAC, 0x02}));
  // The last payload set wins, as the previous expectation already showed.
  EXPECT_EQ(entry.payload_case(), FileEntry::kEpilogue);
}

// The checks below expect Write to return the offset at which its record starts: 0 for the header
// and 16384 for the epilogue after Pad.
class SmallestFileTest : public testing::LogFileTest {};

// A file closed without datasets or attributes, built record by record as the writer does.
TEST_F(SmallestFileTest, LayoutByteForByte) {
  FileEntry entry;
  Header* header = entry.mutable_header();
  header->set_signatue(RuzurVault::kHeaderSignature);
  header->set_version_major(1);
  header->set_version_patch(1);
  header->set_index_step(512);
  // version_minor is left unset, matching the zero kVersionMinor checked above, so the header's
  // size is fixed at 24.
  EXPECT_EQ(header->ByteSizeLong(), 24u);
  EXPECT_EQ(Write(entry.SerializeAsString()), 0u);

  // The offset is taken before the index record is written, so it points at that record's first
  // byte; the reader finds 28 there below.
  const uint64_t global_index_offset = appender_->file_size_in_bytes();
  (*entry.mutable_index()->mutable_attributes())[RuzurVault::kGlobalIndexAttribute] =
      RuzurVault::kGlobalIndexAttribute;
  Write(entry.SerializeAsString());
  // Padding makes the epilogue start a fresh block, which is where the reader looks for it.
  Pad();
  entry.mutable_epilogue()->set_global_index_offset(global_index_offset);
  entry.mutable_epilogue()->set_signatue(RuzurVault::kEpilogueSignature);
  EXPECT_EQ(Write(entry.SerializeAsString()), 16384u);

  const std::string& marker = RuzurVault::kGlobalIndexAttribute;
  std::string expected = Bytes({0x1A, 0xC0, 0x0A, 0x18, 0x0A, 0x0F}) + "R4 Edazoru Rare" +
                         Bytes({0x10, 0x01, 0x20, 0x01, 0x30, 0x80, 0x04});
  // These 28 header bytes are also the offset the epilogue stores for the global index.
  ASSERT_EQ(expected.size(), 28u);
  expected += Bytes({0x3E, 0xC0, 0x1A, 0x3C, 0x12, 0x3A, 0x0A, 0x1B}) + marker +
              Bytes({0x12, 0x1B}) + marker;
  ASSERT_EQ(expected.size(), 92u);
  // Zero fill up to 16384, the page size, where the epilogue begins.
  expected.resize(16384, '\0');
  expected +=
      Bytes({0x21, 0xC0, 0x22, 0x1F, 0x08, 0x1C, 0x12, 0x1B}) + "End of R4 Edazoru Rare File";
  EXPECT_EQ(Contents(), expected);
  EXPECT_EQ(expected.size(), 16384u + 35u);

  // Found again as a reader does: the epilogue from the start of the last block, the index
  // from its offset.
  LogReader& reader = Reader();
  ASSERT_TRUE(reader.SeekBlock(static_cast<uint64_t>(reader.file_size_in_blocks())).ok());
  std::string record;
  ASSERT_TRUE(reader.Read(&record).ok());
  // Reusing entry is fine: ParseFromString replaces its contents, so fields from the writing phase
  // do not linger.
  ASSERT_TRUE(entry.ParseFromString(record));
  ASSERT_EQ(entry.payload_case(), FileEntry::kEpilogue);
  EXPECT_EQ(entry.epilogue().global_index_offset(), 28u);
  ASSERT_TRUE(reader.SeekByte(28).ok());
  ASSERT_TRUE(reader.Read(&record).ok());
  ASSERT_TRUE(entry.ParseFromString(record));
  ASSERT_EQ(entry.payload_case(), FileEntry::kIndex);
  // The marker key maps to itself, as the writer stores it at close, and marks this index record
  // as the global one.
  EXPECT_EQ(entry.index().attributes().at(marker), marker);
}

}  // namespace
}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove

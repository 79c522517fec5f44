/*
 * Checks the size estimate and the two ways an Index entry is cut into block-log records. AddData
 * fills an Index with DataInfo entries. ParseAll checks that every record is non-empty, within
 * kMaxRecordSize and parses back as an Index. ExpectSplitOf checks the order, separation and
 * completeness of a SerializeLargeEntry split. Each case picks its sizes around
 * kLargeEntryThreshold or kMaxRecordSize, so the expected piece counts follow from the 12-byte
 * DataInfo weight and the serialized sizes of attributes.
 */
#include "lib/r4/backend/ruzur/helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/r4/backend/ruzur/log_format.h"
#include "lib/r4/backend/ruzur/ruzur_vault.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {
namespace {

// Dataset ids cycle 0, 1, 2 and offsets grow by 16390. Some entries therefore omit the id, since 0
// is not written, and offsets soon need several varint bytes. Serialized sizes thus vary while
// each entry still weighs 12 in the estimate.
void AddData(FileEntry* entry, size_t n) {
  Index* index = entry->mutable_index();
  for (size_t i = 0; i < n; ++i) {
    Index_DataInfo* info = index->add_data();
    info->set_dataset_id(static_cast<uint32_t>(i % 3));
    info->set_offset(i * 16390);
  }
}

// Returns one parsed entry per record, in order. A failed expectation is tagged with the record's
// position but does not stop the loop.
std::vector<FileEntry> ParseAll(const std::vector<std::string>& records) {
  std::vector<FileEntry> entries(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_FALSE(records[i].empty()) << i;
    EXPECT_LE(records[i].size(), kMaxRecordSize) << i;
    EXPECT_TRUE(entries[i].ParseFromString(records[i])) << i;
    EXPECT_EQ(entries[i].payload_case(), FileEntry::kIndex) << i;
  }
  return entries;
}

// Attribute records come first, data records after, no record holds both kinds, and together
// they hold exactly the input's entries (data in their order).
void ExpectSplitOf(const FileEntry& input, const std::vector<FileEntry>& pieces) {
  // in_data turns true at the first piece holding DataInfo entries and never goes back, so any
  // attribute after that point fails.
  bool in_data = false;
  std::map<std::string, std::string> attributes;
  size_t next = 0;
  for (const FileEntry& piece : pieces) {
    const Index& index = piece.index();
    EXPECT_TRUE(index.data_size() == 0 || index.attributes_size() == 0);
    if (index.data_size() > 0) in_data = true;
    if (in_data) {
      EXPECT_EQ(index.attributes_size(), 0);
    }
    // A key may appear in only one piece: emplace reports a key seen before.
    for (const auto& kv : index.attributes()) {
      EXPECT_TRUE(attributes.emplace(kv.first, kv.second).second) << "twice: " << kv.first;
    }
    // next walks the input's DataInfo list, so the pieces must give back the same entries in the
    // same order.
    for (const Index_DataInfo& info : index.data()) {
      ASSERT_LT(next, size_t(input.index().data_size()));
      EXPECT_EQ(info.dataset_id(), input.index().data(int(next)).dataset_id());
      EXPECT_EQ(info.offset(), input.index().data(int(next)).offset());
      ++next;
    }
  }
  // Both counts must match the input, so no missing DataInfo and no missing or extra attribute
  // passes.
  EXPECT_EQ(next, size_t(input.index().data_size()));
  EXPECT_EQ(attributes.size(), input.index().attributes().size());
  for (const auto& kv : input.index().attributes()) {
    auto it = attributes.find(kv.first);
    ASSERT_NE(it, attributes.end()) << kv.first;
    EXPECT_TRUE(it->second == kv.second) << kv.first;
  }
}

// Only Data and Index payloads are weighed: a header with a 1000-byte signature and an epilogue
// both count 0.
TEST(EstimateEntrySizeTest, CountsElementsAndStrings) {
  FileEntry none;
  EXPECT_EQ(EstimateEntrySize(none), 0u);

  FileEntry header;
  header.mutable_header()->set_signatue(std::string(1000, 'x'));
  header.mutable_header()->add_toc()->set_name("/a");
  EXPECT_EQ(EstimateEntrySize(header), 0u);

  FileEntry epilogue;
  epilogue.mutable_epilogue()->set_signatue(RuzurVault::kEpilogueSignature);
  epilogue.mutable_epilogue()->set_global_index_offset(12345);
  EXPECT_EQ(EstimateEntrySize(epilogue), 0u);

  FileEntry data;
  data.mutable_data()->set_seed(99);
  data.mutable_data()->set_dataset_id(7);
  for (int i = 0; i < 3; ++i) data.mutable_data()->add_doubles(i);
  for (int i = 0; i < 5; ++i) data.mutable_data()->add_longs(i);
  for (int i = 0; i < 7; ++i) data.mutable_data()->add_floats(i);
  for (int i = 0; i < 11; ++i) data.mutable_data()->add_integers(i);
  EXPECT_EQ(EstimateEntrySize(data), 8u * (3 + 5) + 4u * (7 + 11));

  FileEntry index;
  AddData(&index, 10);
  (*index.mutable_index()->mutable_attributes())["key"] = "value";
  (*index.mutable_index()->mutable_attributes())[""] = "";
  (*index.mutable_index()->mutable_attributes())["k"] = "";
  // 10 entries weigh 120. The attributes add their key and value bytes: 3+5 for the first pair, 0
  // for the empty pair and 1 for "k", 129 in all.
  EXPECT_EQ(EstimateEntrySize(index), 12u * 10 + 3 + 5 + 1);
}

// The split concerns Index entries only. An empty entry serializes to an empty string and still
// comes back as one record. A Data page whose estimate is far above the threshold is not cut.
TEST(SerializeLargeEntryTest, NonIndexEntriesAreOneRecordWhateverTheirSize) {
  FileEntry none;
  std::vector<std::string> records = SerializeLargeEntry(none);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], "");

  FileEntry data;
  data.mutable_data()->mutable_doubles()->Resize(2000000, 1.5);  // estimate 16000000
  records = SerializeLargeEntry(data);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], data.SerializeAsString());

  FileEntry header;
  header.mutable_header()->set_signatue(RuzurVault::kHeaderSignature);
  records = SerializeLargeEntry(header);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], header.SerializeAsString());
}

TEST(SerializeLargeEntryTest, ThresholdDecidesTheSplit) {
  // 1048575 entries weigh 12582900; an attribute of 11 bytes takes the estimate to the threshold
  // exactly, one of 12 bytes past it.
  FileEntry at;
  AddData(&at, 1048575);
  (*at.mutable_index()->mutable_attributes())["key"] = "12345678";
  ASSERT_EQ(EstimateEntrySize(at), kLargeEntryThreshold);
  // At the threshold, with a serialized size the block log takes, the entry comes back unchanged
  // as a single record.
  std::vector<std::string> records = SerializeLargeEntry(at);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], at.SerializeAsString());

  FileEntry above = at;
  (*above.mutable_index()->mutable_attributes())["key"] = "123456789";
  ASSERT_EQ(EstimateEntrySize(above), kLargeEntryThreshold + 1);
  // One byte more and the lone attribute goes into its own record. All 1048575 entries fit one
  // data record, because their running weight of 12582900 never passes 12582911.
  std::vector<FileEntry> pieces = ParseAll(SerializeLargeEntry(above));
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].index().attributes_size(), 1);
  EXPECT_EQ(pieces[0].index().data_size(), 0);
  EXPECT_EQ(pieces[1].index().data_size(), 1048575);
  ExpectSplitOf(above, pieces);
}

// A data record closes after the entry that takes its weight past 12582911, which happens at
// 1048576 entries (12 × 1048576 = 12582912). So 1048576 entries make exactly one record with no
// empty one after it, and each extra entry opens a new record. Without attributes no attribute
// record appears.
TEST(SerializeLargeEntryTest, DataRecordsHold1048576EntriesEach) {
  struct Row {
    size_t entries;
    std::vector<int> sizes;
  };
  for (const Row& row : {Row{1048576, {1048576}}, Row{1048577, {1048576, 1}},
                         Row{2 * 1048576 + 5, {1048576, 1048576, 5}}}) {
    SCOPED_TRACE(row.entries);
    FileEntry index;
    AddData(&index, row.entries);
    std::vector<FileEntry> pieces = ParseAll(SerializeLargeEntry(index));
    ASSERT_EQ(pieces.size(), row.sizes.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].index().data_size(), row.sizes[i]);
      EXPECT_EQ(pieces[i].index().attributes_size(), 0);
    }
    ExpectSplitOf(index, pieces);
  }
}

// Each 8388607-byte value plus its one-byte key weighs 8388608, and two together pass the
// threshold, so they go to separate records. Three pieces are expected and the last holds the
// data, so the marker and the empty pair must ride in one of the two attribute records.
TEST(SerializeLargeEntryTest, AttributesComeFirstAndTheMarkerOnce) {
  // The attributes alone pass the threshold: two of them never share a record.
  FileEntry index;
  AddData(&index, 1000);
  auto& attributes = *index.mutable_index()->mutable_attributes();
  attributes["a"] = std::string(8388607, 'a');
  attributes["b"] = std::string(8388607, 'b');
  attributes[RuzurVault::kGlobalIndexAttribute] = RuzurVault::kGlobalIndexAttribute;
  attributes[""] = "";
  std::vector<FileEntry> pieces = ParseAll(SerializeLargeEntry(index));
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[2].index().data_size(), 1000);
  int markers = 0;
  // Counting the marker across all pieces shows it was written once, not repeated per record.
  for (const FileEntry& piece : pieces) {
    markers += int(piece.index().attributes().count(RuzurVault::kGlobalIndexAttribute));
  }
  EXPECT_EQ(markers, 1);
  ExpectSplitOf(index, pieces);
}

// Whichever of x and y comes first in map order, adding the other passes the estimate limit while
// the record already holds something. Each therefore ends in a record of its own, and with no
// DataInfo no data record follows.
TEST(SerializeLargeEntryTest, EdgeAttributesAreNeitherDroppedNorLeftEmpty) {
  // An attribute above the threshold by itself goes into its own record, and a lone attribute of
  // empty key and value still reaches a record.
  FileEntry big;
  (*big.mutable_index()->mutable_attributes())["x"] = std::string(kLargeEntryThreshold + 10, 'x');
  (*big.mutable_index()->mutable_attributes())["y"] = "y";
  std::vector<FileEntry> pieces = ParseAll(SerializeLargeEntry(big));
  ASSERT_EQ(pieces.size(), 2u);
  ExpectSplitOf(big, pieces);

  FileEntry empty_key;
  AddData(&empty_key, 1048577);
  (*empty_key.mutable_index()->mutable_attributes())[""] = "";
  // The empty pair weighs 0 but serializes to more than 0 bytes, so it still fills and closes an
  // attribute record. Data records of 1048576 and 1 entries follow.
  pieces = ParseAll(SerializeLargeEntry(empty_key));
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].index().attributes_size(), 1);
  ExpectSplitOf(empty_key, pieces);
}

TEST(SerializeLargeEntryTest, ManyShortAttributesStayWithinTheRecordLimit) {
  // 1.6 million attributes of 5 key bytes serialize to 11 bytes each, far above their estimate:
  // under the estimate alone they would share one record that the block log refuses.
  FileEntry index;
  AddData(&index, 1048576);
  auto& attributes = *index.mutable_index()->mutable_attributes();
  for (uint32_t i = 0; i < 1600000; ++i) {
    std::string key(5, '\0');
    // Each key spells five base-32 digits of i as letters. Since 32 to the 5th is far above
    // 1600000, the keys are distinct.
    for (int b = 0; b < 5; ++b) key[b] = char('A' + (i >> (5 * b)) % 32);
    attributes[key] = "";
  }
  ASSERT_EQ(attributes.size(), 1600000u);
  ASSERT_GT(EstimateEntrySize(index), kLargeEntryThreshold);
  std::vector<std::string> records = SerializeLargeEntry(index);
  std::vector<FileEntry> pieces = ParseAll(records);
  // Three pieces: a nearly full attribute record, the remaining attributes, then the 1048576
  // DataInfo entries, which by the 12-byte rule fill exactly one data record.
  ASSERT_EQ(pieces.size(), 3u);
  // An attribute of 5-byte key and empty value serializes to 11 bytes (7 for the key field, 2 for
  // the value, 2 of tag and length). 1600000 of them weigh 8000000, under the limit, yet take
  // 17600000 bytes. The exact size therefore closes the first record within one attribute of
  // kMaxRecordSize.
  EXPECT_GT(records[0].size(), kMaxRecordSize - 16);
  ExpectSplitOf(index, pieces);
}

TEST(SerializeLargeEntryTest, ShortAttributesSplitBelowTheThresholdToo) {
  // The same 1.6 million attributes alone: their estimate stays below the threshold, yet as one
  // record they exceed what the block log takes, and Close would fail to write the index.
  FileEntry index;
  auto& attributes = *index.mutable_index()->mutable_attributes();
  for (uint32_t i = 0; i < 1600000; ++i) {
    std::string key(5, '\0');
    for (int b = 0; b < 5; ++b) key[b] = char('A' + (i >> (5 * b)) % 32);
    attributes[key] = "";
  }
  ASSERT_LE(EstimateEntrySize(index), kLargeEntryThreshold);
  // The split is reached only through the exact-size condition of SerializeLargeEntry. With no
  // DataInfo, both pieces are attribute records.
  ASSERT_GT(index.ByteSizeLong(), kMaxRecordSize);
  std::vector<FileEntry> pieces = ParseAll(SerializeLargeEntry(index));
  ASSERT_EQ(pieces.size(), 2u);
  ExpectSplitOf(index, pieces);
}

TEST(SerializeLocalIndexTest, PagesStayInTheFirstRecord) {
  FileEntry local;
  AddData(&local, 500);
  (*local.mutable_index()->mutable_attributes())["small"] = "v";
  std::vector<std::string> records = SerializeLocalIndex(local);
  ASSERT_EQ(records.size(), 1u);
  // An index that serializes within kMaxRecordSize comes back as its own serialization, untouched.
  EXPECT_EQ(records[0], local.SerializeAsString());

  // Three attributes of the largest size the writer takes: no two fit one record.
  auto& attributes = *local.mutable_index()->mutable_attributes();
  // Each big attribute serializes to about 8388620 bytes, so two exceed 16777215. The packer,
  // which has no estimate limit here, gives each its own record, and "small" rides with one of
  // them.
  for (const char* key : {"a", "b", "c"}) attributes[key] = std::string(8388607, *key);
  std::vector<FileEntry> pieces = ParseAll(SerializeLocalIndex(local));
  ASSERT_EQ(pieces.size(), 3u);
  std::map<std::string, std::string> seen;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Index& index = pieces[i].index();
    // Only the first record carries DataInfo, all 500 entries, and every record holds at least one
    // attribute.
    EXPECT_EQ(index.data_size(), i == 0 ? 500 : 0);
    EXPECT_GE(index.attributes_size(), 1);
    for (const auto& kv : index.attributes()) {
      EXPECT_TRUE(seen.emplace(kv.first, kv.second).second) << "twice: " << kv.first;
    }
  }
  // Four keys in all, the three big ones and "small", each exactly once.
  EXPECT_EQ(seen.size(), 4u);
  // The first record keeps the entries in their original order.
  for (int i = 0; i < 500; ++i) {
    EXPECT_EQ(pieces[0].index().data(i).offset(), local.index().data(i).offset());
  }
}

}  // namespace
}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove

/*
 * Checks the size and name tables slot by slot, that every TypeId equals its number in the
 * generated schema enumeration TypeCode, and the bounds of IsDatasetType.
 */
#include "lib/base/type_id.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "brindlecove/lib/base/base.pb.h"

namespace brindlecove {
namespace base {
namespace {

struct TypeRow {
  uint32_t number;
  size_t size;
  std::string name;
};

TEST(TypeIdTest, SizesAndNames) {
  // Rows cover every table slot, the first number past the table (15), the neighbours of
  // kUndefined and the largest 32-bit number; all of these fall outside the tables.
  const std::vector<TypeRow> rows = {
      {0, 1, "int8"},   {1, 2, "int16"},  {2, 4, "int32"},  {3, 8, "int64"},  {4, 1, "uint8"},
      {5, 2, "uint16"}, {6, 4, "uint32"}, {7, 8, "uint64"}, {8, 4, "single"}, {9, 8, "double"},
      {10, 0, ""},      {11, 0, "txt"},   {12, 0, ""},      {13, 0, ""},      {14, 16, "uuid"},
      {15, 0, ""},      {99, 0, ""},      {100, 0, ""},     {101, 0, ""},     {0xFFFFFFFFu, 0, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.number);
    const auto type = static_cast<TypeId>(r.number);
    EXPECT_EQ(sizeof_type_id(type), r.size);
    EXPECT_EQ(TypeIdToString(type), r.name);
  }
}

// Identifiers travel through stored records as schema numbers, with no conversion table.
TEST(TypeIdTest, SameNumbersAsTheSchema) {
  struct Pair {
    TypeId id;
    TypeCode code;
  };
  // Schema aliases share a number, so kSingle, kDouble and kUuid each appear twice.
  const std::vector<Pair> pairs = {
      {kInt8, INT8},      {kInt16, INT16},         {kInt32, INT32},       {kInt64, INT64},
      {kUint8, UINT8},    {kUint16, UINT16},       {kUint32, UINT32},     {kUint64, UINT64},
      {kSingle, FLOAT32}, {kSingle, SINGLE},       {kDouble, FLOAT64},    {kDouble, DOUBLE},
      {kString, STRING},  {kDateTime, DATE_TIME},  {kDuration, DURATION}, {kUuid, GUID},
      {kUuid, UUID},      {kUndefined, UNDEFINED},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(TypeCode_Name(p.code));
    EXPECT_EQ(static_cast<int>(p.id), static_cast<int>(p.code));
  }
  EXPECT_EQ(sizeof(TypeId), 4u);
}

TEST(TypeIdTest, OnlyNumericTypesAreDatasetTypes) {
  for (uint32_t n : {0u, 9u}) EXPECT_TRUE(IsDatasetType(static_cast<TypeId>(n)));
  // 10 has no enumerator, and 11 and 14 have names, yet all of them lie past kDouble.
  for (uint32_t n : {10u, 11u, 14u, 100u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(IsDatasetType(static_cast<TypeId>(n))) << n;
  }
}

}  // namespace
}  // namespace base
}  // namespace brindlecove

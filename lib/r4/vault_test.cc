/*
 * Checks the defaults and shared rules of the r4 vault base class that every backend and wrapper
 * relies on: default options and dataset info, entry sizing, the range check for reads, name
 * resolution and closing. BareVault, a subclass that overrides nothing, stands in for the base
 * class, so each virtual operation shows its base behaviour. Most tests are row tables run under
 * SCOPED_TRACE, so a failing row names itself.
 */
#include "lib/r4/vault.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/r4/options.h"

namespace brindlecove {
namespace r4 {
namespace {

// The base class is never instantiated alone; a subclass that overrides nothing shows its
// defaults.
class BareVault : public Vault {
 public:
  BareVault() : Vault("/tmp/x.ruzur", "bare", OpenOptions()) {}
};

TEST(OpenOptionsTest, Defaults) {
  OpenOptions o;
  EXPECT_FALSE(o.error_if_exists);
  EXPECT_FALSE(o.create);
  EXPECT_TRUE(o.read_only);
  EXPECT_EQ(o.parallelism, 4u);
  EXPECT_TRUE(o.format.empty());
  EXPECT_TRUE(o.flags.empty());
}

TEST(DatasetInfoTest, Defaults) {
  DatasetInfo info;
  EXPECT_TRUE(info.name.empty());
  EXPECT_EQ(static_cast<uint32_t>(info.type), 100u);
  EXPECT_EQ(info.rank, 0u);
  EXPECT_EQ(info.sizes[0], 0u);
  EXPECT_EQ(info.sizes[1], 0u);
  EXPECT_EQ(info.sizes[2], 0u);
  // With the default type, valid() follows the rank here: false at 0 and at 4, true for 1, 2 and
  // 3.
  EXPECT_FALSE(info.valid());
  for (uint64_t rank : {1, 2, 3}) {
    info.rank = rank;
    EXPECT_TRUE(info.valid()) << rank;
  }
  info.rank = 4;
  EXPECT_FALSE(info.valid());
}

TEST(DatasetInfoTest, EntryBytes) {
  struct Case {
    base::TypeId type;
    uint64_t rank, rows, cols;
    bool fits;
    uint64_t bytes;
  };
  // big is 2^62, so four bytes per element over a dimension of big, or one byte over big by 4,
  // reaches 2^64 and wraps.
  const uint64_t big = uint64_t{1} << 62;
  const Case cases[] = {
      {base::kInt16, 1, 7, 9, true, 2},      // sizes beyond the rank do not count
      {base::kDouble, 2, 5, 9, true, 40},    // rows of 5
      {base::kInt32, 3, 5, 3, true, 60},     // 5 by 3
      {base::kUint8, 2, 0, 0, true, 0},      // an empty entry is no overflow
      {base::kString, 1, 0, 0, true, 0},     // no fixed size
      {base::kUint32, 2, big, 0, false, 0},  // 4 * 2^62 wraps
      {base::kUint8, 3, big, 4, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " rank " << c.rank);
    DatasetInfo info;
    info.type = c.type;
    info.rank = c.rank;
    info.sizes[1] = c.rows;
    info.sizes[2] = c.cols;
    uint64_t bytes = 12345;
    // EntryBytes multiplies the element size by sizes[1] up to sizes[rank - 1], so kInt32 at rank
    // 3 gives 4 * 5 * 3 = 60; on overflow it returns false and leaves *bytes at the 12345 it was
    // given.
    EXPECT_EQ(info.EntryBytes(&bytes), c.fits);
    EXPECT_EQ(bytes, c.fits ? c.bytes : 12345u);
  }
}

TEST(VaultTest, ConstructorCopiesArguments) {
  OpenOptions o;
  o.flags = "full";
  o.parallelism = 7;
  class V : public Vault {
   public:
    explicit V(const OpenOptions& o) : Vault("p", "ruzur", o) {}
  } v(o);
  // A newly built vault is open and starts with no datasets and no attribute names.
  EXPECT_FALSE(v.closed_);
  EXPECT_EQ(v.path_, "p");
  EXPECT_EQ(v.format_, "ruzur");
  EXPECT_EQ(v.options_.flags, "full");
  EXPECT_EQ(v.options_.parallelism, 7u);
  EXPECT_TRUE(v.datasets_.empty());
  EXPECT_TRUE(v.attribute_keys_.empty());
}

TEST(VaultTest, AbstractOperationsAreNotSupported) {
  BareVault v;
  std::string value = "untouched";
  char out[8];
  struct Row {
    const char* what;
    Status status;
  } rows[] = {
      {"Abstract Vault::CreateDataset()", v.CreateDataset(DatasetInfo())},
      {"Abstract Vault::Append()", v.Append("/a", 1, out)},
      {"Abstract Vault::Read()", v.Read("/a", 0, 1, out)},
      {"Abstract Vault::set_attribute()", v.set_attribute("k", "v")},
      {"Abstract Vault::attribute()", v.attribute("k", &value)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_FALSE(row.status.ok());
    EXPECT_EQ(row.status.code(), Status::kNotSupported);
    EXPECT_EQ(row.status.message(), row.what);
  }
  // The failing base attribute() leaves its output string as it was.
  EXPECT_EQ(value, "untouched");
}

// The rule that the ruzur reader and the gateway apply, with its texts.
TEST(ReadRangeTest, BoundsAndTexts) {
  // 2^49 is the largest offset and the largest count the rule accepts.
  const uint64_t k49 = uint64_t{1} << 49;
  struct Row {
    uint64_t offset, count, entries;
    const char* message;  // empty: passes
  };
  const Row rows[] = {
      {0, 0, 0, ""},
      {3, 0, 3, ""},
      {1, 2, 3, ""},
      {1, 3, 3, "Read too large"},
      {4, 0, 3, "Read too large"},
      {k49, k49, ~uint64_t{0}, ""},
      {k49 + 1, 0, ~uint64_t{0}, "Offet 562949953421313"},
      {~uint64_t{0}, ~uint64_t{0}, 0, "Offet 18446744073709551615"},
      {0, k49 + 1, ~uint64_t{0}, "Items 562949953421313"},
      {k49, k49, 2 * k49 - 1, "Read too large"},
  };
  // The rows trace the order of checks: an offset above 2^49 fails first, even beside a huge
  // count; then a count above 2^49; then offset plus count against the entries, so 2^49 + 2^49 =
  // 2^50 fails against 2^50 - 1 entries. An empty read at the end, (3, 0, 3), passes; (4, 0, 3)
  // does not.
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.offset << " " << row.count << " " << row.entries);
    const Status s = CheckReadRange(row.offset, row.count, row.entries);
    EXPECT_EQ(s.message(), row.message);
    EXPECT_EQ(s.code(), s.ok() ? 0u : unsigned{Status::kInvalidArgument});
  }
  // ReadCountTooLarge puts any caller text into the count message, for a count that has no integer
  // value.
  const Status s = ReadCountTooLarge("NaN");
  EXPECT_EQ(s.code(), Status::kInvalidArgument);
  EXPECT_EQ(s.message(), "Items NaN");
}

// Every backend and the wrapper resolve a caller's name this way: as listed, else in normal form.
TEST(VaultTest, FindDatasetTriesTheListedNameThenItsNormalForm) {
  BareVault v;
  // Both "b" and "/b" are listed, so the lookup of "b" shows that an exact match wins over the
  // normal form.
  for (const char* listed : {"/a", "b", "/b", R"(/\\/srv/share)"})
    v.datasets_[listed].name = listed;
  struct Row {
    const char* name;
    const char* found;  // nullptr: not found
  };
  const Row rows[] = {
      {"/a", "/a"},
      {"a", "/a"},
      {"a/", "/a"},
      {"//a", "/a"},
      {"b", "b"},  // listed as given, although its normal form is listed too
      {"/b", "/b"},
      {"b/", "/b"},
      {R"(\\srv\share)", R"(/\\/srv/share)"},
      {R"(/\\/srv/share)", R"(/\\/srv/share)"},  // a normal form that is not normal again
      {"c", nullptr},
      {"", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The name is looked up as given, then in its NormalDatasetName form; "a", "a/" and "//a" all
    // reach "/a", and an empty name finds nothing.
    const auto it = v.FindDataset(row.name);
    if (row.found == nullptr) {
      EXPECT_EQ(it, v.datasets_.end());
    } else {
      ASSERT_NE(it, v.datasets_.end());
      EXPECT_EQ(it->first, row.found);
    }
  }
  EXPECT_EQ(NormalDatasetName("x/"), "/x");
}

TEST(VaultTest, CloseIsRepeatable) {
  BareVault v;
  EXPECT_TRUE(v.Close().ok());
  EXPECT_TRUE(v.closed_);
  // A second Close on a closed vault still succeeds and keeps closed_ set.
  EXPECT_TRUE(v.Close().ok());
  EXPECT_TRUE(v.closed_);
}

}  // namespace
}  // namespace r4
}  // namespace brindlecove

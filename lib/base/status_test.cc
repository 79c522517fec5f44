#include "lib/base/status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace brindlecove {
namespace {

TEST(StatusTest, SuccessHasNoBlock) {
  Status s;
  EXPECT_TRUE(s.ok());
  EXPECT_EQ(s.message(), "");
  EXPECT_EQ(s.code(), 0);
}

TEST(StatusTest, FormattedMessages) {
  EXPECT_EQ(Status::IoError("fread fails {0}", 1).message(), "fread fails 1");
  EXPECT_EQ(Status::InvalidFormat("at {0:X}", 255).message(), "at FF");
  EXPECT_EQ(Status::IoError("fseek fails").code(), Status::kIoError);
  EXPECT_EQ(Status::InvalidFormat("x").code(), Status::kInvalidFormat);
}

TEST(StatusTest, EmbeddedZeroBytesAndCopies) {
  const std::string text("a\0b", 3);
  Status original(Status::kNotFound, text.data(), text.size());
  Status copy = original;
  original = Status(Status::kAlreadyExists, "new", 3);
  EXPECT_EQ(copy.message(), text);
  EXPECT_EQ(copy.code(), Status::kNotFound);
  EXPECT_EQ(original.message(), "new");
  EXPECT_EQ(original.code(), Status::kAlreadyExists);
  Status empty(Status::kInvalidArgument, "", 0);
  EXPECT_FALSE(empty.ok());
  EXPECT_EQ(empty.message(), "");
}

// The stored block is what every reader decodes: [code][length, big-endian][message], no
// terminator. Status holds nothing but the pointer to it.
std::vector<unsigned char> Block(const Status& s) {
  static_assert(sizeof(Status) == sizeof(const char*), "Status is one pointer");
  const char* state;
  std::memcpy(&state, static_cast<const void*>(&s), sizeof(state));
  if (state == nullptr) return {};
  const auto* b = reinterpret_cast<const unsigned char*>(state);
  const size_t length = (size_t{b[1]} << 24) | (size_t{b[2]} << 16) | (size_t{b[3]} << 8) | b[4];
  return std::vector<unsigned char>(b, b + 5 + length);
}

TEST(StatusTest, BlockLayout) {
  struct Row {
    size_t length;
    std::vector<unsigned char> length_bytes;
  };
  const std::vector<Row> rows = {
      {0, {0x00, 0x00, 0x00, 0x00}},
      {1, {0x00, 0x00, 0x00, 0x01}},
      {300, {0x00, 0x00, 0x01, 0x2C}},
      {0x10203, {0x00, 0x01, 0x02, 0x03}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.length);
    std::string text(r.length, 'm');
    if (!text.empty()) text.back() = 'z';
    const Status s(Status::kInvalidFormat, text.data(), text.size());
    const std::vector<unsigned char> block = Block(s);
    ASSERT_EQ(block.size(), r.length + 5);
    EXPECT_EQ(block[0], 12);
    EXPECT_EQ(std::vector<unsigned char>(block.begin() + 1, block.begin() + 5), r.length_bytes);
    EXPECT_EQ(std::string(block.begin() + 5, block.end()), text);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.message(), text);
  }
  EXPECT_TRUE(Block(Status()).empty());
}

// Messages of 4 GiB or more are cut at the 32-bit length field; the block's size must not wrap
// on the way (to 0 to 4 bytes, with the whole message copied into it).
TEST(StatusTest, BlockSizeOfLongMessages) {
  const uint64_t max32 = UINT32_MAX;
  const std::vector<std::pair<uint64_t, uint64_t>> rows = {
      {0, 5},
      {max32 - 5, max32},
      {max32 - 4, max32 + 1},
      {max32, max32 + 5},
      {max32 + 1, max32 + 5},
      {UINT64_MAX, max32 + 5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first);
    EXPECT_EQ(uint64_t{Status::BlockSize(row.first)}, row.second);
  }
}

TEST(StatusTest, EveryCodeIsStoredInItsByte) {
  for (Status::Code code :
       {Status::kInvalidArgument, Status::kNotFound, Status::kAlreadyExists, Status::kNotSupported,
        Status::kInvalidState, Status::kIoError, Status::kInvalidFormat}) {
    SCOPED_TRACE(code);
    const Status s = Status::Make(code, "No such dataset '{0}'", "/x");
    EXPECT_EQ(Block(s)[0], code);
    EXPECT_EQ(s.message(), "No such dataset '/x'");
  }
}

TEST(StatusTest, CopiesOwnTheirBlocks) {
  const std::string text("zero\0inside\0", 13);
  std::vector<unsigned char> expected;
  Status copy;
  {
    Status original = Status::IoError("{0}", text);
    expected = Block(original);
    copy = original;
    ASSERT_EQ(expected.size(), 18u);
  }
  EXPECT_EQ(Block(copy), expected);
  EXPECT_EQ(copy.message(), text);

  // Copy construction, self-assignment and success assigned over a failure.
  Status second(copy);
  second = second;
  EXPECT_EQ(Block(second), expected);
  second = Status();
  EXPECT_TRUE(second.ok());
  EXPECT_EQ(Block(copy), expected);

  // A failure over a failure leaves only the new code and message.
  Status target = Status::InvalidFormat("a much longer first message");
  target = Status::Make(Status::kNotSupported, "short");
  EXPECT_EQ(target.code(), Status::kNotSupported);
  EXPECT_EQ(target.message(), "short");
  EXPECT_EQ(Block(target).size(), 10u);

  // Moves hand the block over and leave success behind.
  Status moved(std::move(target));
  EXPECT_TRUE(target.ok());  // NOLINT: checking the moved-from state on purpose
  EXPECT_EQ(moved.message(), "short");
}

}  // namespace
}  // namespace brindlecove

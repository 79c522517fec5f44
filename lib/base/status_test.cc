#include "lib/base/status.h"

#include <string>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace brindlecove

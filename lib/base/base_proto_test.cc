/*
 * Tests the code generated from base.proto: its registration in the descriptor pool, the aliases
 * of the TypeCode enum, exact serialized bytes, the open enum, UTF-8 checking of string fields,
 * unknown fields being kept, and merging. Expected bytes are built with Bytes. They follow the
 * protobuf wire format: each field starts with a tag of field number times 8 plus the wire type.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "brindlecove/lib/base/base.pb.h"

namespace brindlecove {
namespace base {
namespace {

// Each int is narrowed to char, so values from 0x80 to 0xFF become single raw bytes.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Protobuf writes a negative integer field as the varint of its 64-bit two's complement, which
// always takes ten bytes.
const std::string kMinusOne = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});

TEST(BaseProtoTest, RegisteredUnderItsImportName) {
  const auto* file = google::protobuf::DescriptorPool::generated_pool()->FindFileByName(
      "brindlecove/lib/base/base.proto");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), "brindlecove.base");
  EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3);
  EXPECT_EQ(file->dependency_count(), 0);
  // Pinning the counts means a message or enum added to the file fails here until this test lists
  // it.
  ASSERT_EQ(file->message_type_count(), 4);
  EXPECT_EQ(file->message_type(0)->name(), "DateTimeMessage");
  EXPECT_EQ(file->message_type(1)->name(), "Nothing");
  EXPECT_EQ(file->message_type(2)->name(), "Any");
  EXPECT_EQ(file->message_type(3)->name(), "Matrix");
  ASSERT_EQ(file->enum_type_count(), 1);
  EXPECT_EQ(file->enum_type(0), TypeCode_descriptor());
}

// With allow_alias several names share one number, and TypeCode_Name gives the name declared
// first.
TEST(BaseProtoTest, AliasesGiveTheFirstName) {
  EXPECT_EQ(TypeCode_Name(FLOAT32), "FLOAT32");
  EXPECT_EQ(TypeCode_Name(SINGLE), "FLOAT32");
  EXPECT_EQ(TypeCode_Name(DOUBLE), "FLOAT64");
  EXPECT_EQ(TypeCode_Name(UUID), "GUID");
  const auto* type_code = TypeCode_descriptor();
  EXPECT_TRUE(type_code->options().allow_alias());
  // value_count counts alias names as well, so 18 is more than the number of distinct numbers.
  EXPECT_EQ(type_code->value_count(), 18);
  EXPECT_EQ(type_code->FindValueByNumber(8)->name(), "FLOAT32");
  EXPECT_EQ(type_code->FindValueByNumber(9)->name(), "FLOAT64");
  EXPECT_EQ(type_code->FindValueByNumber(14)->name(), "GUID");
  EXPECT_EQ(type_code->FindValueByName("SINGLE")->number(), 8);
  EXPECT_EQ(type_code->FindValueByName("UNDEFINED")->number(), 100);
  // Numbers 10 and 15 are gaps with no name at all.
  EXPECT_EQ(type_code->FindValueByNumber(10), nullptr);
  EXPECT_EQ(type_code->FindValueByNumber(15), nullptr);
}

TEST(BaseProtoTest, DateTimeMessageBytes) {
  DateTimeMessage m;
  // Proto3 omits scalar fields that hold their default, so an untouched message is zero bytes.
  EXPECT_EQ(m.SerializeAsString(), "");
  m.set_ticks(1);
  EXPECT_EQ(m.SerializeAsString(), Bytes({0x08, 0x01}));
  m.set_ticks(-1);
  EXPECT_EQ(m.SerializeAsString(), Bytes({0x08}) + kMinusOne);
}

TEST(BaseProtoTest, MatrixBytes) {
  Matrix m;
  m.set_type(INT8);
  // An empty result shows that INT8 is the enum's zero value.
  EXPECT_EQ(m.SerializeAsString(), "");
  m.set_type(UNDEFINED);
  // 0x64 is 100, the number of UNDEFINED checked above.
  EXPECT_EQ(m.SerializeAsString(), Bytes({0x08, 0x64}));
  m.Clear();
  m.set_rows(-1);
  EXPECT_EQ(m.SerializeAsString(), Bytes({0x10}) + kMinusOne);
  m.Clear();
  m.set_type(DOUBLE);
  m.set_rows(2);
  m.set_cols(3);
  m.set_data("ab");
  // Tags 0x08, 0x10 and 0x18 are fields 1 to 3 as varints, and 0x22 is field 4 length-delimited.
  // DOUBLE is written as 9, and the length 2 is followed by "ab".
  EXPECT_EQ(m.SerializeAsString(),
            Bytes({0x08, 0x09, 0x10, 0x02, 0x18, 0x03, 0x22, 0x02, 'a', 'b'}));
}

// Proto3 enums are open: a number with no name is kept in the field and written back unchanged.
TEST(BaseProtoTest, TypeCodeIsOpen) {
  for (int number : {10, 50, 1000}) {
    SCOPED_TRACE(number);
    std::string bytes = Bytes({0x08});
    // Builds the varint seven bits at a time, low bits first, with the high bit set on every byte
    // but the last. For example, 1000 becomes 0xE8 0x07.
    for (unsigned v = number;; v >>= 7) {
      if (v < 0x80) {
        bytes.push_back(static_cast<char>(v));
        break;
      }
      bytes.push_back(static_cast<char>((v & 0x7F) | 0x80));
    }
    Matrix m;
    ASSERT_TRUE(m.ParseFromString(bytes));
    EXPECT_EQ(static_cast<int>(m.type()), number);
    EXPECT_EQ(m.SerializeAsString(), bytes);
  }
}

// Tag 0x0A is field 1, length-delimited, which is the string schema field. Proto3 rejects
// non-UTF-8 text there when parsing.
TEST(BaseProtoTest, AnyIsOurOwnAndValidatesSchemaText) {
  Any a;
  a.set_schema("\xFF\xFE");
  const std::string bytes = a.SerializeAsString();  // logs an error, writes anyway
  EXPECT_EQ(bytes, Bytes({0x0A, 0x02, 0xFF, 0xFE}));
  Any parsed;
  EXPECT_FALSE(parsed.ParseFromString(bytes));

  // The same bytes as a byte string are not validated.
  std::string data_bytes = bytes;
  // 0x12 moves the same payload to field 2, the byte-string data field.
  data_bytes[0] = 0x12;
  ASSERT_TRUE(parsed.ParseFromString(data_bytes));
  EXPECT_EQ(parsed.data(), "\xFF\xFE");
  // The full name shows this Any is the package's own message, not google.protobuf.Any.
  EXPECT_EQ(Any::descriptor()->full_name(), "brindlecove.base.Any");
}

// A known field number with the wrong wire type is kept as an unknown field and written back.
TEST(BaseProtoTest, WrongWireTypeIsKeptAsUnknown) {
  const std::string bytes = Bytes({0x0A, 0x01, 'x'});  // field 1 length-delimited
  DateTimeMessage m;
  ASSERT_TRUE(m.ParseFromString(bytes));
  EXPECT_EQ(m.ticks(), 0);
  EXPECT_EQ(m.SerializeAsString(), bytes);

  Nothing nothing;
  // Nothing has no fields, so field 1 is unknown to it and is written back as parsed.
  ASSERT_TRUE(nothing.ParseFromString(Bytes({0x08, 0x05})));
  EXPECT_EQ(nothing.SerializeAsString(), Bytes({0x08, 0x05}));
}

TEST(BaseProtoTest, MergeCopiesSetFieldsAndUnknowns) {
  Matrix target;
  target.set_rows(4);
  target.set_cols(5);
  Matrix source;
  // MergeFrom overwrites only the fields set in source, here cols, and appends source's unknown
  // fields. Rows keeps its value of 4.
  ASSERT_TRUE(source.ParseFromString(Bytes({0x18, 0x07, 0x28, 0x01})));  // cols 7, field 5
  target.MergeFrom(source);
  EXPECT_EQ(target.rows(), 4);
  EXPECT_EQ(target.cols(), 7);
  // Known fields are written in field-number order, followed by the unknown ones.
  EXPECT_EQ(target.SerializeAsString(), Bytes({0x10, 0x04, 0x18, 0x07, 0x28, 0x01}));
}

}  // namespace
}  // namespace base
}  // namespace brindlecove

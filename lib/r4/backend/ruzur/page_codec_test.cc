/*
 * Tests the ruzur page codec against protobuf itself. Hand-written wire helpers build FileEntry
 * records byte by byte, including forms the serialiser never emits. ExpectReadAsTheParser checks
 * that PageReader::Read agrees with PageReader::Parse on acceptance, reported facts and every
 * decoded range; Read scans a record in one pass where it can and otherwise leaves it to the
 * parser. CodePage is checked byte for byte against ReferenceRecord, a plain protobuf
 * serialisation of the same delta rule, and is then decoded back. CheckPageRecord is checked for
 * the status code and message of each kind of bad or mismatched record.
 */
#include "lib/r4/backend/ruzur/page_codec.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "brindlecove/lib/r4/backend/ruzur/ruzur.pb.h"
#include "lib/base/type_id.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {
namespace {

// A small wire writer, so that records can be built byte by byte, in ways the message
// serialiser never writes them.
std::string Varint(uint64_t v) {
  std::string s;
  // Seven bits at a time, low bits first, with the top bit set on every byte but the last; 300
  // becomes 0xAC 0x02.
  while (v >= 0x80) {
    s += static_cast<char>(v | 0x80);
    v >>= 7;
  }
  return s + static_cast<char>(v);
}
// `v` in exactly `bytes` bytes, padded with continuation bytes of zero bits.
std::string LongVarint(uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) {
    // Byte i carries bits 7i to 7i+6 of v. From byte 10 on, the shift would pass 63 bits, so those
    // bytes carry zero. LongVarint(3, 3) gives 0x83 0x80 0x00, the value 3 in three bytes.
    s += static_cast<char>((i < 10 ? (v >> (7 * i)) & 0x7F : 0) | (i + 1 < bytes ? 0x80 : 0));
  }
  return s;
}
// The protobuf key: field number shifted left three bits, wire type in the low three; Tag(2, 2) is
// the single byte 0x12.
std::string Tag(uint32_t field, uint32_t wire_type) { return Varint(field << 3 | wire_type); }
std::string Len(uint32_t field, const std::string& body) {
  // A length-delimited field: a key of wire type 2, the body's byte count as a varint, then the
  // body.
  return Tag(field, 2) + Varint(body.size()) + body;
}
uint64_t ZigZag(int64_t v) {
  // Protobuf zigzag: v >> 63 is all ones for a negative v, so 0, -1, 1, -2 map to 0, 1, 2, 3.
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
uint32_t ZigZag32(int32_t v) {
  return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31);
}
template <typename T>
std::string Bytes(std::vector<T> values) {
  std::string s(values.size() * sizeof(T), '\0');
  // Copies the elements' bytes in memory order; the copy is skipped for an empty list.
  if (!values.empty()) std::memcpy(&s[0], values.data(), s.size());
  return s;
}

// Field numbers as these records use them: Data is field 2 of the entry. Inside Data, the dataset
// id is 1, the zigzag seed 3, packed zigzag 32-bit deltas 4 and 64-bit deltas 5; floats are 6 and
// doubles 7 in the rows below.
std::string Entry(const std::string& data) { return Len(2, data); }
std::string Id(uint32_t id) { return Tag(1, 0) + Varint(id); }
std::string Seed(int64_t seed) { return Tag(3, 0) + Varint(ZigZag(seed)); }
std::string Integers(std::vector<int32_t> deltas) {
  std::string body;
  for (int32_t d : deltas) body += Varint(ZigZag32(d));
  return Len(4, body);
}
// One delta as an unpacked varint of field 4, which the parser joins onto any packed ones.
std::string Integer(int32_t delta) { return Tag(4, 0) + Varint(ZigZag32(delta)); }
std::string Longs(std::vector<int64_t> deltas) {
  std::string body;
  for (int64_t d : deltas) body += Varint(ZigZag(d));
  return Len(5, body);
}

// Reads `raw` with Read and with the parser alone, and checks that they agree: whether the record
// parses, its facts, the whole decoded page and every range of it (all ranges of a small page,
// guard bytes around each).
void ExpectReadAsTheParser(const std::string& raw, base::TypeId type, bool* ok, bool* scanned,
                           std::string* decoded) {
  // scanned records whether Read finished without the parser, taken from parsed() below.
  PageReader read;
  *ok = read.Read(raw.data(), raw.size(), type);
  *scanned = !read.parsed();
  PageReader parsed;
  // Parse is the reference: Read must accept exactly the records it accepts.
  ASSERT_EQ(parsed.Parse(raw.data(), raw.size(), type), *ok);
  decoded->clear();
  if (!*ok) return;
  EXPECT_EQ(read.has_data(), parsed.has_data());
  EXPECT_EQ(read.dataset_id(), parsed.dataset_id());
  EXPECT_EQ(read.elements(), parsed.elements());
  EXPECT_EQ(read.decoded_size(), parsed.decoded_size());
  // Ranges are compared only for a record with Data read as a dataset type; other records stop at
  // the facts above.
  if (!read.has_data() || !base::IsDatasetType(type)) return;
  const uint64_t size = parsed.decoded_size();
  std::string want(size, '\0');
  parsed.Decode(0, size, &want[0]);
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  // A page of up to 64 bytes has every range tried, (n+1)(n+2)/2 of them: 45 for the 8 bytes of a
  // four-element int16 page. Larger pages take sampled begins near both ends and a third of the
  // way in, each paired with near and far ends.
  if (size <= 64) {
    for (uint64_t begin = 0; begin <= size; ++begin) {
      for (uint64_t end = begin; end <= size; ++end) ranges.push_back({begin, end});
    }
  } else {
    for (uint64_t begin : {uint64_t{0}, uint64_t{1}, uint64_t{7}, size / 3, size - 1, size}) {
      for (uint64_t end : {begin, begin + 1, begin + 8, size - 5, size}) {
        if (end >= begin && end <= size) ranges.push_back({begin, end});
      }
    }
  }
  for (const auto& [begin, end] : ranges) {
    // Eight guard bytes of 0x5A on each side catch a Decode that writes outside [begin, end).
    std::string out(end - begin + 16, '\x5A');
    read.Decode(begin, end, &out[8]);
    ASSERT_EQ(out.substr(8, end - begin), want.substr(begin, end - begin))
        << "bytes " << begin << " to " << end;
    ASSERT_EQ(out.substr(0, 8) + out.substr(8 + end - begin), std::string(16, '\x5A'));
  }
  *decoded = want;
}

TEST(PageReaderTest, ReadsRecordsAsTheMessageParserDoes) {
  // Seed 10, then deltas 1, -2 and 3, give the int16 values 10, 11, 9, 12 that int16 holds.
  const std::string sound = Id(3) + Seed(10) + Integers({1, -2, 3});
  const std::string int16 = Bytes<int16_t>({10, 11, 9, 12});
  // A start-group and end-group pair of field 9 around a dataset id; the parser skips it as an
  // unknown field.
  const std::string group = Tag(9, 3) + Id(1) + Tag(9, 4);
  // Tags of 5 bytes, a dataset id of 10 bytes with bits beyond 32, a seed of 10 bytes and lengths
  // of 3 and 5 bytes.
  const std::string overlong_data = LongVarint(1 << 3, 5) + LongVarint(3 | uint64_t{1} << 40, 10) +
                                    LongVarint(3 << 3, 5) + LongVarint(ZigZag(10), 10) + Tag(4, 2) +
                                    LongVarint(3, 3) + Varint(2) + Varint(3) + Varint(6) + Id(3);
  // The overlong Data body wrapped once more, with its own length in a 5-byte varint.
  const std::string overlong = Tag(2, 2) + LongVarint(overlong_data.size(), 5) + overlong_data;
  std::string many;  // more unpacked elements than the one-pass reader keeps runs
  // Twelve unpacked deltas alternating -1 and +1; with seed -1 the int8 page is -1, -2, -1, ... of
  // 13 elements.
  for (int i = 0; i < 12; ++i) many += Integer(i % 2 ? 1 : -1);
  struct Row {
    const char* name;
    base::TypeId type;
    std::string raw;
    bool ok;
    bool scanned;     // read in one pass, without the parser
    std::string out;  // the decoded page, when checked; "-" for a record without Data
  };
  // Expected pages follow the delta rule. In "uint64 deltas of 10 bytes", the seed -1 is 2^64 - 1;
  // adding the minimum int64 gives 2^63 - 1, adding the maximum gives 2^64 - 2, and adding -1
  // gives 2^64 - 3. In "only the low 32 bits", the varint is 10 with bit 33 set; its low 32 bits
  // unzigzag to 5, so 7 becomes 12.
  const std::vector<Row> rows = {
      {"sound", base::kInt16, Entry(sound), true, true, int16},
      {"unpacked elements", base::kInt16,
       Entry(Id(3) + Seed(10) + Integer(1) + Integer(-2) + Integer(3)), true, true, int16},
      {"packed and unpacked", base::kInt16,
       Entry(Id(3) + Seed(10) + Integers({1}) + Integer(-2) + Integers({3})), true, true, int16},
      {"fields out of order", base::kInt16, Entry(Integers({1, -2, 3}) + Seed(10) + Id(3)), true,
       true, int16},
      {"last scalar wins, lists join", base::kInt16,
       Entry(Seed(99) + Id(7) + Integers({1, -2}) + Seed(10) + Id(3) + Integers({3})), true, true,
       int16},
      {"two Data payloads merge", base::kInt16,
       Entry(Id(3) + Seed(10) + Integers({1})) + Entry(Integers({-2, 3})), true, true, int16},
      {"empty lists", base::kInt16, Entry(Len(4, "") + sound + Len(4, "") + Len(5, "")), true, true,
       int16},
      {"unknown fields", base::kInt16,
       Tag(7, 0) + Varint(1) +
           Entry(Tag(9, 0) + LongVarint(5, 10) + Id(3) + Tag(10, 1) + "12345678" + Seed(10) +
                 Len(11, "xyz") + Tag(12, 5) + "1234" + Integers({1, -2, 3}) + Tag(2000, 0) +
                 Varint(1)) +
           Len(9, "abc") + Tag(5, 1) + "abcdefgh",
       true, true, int16},
      {"wrong wire types are unknown fields", base::kInt16,
       Tag(2, 0) + Varint(4) +
           Entry(Id(3) + Seed(10) + Len(3, "zz") + Tag(4, 5) + "1234" + Tag(1, 1) + "12345678" +
                 Integers({1, -2, 3}) + Tag(5, 5) + "abcd" + Tag(6, 0) + Varint(1)) +
           Tag(2, 5) + "abcd",
       true, true, int16},
      {"overlong varints, tags and lengths", base::kInt16, overlong, true, true, int16},
      {"a tag with bits beyond 32", base::kInt16,
       Entry(Id(3) + std::string("\x98\x80\x80\x80\x10", 5) + Varint(ZigZag(10)) +
             Integers({1, -2, 3})),
       true, true, int16},
      {"an 11-byte varint", base::kInt16, Entry(Id(3) + Seed(10) + Len(4, LongVarint(2, 11))),
       false, false, ""},
      {"an 11-byte seed", base::kInt16, Entry(Id(3) + Tag(3, 0) + LongVarint(2, 11)), false, false,
       ""},
      {"a list whose last varint runs on", base::kInt16, Entry(sound + Len(4, "\x02\x82")), false,
       false, ""},
      {"floats not a multiple of 4", base::kSingle, Entry(Id(3) + Len(6, "12345")), false, false,
       ""},
      {"a Data longer than the record", base::kInt16, Tag(2, 2) + Varint(sound.size() + 1) + sound,
       false, false, ""},
      {"a list longer than its Data", base::kInt16,
       Entry(Id(3) + Tag(4, 2) + Varint(4) + Varint(2)) + Varint(4) + Varint(6), false, false, ""},
      {"a 6-byte length", base::kInt16, Tag(2, 2) + LongVarint(sound.size(), 6) + sound, false,
       false, ""},
      {"a 5-byte length of 2^31 or more", base::kInt16,
       Tag(2, 2) + std::string("\x80\x80\x80\x80\x08", 5) + sound, false, false, ""},
      {"a tag of 6 bytes", base::kInt16, Entry(LongVarint(8, 6) + Varint(3) + Seed(10)), false,
       false, ""},
      {"field number 0", base::kInt16, Entry(sound + Tag(0, 0) + Varint(1)), false, false, ""},
      {"field number 0 outside Data", base::kInt16, Entry(sound) + Tag(0, 2) + Varint(0), false,
       false, ""},
      {"an end-group tag", base::kInt16, Entry(sound + Tag(9, 4)), false, false, ""},
      {"wire type 6", base::kInt16, Entry(sound + Tag(9, 6)), false, false, ""},
      {"wire type 7", base::kInt16, Entry(sound) + Tag(9, 7), false, false, ""},
      {"a fixed64 cut short", base::kInt16, Entry(sound + Tag(9, 1) + "1234567"), false, false, ""},
      {"a broken list of another field", base::kInt16, Entry(sound + Len(5, "\x80")), false, false,
       ""},
      {"a group, left to the parser", base::kInt16, Entry(sound + group), true, false, int16},
      {"a Header before the Data", base::kInt16, Len(1, "") + Entry(sound), true, false, int16},
      {"an Index after the Data", base::kInt16, Entry(sound) + Len(3, ""), true, false, "-"},
      {"an empty record", base::kInt16, "", true, true, "-"},
      {"unknown fields only", base::kInt16, Tag(9, 0) + Varint(1), true, true, "-"},
      {"more runs than kept", base::kInt8, Entry(Id(3) + Seed(-1) + many), true, false,
       Bytes<int8_t>({-1, -2, -1, -2, -1, -2, -1, -2, -1, -2, -1, -2, -1})},
      {"floats packed and one by one", base::kSingle,
       Entry(Id(3) + Len(6, Bytes<float>({1.5f, 2.5f})) + Tag(6, 5) + Bytes<float>({3.5f})), true,
       true, Bytes<float>({1.5f, 2.5f, 3.5f})},
      {"doubles bit for bit", base::kDouble,
       Entry(Id(3) + Tag(7, 1) + Bytes<double>({-0.0}) + Len(7, std::string(8, '\xFF')) + Seed(4)),
       true, true, Bytes<double>({-0.0}) + std::string(8, '\xFF')},
      {"uint64 deltas of 10 bytes", base::kUint64,
       Entry(Id(3) + Seed(-1) +
             Longs({std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), -1})),
       true, true,
       Bytes<uint64_t>({~uint64_t{0}, ~uint64_t{0} >> 1, ~uint64_t{0} - 1, ~uint64_t{0} - 2})},
      {"only the low 32 bits of an integers delta", base::kUint32,
       Entry(Id(3) + Seed(7) + Tag(4, 0) + Varint(ZigZag32(5) | uint64_t{1} << 33)), true, true,
       Bytes<uint32_t>({7, 12})},
      {"a type outside the ten", static_cast<base::TypeId>(10), Entry(sound), true, true, "-"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bool ok = false, scanned = false;
    std::string decoded;
    // A fatal check inside the helper returns only from the helper; this stops the test there as
    // well.
    ASSERT_NO_FATAL_FAILURE(ExpectReadAsTheParser(row.raw, row.type, &ok, &scanned, &decoded));
    EXPECT_EQ(ok, row.ok);
    EXPECT_EQ(scanned, row.scanned);
    PageReader reader;
    // A fresh reader, so the checks below do not rest on the readers used inside the helper.
    ASSERT_EQ(reader.Read(row.raw.data(), row.raw.size(), row.type), ok);
    // "-" rows expect nothing to decode: either no Data field or a type the reader does not treat
    // as a dataset type.
    if (row.out == "-") {
      EXPECT_TRUE(!reader.has_data() || !base::IsDatasetType(row.type));
    } else if (ok) {
      EXPECT_TRUE(reader.has_data());
      // Every row that decodes uses dataset id 3, the last Id written in its Data.
      EXPECT_EQ(reader.dataset_id(), 3u);
      EXPECT_EQ(decoded, row.out);
    }
  }
}

// Every prefix of sound records of every type is read as the parser reads it (most fail).
TEST(PageReaderTest, TruncatedRecordsReadAsTheParser) {
  // Each type id from 0 through kDouble, with a page of 40 elements of that width.
  for (uint32_t t = 0; t <= base::kDouble; ++t) {
    const auto type = static_cast<base::TypeId>(t);
    std::string page(40 * base::sizeof_type_id(type), '\0');
    // Bytes from i*i*37 + 11, wrapped to a char, so deltas vary in size from element to element.
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<char>(i * i * 37 + 11);
    std::string buffer;
    const base::Slice record = CodePage(page.data(), page.size(), 3, type, &buffer);
    const std::string raw(record.data(), record.size());
    // Every prefix, from the empty record to the whole one; each must match Parse, whether it
    // fails or not.
    for (size_t n = 0; n <= raw.size(); ++n) {
      SCOPED_TRACE(
          fmt::format("{} cut to {} of {} bytes", base::TypeIdToString(type), n, raw.size()));
      bool ok = false, scanned = false;
      std::string decoded;
      ASSERT_NO_FATAL_FAILURE(
          ExpectReadAsTheParser(raw.substr(0, n), type, &ok, &scanned, &decoded));
      // Only the complete record is required to reproduce the page.
      if (n == raw.size()) {
        EXPECT_EQ(decoded, page);
      }
    }
  }
}

// Varints are counted by their last bytes in blocks of 64; a varint of 11 bytes fails wherever
// it lies against the blocks, one of 10 never does.
TEST(PageReaderTest, VarintsOfTenAndElevenBytesAtEveryPlace) {
  for (int length : {10, 11}) {
    // Offsets 0 to 139 slide the long varint over more than two blocks of 64 bytes, so it meets
    // each position against a block boundary.
    for (size_t at = 0; at < 140; ++at) {
      SCOPED_TRACE(fmt::format("{} bytes at {}", length, at));
      // The long varint itself is a delta of +1. Before it come `at` deltas of +1 (byte 0x02);
      // after it come 200 - at deltas of -1 (byte 0x01).
      const std::string list =
          std::string(at, '\x02') + LongVarint(2, length) + std::string(200 - at, '\x01');
      const std::string raw = Entry(Id(3) + Seed(5) + Len(5, list));
      bool ok = false, scanned = false;
      std::string decoded;
      ASSERT_NO_FATAL_FAILURE(ExpectReadAsTheParser(raw, base::kInt64, &ok, &scanned, &decoded));
      EXPECT_EQ(ok, length == 10);
      EXPECT_EQ(scanned, length == 10);
      if (ok) {
        // 1 seed + at + 1 + (200 - at) = 202 elements of 8 bytes, 1616 bytes wherever the varint
        // lies.
        EXPECT_EQ(decoded.size(), 8 * (1 + at + 1 + 200 - at));
      }
    }
  }
}

// The coding rule written plainly with the message, as protobuf serialises it.
std::string ReferenceRecord(const std::string& page, uint32_t dataset_id, base::TypeId type) {
  FileEntry entry;
  Data* data = entry.mutable_data();
  data->set_dataset_id(dataset_id);
  const size_t width = base::sizeof_type_id(type);
  // Trailing bytes short of a whole element are ignored.
  const size_t n = page.size() / width;
  // Reads element i as int64, sign- or zero-extended by type; the default case serves the 8-byte
  // integer types, since floats and doubles never call it.
  auto element = [&](size_t i) -> int64_t {
    const char* p = page.data() + i * width;
    switch (type) {
      case base::kInt8:
        return *reinterpret_cast<const int8_t*>(p);
      case base::kUint8:
        return *reinterpret_cast<const uint8_t*>(p);
      case base::kInt16: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v;
      }
      case base::kUint16: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
      }
      case base::kInt32: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
      }
      case base::kUint32: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
      }
      default: {
        int64_t v;
        std::memcpy(&v, p, 8);
        return v;
      }
    }
  };
  // With no whole element, only the dataset id is set.
  if (n == 0) return entry.SerializeAsString();
  // Floats and doubles are stored value by value, with no seed or deltas.
  if (type == base::kSingle) {
    for (size_t i = 0; i < n; ++i) {
      float v;
      std::memcpy(&v, page.data() + 4 * i, 4);
      data->add_floats(v);
    }
  } else if (type == base::kDouble) {
    for (size_t i = 0; i < n; ++i) {
      double v;
      std::memcpy(&v, page.data() + 8 * i, 8);
      data->add_doubles(v);
    }
  } else {
    // For integer types, the first element is the seed and each later one is a delta from its
    // predecessor, taken modulo 2^64.
    data->set_seed(element(0));
    for (size_t i = 1; i < n; ++i) {
      const uint64_t d = static_cast<uint64_t>(element(i)) - static_cast<uint64_t>(element(i - 1));
      // Widths under 8 keep only the low 32 bits of the delta. For uint32 values 0xFFFFFFFF then
      // 0, the 64-bit difference 0xFFFFFFFF00000001 becomes an integers delta of 1.
      if (width == 8) {
        data->add_longs(static_cast<int64_t>(d));
      } else {
        data->add_integers(static_cast<int32_t>(static_cast<uint32_t>(d)));
      }
    }
  }
  return entry.SerializeAsString();
}

// Pages of small steps (deltas of one byte), of timestamps (two bytes), of random bits and of
// runs of each, so that every path of the decoding kernels is taken.
std::string MakePage(std::mt19937_64& rng, size_t elements, size_t width, int kind) {
  std::string page(elements * width, '\0');
  // A random start, so the first element (the seed) varies in size too.
  uint64_t v = rng();
  for (size_t i = 0; i < elements; ++i) {
    // Kind 3 switches among kinds 0, 1 and 2 every 37 elements, giving runs of each.
    const int k = kind == 3 ? static_cast<int>((i / 37) % 3) : kind;
    // Steps of -3 to +3, wrapping in uint64 on the minus side.
    if (k == 0) v += rng() % 7 - 3;
    // Steps of 64 to 8063, as between timestamps.
    if (k == 1) v += 64 + rng() % 8000;
    // Random bits shifted right by 0 to 63, so values of every magnitude.
    if (k == 2) v = rng() >> (rng() % 64);
    // Stores the first width bytes of v; the whole of v carries over to the next step.
    std::memcpy(&page[i * width], &v, width);
  }
  return page;
}

TEST(PageCodecTest, CodesAsTheSerializerAndDecodesEveryRange) {
  // A fixed seed, so any failure repeats.
  std::mt19937_64 rng(25);
  for (uint32_t t = 0; t <= base::kDouble; ++t) {
    const auto type = static_cast<base::TypeId>(t);
    const size_t width = base::sizeof_type_id(type);
    std::string buffer;
    // Sizes run from one element, which has no delta at all, to a page of 16384 bytes.
    for (size_t elements : {size_t{1}, size_t{2}, size_t{17}, size_t{1000}, 16384 / width}) {
      for (int kind = 0; kind < 4; ++kind) {
        // Dataset ids of one varint byte (0 and 5) and of two (300).
        for (uint32_t id : {0u, 5u, 300u}) {
          SCOPED_TRACE(fmt::format("{} x {}, kind {}, dataset {}", base::TypeIdToString(type),
                                   elements, kind, id));
          std::string page = MakePage(rng, elements, width, kind);
          // A partial element after the last whole one. CodePage must code only whole elements,
          // and the page is cut back to them below.
          if (kind == 3 && width > 1) page += "\x01";  // a byte after the last element: ignored
          const base::Slice record = CodePage(page.data(), page.size(), id, type, &buffer);
          const std::string raw(record.data(), record.size());
          // The coder must emit exactly the bytes protobuf serialises for the same content.
          ASSERT_EQ(raw, ReferenceRecord(page, id, type));

          PageReader reader;
          ASSERT_TRUE(reader.Read(raw.data(), raw.size(), type));
          // Every record CodePage writes must be readable without the parser.
          EXPECT_FALSE(reader.parsed());
          ASSERT_EQ(reader.decoded_size(), elements * width);
          page.resize(elements * width);
          std::string out(page.size(), '\0');
          reader.Decode(0, page.size(), &out[0]);
          ASSERT_EQ(out, page);
          // Twenty random ranges, each with guard strips on both sides, as in
          // ExpectReadAsTheParser.
          for (int i = 0; i < 20; ++i) {
            const uint64_t begin = rng() % (page.size() + 1);
            const uint64_t end = begin + rng() % (page.size() - begin + 1);
            std::string part(end - begin + 16, '\x5A');
            reader.Decode(begin, end, &part[8]);
            ASSERT_EQ(part.substr(8, end - begin), page.substr(begin, end - begin))
                << "bytes " << begin << " to " << end;
            ASSERT_EQ(part.substr(0, 8) + part.substr(8 + end - begin), std::string(16, '\x5A'));
          }
        }
      }
    }
    // No whole element: a record of the dataset id alone.
    const base::Slice record = CodePage("\x01", width > 1 ? 1 : 0, 4, type, &buffer);
    EXPECT_EQ(std::string(record.data(), record.size()), ReferenceRecord("", 4, type));
  }
}

TEST(PageCodecTest, ChecksReportAsTheDecoderDoes) {
  // Decodes to four int16 values, 8 bytes.
  const std::string sound = Entry(Id(3) + Seed(10) + Integers({1, -2, 3}));
  struct Row {
    const char* name;
    std::string raw;
    base::TypeId type;
    uint32_t dataset_id;
    bool whole;
    uint64_t end;
    int code;
    std::string message;
  };
  // In "more than a page", an Id with 40 deltas decodes to 41 elements of 2 bytes, 82, which is
  // above the 64-byte page. The offset 0xBEEF appears in hex in the parse error and as 48879
  // elsewhere; code 12 marks a damaged or mismatched record and 2 an unsupported type.
  const std::vector<Row> rows = {
      {"sound", sound, base::kInt16, 3, false, 8, 0, ""},
      {"damaged", sound.substr(0, 5), base::kInt16, 3, false, 0, 12,
       "Error parsing FileEntry at 0xBEEF of size 0x5"},
      {"no data", Len(3, ""), base::kInt16, 3, false, 0, 12, "FileEntry has no data at 48879"},
      {"other dataset", sound, base::kInt16, 4, false, 0, 12,
       "FileEntry at offset 48879 has invalid dataset_id 3 (expected 4)"},
      {"type 11", sound, base::kString, 3, false, 0, 2, "Unsupported datatype txt"},
      {"more than a page", Entry(Id(3) + Integers(std::vector<int32_t>(40, 1))), base::kInt16, 3,
       false, 0, 12, "FileEntry at offset 48879 decodes to 82 bytes, more than a page of 64"},
      {"not whole", sound, base::kInt16, 3, true, 0, 12,
       "FileEntry at offset 48879 decodes to 8 bytes, not a whole page of 64"},
      {"short", sound, base::kInt16, 3, false, 9, 12,
       "FileEntry at offset 48879 decodes to 8 bytes, short of the 9 bytes wanted"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PageReader reader;
    const bool ok = reader.Read(row.raw.data(), row.raw.size(), row.type);
    PageContext context;
    context.offset = 0xBEEF;
    context.dataset_id = row.dataset_id;
    context.type = row.type;
    // page_size bounds the decoded size. whole asks for exactly one page, and end for at least
    // that many bytes: 8 passes with end 8 and fails with end 9.
    context.page_size = 64;
    context.whole = row.whole;
    context.end = row.end;
    uint64_t size = 0;
    // Takes Read's result and the raw size, so a record that failed to read is reported with its
    // offset and size.
    const Status s = CheckPageRecord(reader, ok, row.raw.size(), context, &size);
    EXPECT_EQ(s.code(), row.code);
    EXPECT_EQ(s.message(), row.message);
    if (s.ok()) {
      // On success, size holds the decoded size, 8 bytes here.
      EXPECT_EQ(size, 8u);
    }
  }
}

}  // namespace
}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove

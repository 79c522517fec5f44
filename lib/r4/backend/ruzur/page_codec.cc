#include "lib/r4/backend/ruzur/page_codec.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cstring>

#include "brindlecove/lib/r4/backend/ruzur/ruzur.pb.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

namespace {

// Tags of the fields read, as (field number << 3) | wire type.
constexpr uint32_t kHeaderTag = (1 << 3) | 2;
constexpr uint32_t kDataTag = (2 << 3) | 2;
constexpr uint32_t kIndexTag = (3 << 3) | 2;
constexpr uint32_t kEpilogueTag = (4 << 3) | 2;
constexpr uint32_t kDatasetIdTag = (1 << 3) | 0;
constexpr uint32_t kSeedTag = (3 << 3) | 0;
constexpr uint32_t kIntegerTag = (4 << 3) | 0;
constexpr uint32_t kIntegersTag = (4 << 3) | 2;
constexpr uint32_t kLongTag = (5 << 3) | 0;
constexpr uint32_t kLongsTag = (5 << 3) | 2;
constexpr uint32_t kFloatTag = (6 << 3) | 5;
constexpr uint32_t kFloatsTag = (6 << 3) | 2;
constexpr uint32_t kDoubleTag = (7 << 3) | 1;
constexpr uint32_t kDoublesTag = (7 << 3) | 2;

// The field of a Data record a page of a type decodes from.
enum class Field { kNone, kIntegers, kLongs, kFloats, kDoubles };

Field FieldOf(base::TypeId type) {
  switch (type) {
    case base::kInt8:
    case base::kUint8:
    case base::kInt16:
    case base::kUint16:
    case base::kInt32:
    case base::kUint32:
      return Field::kIntegers;
    case base::kInt64:
    case base::kUint64:
      return Field::kLongs;
    case base::kSingle:
      return Field::kFloats;
    case base::kDouble:
      return Field::kDoubles;
    default:
      return Field::kNone;
  }
}

// The wire readers below take what protobuf's parser (3.x) takes, with its limits and its
// wrapping: a tag of at most 5 bytes, a varint of at most 10, a length of at most 5 whose last
// byte is below 8. Each returns the position after what it read, or null where the parser fails,
// or where the read does not end by `end` (the end of the enclosing message: the parser fails
// there too).

const char* ReadTag(const char* p, const char* end, uint32_t* tag) {
  uint32_t value = 0;
  for (int i = 0; i < 5 && i < end - p; ++i) {
    const uint32_t byte = static_cast<uint8_t>(p[i]);
    value |= (byte & 0x7F) << (7 * i);  // beyond 32 bits dropped, as by the parser
    if (byte < 0x80) {
      *tag = value;
      return p + i + 1;
    }
  }
  return nullptr;
}

const char* ReadVarint(const char* p, const char* end, uint64_t* varint) {
  uint64_t value = 0;
  for (int i = 0; i < 10 && i < end - p; ++i) {
    const uint64_t byte = static_cast<uint8_t>(p[i]);
    value |= (byte & 0x7F) << (7 * i);
    if (byte < 0x80) {
      *varint = value;
      return p + i + 1;
    }
  }
  return nullptr;
}

// A length, which must also leave its bytes inside the enclosing message.
const char* ReadLength(const char* p, const char* end, uint64_t* length) {
  uint64_t value = 0;
  for (int i = 0; i < 5 && i < end - p; ++i) {
    const uint64_t byte = static_cast<uint8_t>(p[i]);
    if (i == 4 && byte >= 8) return nullptr;
    value |= (byte & 0x7F) << (7 * i);
    if (byte < 0x80) {
      if (value > static_cast<uint64_t>(end - (p + i + 1))) return nullptr;
      *length = value;
      return p + i + 1;
    }
  }
  return nullptr;
}

// An unknown field, passed over. Groups are left to the parser, and the parser fails on field
// number 0, on an end-group tag outside a group and on wire types 6 and 7.
const char* SkipUnknown(uint32_t tag, const char* p, const char* end) {
  if ((tag >> 3) == 0) return nullptr;
  uint64_t value = 0;
  switch (tag & 7) {
    case 0:
      return ReadVarint(p, end, &value);
    case 1:
      return end - p >= 8 ? p + 8 : nullptr;
    case 2:
      p = ReadLength(p, end, &value);
      return p == nullptr ? nullptr : p + value;
    case 5:
      return end - p >= 4 ? p + 4 : nullptr;
    default:
      return nullptr;
  }
}

int64_t ZigZag64(uint64_t v) { return static_cast<int64_t>((v >> 1) ^ (0 - (v & 1))); }

inline uint64_t PopCount(uint64_t x) {
#if defined(__POPCNT__)
  return static_cast<uint64_t>(__builtin_popcountll(x));
#else
  // Without the instruction the builtin is a library call, dearer than this.
  x = x - ((x >> 1) & 0x5555555555555555);
  x = (x & 0x3333333333333333) + ((x >> 2) & 0x3333333333333333);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0F;
  return (x * 0x0101010101010101) >> 56;
#endif
}

#if defined(__SSE2__)
// Bit k: byte k of the 64 at `p` has its continuation bit set.
uint64_t ContinuationMask(const char* p) {
  const __m128i* v = reinterpret_cast<const __m128i*>(p);
  const uint64_t a = static_cast<uint16_t>(_mm_movemask_epi8(_mm_loadu_si128(v)));
  const uint64_t b = static_cast<uint16_t>(_mm_movemask_epi8(_mm_loadu_si128(v + 1)));
  const uint64_t c = static_cast<uint16_t>(_mm_movemask_epi8(_mm_loadu_si128(v + 2)));
  const uint64_t d = static_cast<uint16_t>(_mm_movemask_epi8(_mm_loadu_si128(v + 3)));
  return a | b << 16 | c << 32 | d << 48;
}
#endif

// Counts the varints of a packed field of `size` bytes at `p` by their last bytes, the bytes
// without a continuation bit, and checks them as the parser does: the last one ends with the
// field, none is longer than 10 bytes. False for a field the parser fails on.
bool CountVarints(const char* p, uint64_t size, uint64_t* count) {
  *count = 0;
  if (size == 0) return true;
  if (static_cast<uint8_t>(p[size - 1]) >= 0x80) return false;
  uint64_t ends = 0;
  uint64_t carry = 0;  // continuation bytes right before position i
  uint64_t i = 0;
#if defined(__SSE2__)
  for (; i + 64 <= size; i += 64) {
    const uint64_t c = ContinuationMask(p + i);
    if (c == 0) {  // 64 varints of one byte
      ends += 64;
      carry = 0;
      continue;
    }
    ends += 64 - PopCount(c);
    if (c == ~uint64_t{0}) return false;
    // A varint running over the block's start; then any 10 continuation bytes inside it (runs of
    // at least 4 first, which sound data of small deltas never has).
    if (carry + static_cast<uint64_t>(__builtin_ctzll(~c)) >= 10) return false;
    uint64_t run = c & (c >> 1);
    run &= run >> 2;
    if (run != 0 && (run & (run >> 4) & (c >> 8) & (c >> 9)) != 0) return false;
    carry = static_cast<uint64_t>(__builtin_clzll(~c));
  }
#endif
  for (; i < size; ++i) {
    if (static_cast<uint8_t>(p[i]) < 0x80) {
      ++ends;
      carry = 0;
    } else if (++carry >= 10) {
      return false;
    }
  }
  *count = ends;
  return true;
}

// The decoding kernels, on varints already checked by CountVarints or ReadVarint, so that each
// ends within 10 bytes where the bytes checked end.

inline const char* NextVarint(const char* p, uint64_t* varint) {
  uint64_t byte = static_cast<uint8_t>(p[0]);
  if (__builtin_expect(byte < 0x80, 1)) {
    *varint = byte;
    return p + 1;
  }
  uint64_t value = byte & 0x7F;
  byte = static_cast<uint8_t>(p[1]);
  if (__builtin_expect(byte < 0x80, 1)) {
    *varint = value | byte << 7;
    return p + 2;
  }
  value |= (byte & 0x7F) << 7;
  for (int i = 2;; ++i) {
    byte = static_cast<uint8_t>(p[i]);
    value |= (byte & 0x7F) << (7 * i);
    if (byte < 0x80) {
      *varint = value;
      return p + i + 1;
    }
  }
}

// A delta's low bits at the element width U: an integers delta is a sint32, only its low 32 bits
// count; a longs delta a sint64.
template <typename U, bool kLongs>
inline U Delta(uint64_t varint) {
  if (kLongs) return static_cast<U>((varint >> 1) ^ (0 - (varint & 1)));
  const uint32_t v = static_cast<uint32_t>(varint);
  return static_cast<U>((v >> 1) ^ (0u - (v & 1)));
}

// Bytewise sums modulo 256, without carries between the bytes.
inline uint64_t AddBytes(uint64_t a, uint64_t b) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
  return ((a & kLow7) + (b & kLow7)) ^ ((a ^ b) & ~kLow7);
}

// Eight deltas of one byte each, `word`, added in turn to `*value` and stored at `out`.
template <typename U, bool kLongs>
inline void AddEightSmallDeltas(uint64_t word, U* value, char* out) {
  if (sizeof(U) == 1) {
    // Bytes of 8-bit elements: the eight sums at once, by a prefix sum over the bytes.
    const uint64_t deltas =
        ((word >> 1) & 0x7F7F7F7F7F7F7F7F) ^ ((word & 0x0101010101010101) * 0xFF);
    uint64_t sums = AddBytes(deltas, deltas << 8);
    sums = AddBytes(sums, sums << 16);
    sums = AddBytes(sums, sums << 32);
    sums = AddBytes(sums, uint64_t{static_cast<uint8_t>(*value)} * 0x0101010101010101);
    std::memcpy(out, &sums, 8);
    *value = static_cast<U>(sums >> 56);
    return;
  }
  U v = *value;
  for (int j = 0; j < 8; ++j) {
    v = static_cast<U>(v + Delta<U, kLongs>((word >> (8 * j)) & 0xFF));
    std::memcpy(out + j * sizeof(U), &v, sizeof(U));
  }
  *value = v;
}

// Four deltas of two bytes each, `word`, added in turn to `*value` and stored at `out`.
template <typename U, bool kLongs>
inline void AddFourDeltas(uint64_t word, U* value, char* out) {
  const uint64_t lanes = (word & 0x007F007F007F007F) | ((word >> 1) & 0x3F803F803F803F80);
  U v = *value;
  for (int j = 0; j < 4; ++j) {
    v = static_cast<U>(v + Delta<U, kLongs>((lanes >> (16 * j)) & 0xFFFF));
    std::memcpy(out + j * sizeof(U), &v, sizeof(U));
  }
  *value = v;
}

// Adds `n` deltas from `p` (of a run ending at `end`) to `*value`, each sum stored at `out` in
// turn when kStore.
template <typename U, bool kLongs, bool kStore>
const char* AddDeltas(const char* p, const char* end, uint64_t n, U* value, char* out) {
  U v = *value;
  uint64_t i = 0;
  // While 8 bytes can be loaded inside the run: eight deltas of one byte (a page of small
  // steps, such as channel numbers) or four of two bytes (one of timestamps) are taken from one
  // load together; else one delta, from the same load when it takes one or two bytes.
  if (kStore) {
    while (i + 8 <= n && end - p >= 8) {
#if defined(__SSE2__)
      // 8-bit elements from deltas of one byte: sixteen at once, by a prefix sum over the bytes.
      if constexpr (sizeof(U) == 1) {
        // The sum carried from block to block is kept in every byte of a vector, so that the
        // blocks wait on one another for one addition only.
        __m128i carry = _mm_set1_epi8(static_cast<char>(v));
        uint64_t blocks = 0;
        for (; i + 16 <= n && end - p >= 16; ++blocks, p += 16, i += 16) {
          const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
          if (_mm_movemask_epi8(bytes) != 0) break;
          __m128i sums = _mm_xor_si128(
              _mm_and_si128(_mm_srli_epi16(bytes, 1), _mm_set1_epi8(0x7F)),
              _mm_sub_epi8(_mm_setzero_si128(), _mm_and_si128(bytes, _mm_set1_epi8(1))));
          sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 1));
          sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 2));
          sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 4));
          sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 8));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi8(sums, carry));
          // The block's total in every byte: its byte 15, spread.
          __m128i total = _mm_unpackhi_epi8(sums, sums);
          total = _mm_shufflehi_epi16(total, 0xFF);
          carry = _mm_add_epi8(carry, _mm_unpackhi_epi64(total, total));
        }
        v = static_cast<U>(_mm_cvtsi128_si32(carry));
        if (blocks > 0) continue;
      }
#endif
      uint64_t word;
      std::memcpy(&word, p, 8);
      const uint64_t continued = word & 0x8080808080808080;
      if (continued == 0) {
        AddEightSmallDeltas<U, kLongs>(word, &v, out + i * sizeof(U));
        p += 8;
        i += 8;
        continue;
      }
      if (continued == 0x0080008000800080) {
        AddFourDeltas<U, kLongs>(word, &v, out + i * sizeof(U));
        p += 8;
        i += 4;
        continue;
      }
      uint64_t varint;
      if ((word & 0x80) == 0) {
        varint = word & 0x7F;
        p += 1;
      } else if ((word & 0x8000) == 0) {
        varint = (word & 0x7F) | ((word >> 1) & 0x3F80);
        p += 2;
      } else {
        p = NextVarint(p, &varint);
      }
      v = static_cast<U>(v + Delta<U, kLongs>(varint));
      std::memcpy(out + i * sizeof(U), &v, sizeof(U));
      ++i;
    }
  }
  for (; i < n; ++i) {
    uint64_t varint;
    p = NextVarint(p, &varint);
    v = static_cast<U>(v + Delta<U, kLongs>(varint));
    if (kStore) std::memcpy(out + i * sizeof(U), &v, sizeof(U));
  }
  *value = v;
  return p;
}

}  // namespace

PageReader::PageReader() = default;
PageReader::~PageReader() = default;

void PageReader::Reset(base::TypeId type) {
  type_ = type;
  has_data_ = false;
  dataset_id_ = 0;
  seed_ = 0;
  elements_ = 0;
  run_count_ = 0;
  parsed_.reset();
}

bool PageReader::Read(const char* raw, size_t size, base::TypeId type) {
  return Scan(raw, size, type) || Parse(raw, size, type);
}

bool PageReader::Scan(const char* raw, size_t size, base::TypeId type) {
  Reset(type);
  // Records stay below 2^24 bytes; the parser takes no more than an int's worth.
  if (size > static_cast<size_t>(INT_MAX)) return false;
  return ScanEntry(raw, raw + size);
}

bool PageReader::Parse(const char* raw, size_t size, base::TypeId type) {
  Reset(type);
  parsed_ = std::make_unique<FileEntry>();
  if (size > static_cast<size_t>(INT_MAX) ||
      !parsed_->ParseFromArray(raw, static_cast<int>(size))) {
    return false;
  }
  has_data_ = parsed_->has_data();
  const Data& data = parsed_->data();
  dataset_id_ = data.dataset_id();
  seed_ = data.seed();
  elements_ = ElementsOf(data, type);
  return true;
}

// A FileEntry: every Data payload is read into the one Data, as the parser merges a message
// field given twice. Another payload of the oneof would replace the Data, and needs its own
// message checked: left to the parser.
bool PageReader::ScanEntry(const char* p, const char* end) {
  while (p < end) {
    uint32_t tag = 0;
    p = ReadTag(p, end, &tag);
    if (p == nullptr) return false;
    if (tag == kDataTag) {
      uint64_t length = 0;
      p = ReadLength(p, end, &length);
      if (p == nullptr || !ScanData(p, p + length)) return false;
      has_data_ = true;
      p += length;
    } else if (tag == kHeaderTag || tag == kIndexTag || tag == kEpilogueTag) {
      return false;
    } else {
      p = SkipUnknown(tag, p, end);
      if (p == nullptr) return false;
    }
  }
  return true;
}

// A Data message. Every element list is checked as the parser checks it, also those of fields
// the type does not decode from; those of the field it does are kept as runs.
bool PageReader::ScanData(const char* p, const char* end) {
  const Field field = FieldOf(type_);
  while (p < end) {
    uint32_t tag = 0;
    p = ReadTag(p, end, &tag);
    if (p == nullptr) return false;
    uint64_t value = 0;
    const char* start = p;
    switch (tag) {
      case kDatasetIdTag:
        p = ReadVarint(p, end, &value);
        dataset_id_ = static_cast<uint32_t>(value);
        break;
      case kSeedTag:
        p = ReadVarint(p, end, &value);
        seed_ = ZigZag64(value);
        break;
      case kIntegerTag:
      case kLongTag:
        p = ReadVarint(p, end, &value);
        if (p != nullptr && field == (tag == kIntegerTag ? Field::kIntegers : Field::kLongs) &&
            !AddRun(start, static_cast<uint64_t>(p - start), 1)) {
          return false;
        }
        break;
      case kIntegersTag:
      case kLongsTag: {
        p = ReadLength(p, end, &value);
        uint64_t count = 0;
        if (p == nullptr || !CountVarints(p, value, &count)) return false;
        if (count > 0 && field == (tag == kIntegersTag ? Field::kIntegers : Field::kLongs) &&
            !AddRun(p, value, count)) {
          return false;
        }
        p += value;
        break;
      }
      case kFloatTag:
      case kDoubleTag: {
        const uint64_t width = tag == kFloatTag ? 4 : 8;
        if (static_cast<uint64_t>(end - p) < width) return false;
        if (field == (tag == kFloatTag ? Field::kFloats : Field::kDoubles) &&
            !AddRun(p, width, 1)) {
          return false;
        }
        p += width;
        break;
      }
      case kFloatsTag:
      case kDoublesTag: {
        const uint64_t width = tag == kFloatsTag ? 4 : 8;
        p = ReadLength(p, end, &value);
        if (p == nullptr || value % width != 0) return false;
        if (value > 0 && field == (tag == kFloatsTag ? Field::kFloats : Field::kDoubles) &&
            !AddRun(p, value, value / width)) {
          return false;
        }
        p += value;
        break;
      }
      default:
        p = SkipUnknown(tag, p, end);
        break;
    }
    if (p == nullptr) return false;
  }
  return true;
}

bool PageReader::AddRun(const char* bytes, uint64_t size, uint64_t count) {
  if (run_count_ == kMaxRuns) return false;
  runs_[run_count_++] = Run{bytes, size, count};
  elements_ += count;
  return true;
}

uint64_t ElementsOf(const Data& data, base::TypeId type) {
  switch (FieldOf(type)) {
    case Field::kIntegers:
      return static_cast<uint64_t>(data.integers_size());
    case Field::kLongs:
      return static_cast<uint64_t>(data.longs_size());
    case Field::kFloats:
      return static_cast<uint64_t>(data.floats_size());
    case Field::kDoubles:
      return static_cast<uint64_t>(data.doubles_size());
    case Field::kNone:
      break;
  }
  return 0;
}

uint64_t PageBytes(base::TypeId type, uint64_t elements) {
  const uint64_t width = base::sizeof_type_id(type);
  switch (FieldOf(type)) {
    case Field::kIntegers:
    case Field::kLongs:
      return (elements + 1) * width;
    case Field::kFloats:
    case Field::kDoubles:
      return elements * width;
    case Field::kNone:
      break;
  }
  return 0;
}

uint64_t PageReader::decoded_size() const { return PageBytes(type_, elements_); }

void PageReader::Decode(uint64_t begin, uint64_t end, char* dest) const {
  if (begin >= end) return;
  if (parsed_ != nullptr) {
    DecodeParsed(begin, end, dest);
  } else {
    DecodeScanned(begin, end, dest);
  }
}

namespace {

// The deltas of a page's runs, taken in order.
template <typename U, bool kLongs>
class DeltaCursor {
 public:
  explicit DeltaCursor(const PageReader::Run* runs) : run_(runs) {}

  // Adds the next `n` deltas to `*value`, storing each sum at `out` in turn when kStore.
  template <bool kStore>
  void Add(uint64_t n, U* value, char* out) {
    while (n > 0) {
      if (left_ == 0) {
        p_ = run_->bytes;
        end_ = run_->bytes + run_->size;
        left_ = run_->count;
        ++run_;
      }
      const uint64_t k = std::min(n, left_);
      p_ = AddDeltas<U, kLongs, kStore>(p_, end_, k, value, out);
      if (kStore) out += k * sizeof(U);
      left_ -= k;
      n -= k;
    }
  }

 private:
  const PageReader::Run* run_;
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  uint64_t left_ = 0;
};

// Bytes [begin, end) of an integer page, element 0 being the seed's low bits and each next
// element the one before plus a delta, wrapping at the width of U. Whole elements are summed
// straight into `dest`; an element cut by `begin` or `end` goes through a copy.
// Out of line, one function per element type, so that the compiler weighs each type's loop on
// its own rather than all of them inlined into one switch.
template <typename U, bool kLongs>
__attribute__((noinline)) void DecodeIntegers(int64_t seed, const PageReader::Run* runs,
                                              uint64_t begin, uint64_t end, char* dest) {
  constexpr uint64_t kWidth = sizeof(U);
  DeltaCursor<U, kLongs> deltas(runs);
  U value = static_cast<U>(seed);
  uint64_t element = begin / kWidth;
  deltas.template Add<false>(element, &value, nullptr);
  uint64_t at = begin;  // next byte of the page to write; `value` is element `element`
  auto part = [&](uint64_t to) {
    char bytes[sizeof(U)];
    std::memcpy(bytes, &value, kWidth);
    std::memcpy(dest, bytes + (at - element * kWidth), to - at);
    dest += to - at;
    at = to;
  };
  if (at % kWidth != 0 || end - at < kWidth) {
    part(std::min(end, (element + 1) * kWidth));
    if (at == end) return;
    deltas.template Add<false>(1, &value, nullptr);
    ++element;
  }
  const uint64_t whole = (end - at) / kWidth;
  if (whole > 0) {
    std::memcpy(dest, &value, kWidth);
    deltas.template Add<true>(whole - 1, &value, dest + kWidth);
    dest += whole * kWidth;
    at += whole * kWidth;
    element += whole - 1;
    if (at == end) return;
    deltas.template Add<false>(1, &value, nullptr);
    ++element;
  }
  part(end);
}

// Bytes [begin, end) of the runs' bytes taken end to end: the values of a float page.
void CopyValues(const PageReader::Run* runs, size_t run_count, uint64_t begin, uint64_t end,
                char* dest) {
  uint64_t at = 0;  // page position of the run's first byte
  for (size_t r = 0; r < run_count && at < end; ++r) {
    const uint64_t from = std::max(begin, at);
    const uint64_t to = std::min(end, at + runs[r].size);
    if (from < to) {
      std::memcpy(dest, runs[r].bytes + (from - at), to - from);
      dest += to - from;
    }
    at += runs[r].size;
  }
}

}  // namespace

void PageReader::DecodeScanned(uint64_t begin, uint64_t end, char* dest) const {
  switch (type_) {
    case base::kInt8:
    case base::kUint8:
      DecodeIntegers<uint8_t, false>(seed_, runs_, begin, end, dest);
      break;
    case base::kInt16:
    case base::kUint16:
      DecodeIntegers<uint16_t, false>(seed_, runs_, begin, end, dest);
      break;
    case base::kInt32:
    case base::kUint32:
      DecodeIntegers<uint32_t, false>(seed_, runs_, begin, end, dest);
      break;
    case base::kInt64:
    case base::kUint64:
      DecodeIntegers<uint64_t, true>(seed_, runs_, begin, end, dest);
      break;
    case base::kSingle:
    case base::kDouble:
      CopyValues(runs_, run_count_, begin, end, dest);
      break;
    default:
      break;
  }
}

namespace {

// The parsed record's decoding: whole pages only.
template <typename U, typename D>
void UnpackIntegers(int64_t seed, const google::protobuf::RepeatedField<D>& deltas, char* out) {
  U v = static_cast<U>(seed);
  std::memcpy(out, &v, sizeof(U));
  const D* d = deltas.data();
  const int n = deltas.size();
  for (int i = 0; i < n; ++i) {
    v = static_cast<U>(v + static_cast<U>(d[i]));
    std::memcpy(out + (static_cast<size_t>(i) + 1) * sizeof(U), &v, sizeof(U));
  }
}

template <typename F>
void CopyValues(const google::protobuf::RepeatedField<F>& values, char* out) {
  if (values.empty()) return;
  std::memcpy(out, values.data(), values.size() * sizeof(F));
}

void Unpack(base::TypeId type, const Data& data, char* out) {
  switch (type) {
    case base::kInt8:
    case base::kUint8:
      UnpackIntegers<uint8_t>(data.seed(), data.integers(), out);
      break;
    case base::kInt16:
    case base::kUint16:
      UnpackIntegers<uint16_t>(data.seed(), data.integers(), out);
      break;
    case base::kInt32:
    case base::kUint32:
      UnpackIntegers<uint32_t>(data.seed(), data.integers(), out);
      break;
    case base::kInt64:
    case base::kUint64:
      UnpackIntegers<uint64_t>(data.seed(), data.longs(), out);
      break;
    case base::kSingle:
      CopyValues(data.floats(), out);
      break;
    case base::kDouble:
      CopyValues(data.doubles(), out);
      break;
    default:
      break;
  }
}

}  // namespace

// Records the parser reads are rare in a sound file, so a part of a page goes through a whole
// decoded page.
void PageReader::DecodeParsed(uint64_t begin, uint64_t end, char* dest) const {
  const uint64_t size = decoded_size();
  if (begin == 0 && end == size) {
    Unpack(type_, parsed_->data(), dest);
    return;
  }
  std::string whole(size, '\0');
  Unpack(type_, parsed_->data(), whole.data());
  std::memcpy(dest, whole.data() + begin, end - begin);
}

Status CheckPageRecord(const PageReader& reader, bool read_ok, size_t raw_size,
                       const PageContext& context, uint64_t* decoded_size) {
  const int64_t offset = context.offset;
  if (!read_ok) {
    return Status::InvalidFormat("Error parsing FileEntry at 0x{0:X} of size 0x{1:X}", offset,
                                 static_cast<uint64_t>(raw_size));
  }
  if (!reader.has_data()) return Status::InvalidFormat("FileEntry has no data at {0}", offset);
  if (reader.dataset_id() != context.dataset_id) {
    return Status::InvalidFormat(
        "FileEntry at offset {0} has invalid dataset_id {1} (expected {2})", offset,
        reader.dataset_id(), context.dataset_id);
  }
  if (!base::IsDatasetType(context.type)) {
    return Status::Make(Status::kInvalidArgument, "Unsupported datatype {0}",
                        base::TypeIdToString(context.type));
  }
  const uint64_t size = reader.decoded_size();
  // No page of a sound file is longer; refusing here also bounds what a damaged record with huge
  // counts can make a caller allocate.
  if (size > context.page_size) {
    return Status::InvalidFormat(
        "FileEntry at offset {0} decodes to {1} bytes, more than a page of {2}", offset, size,
        context.page_size);
  }
  // The page lookup and the copy rely on every page but the last being exactly one page long.
  if (context.whole && size != context.page_size) {
    return Status::InvalidFormat(
        "FileEntry at offset {0} decodes to {1} bytes, not a whole page of {2}", offset, size,
        context.page_size);
  }
  if (context.end > size) {
    return Status::InvalidFormat(
        "FileEntry at offset {0} decodes to {1} bytes, short of the {2} bytes wanted", offset, size,
        context.end);
  }
  *decoded_size = size;
  return Status();
}

namespace {

inline size_t VarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

inline char* PutVarint(char* p, uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<char>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<char>(v);
  return p;
}

// Writes the varint of `v` so that it ends right before `end`; returns where it starts.
inline char* PutVarintBefore(char* end, uint64_t v) {
  char* start = end - VarintSize(v);
  PutVarint(start, v);
  return start;
}

inline uint64_t ZigZag(int64_t v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
inline uint32_t ZigZag(int32_t v) {
  return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31);
}

template <typename T>
T Load(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// 8- and 16-bit types: the elements are widened (sign- or zero-extended by T) and subtracted as
// 32-bit numbers, so a difference keeps its full value (-255 to 255 for the 8-bit types).
template <typename T>
char* PutNarrowDeltas(const char* page, size_t n, char* out) {
  int32_t prev = Load<T>(page);
  for (size_t i = 1; i < n; ++i) {
    const int32_t cur = Load<T>(page + i * sizeof(T));
    out = PutVarint(out, ZigZag(static_cast<int32_t>(cur - prev)));
    prev = cur;
  }
  return out;
}

// 32- and 64-bit types: two's-complement differences that wrap at the element width, taken as
// signed. U is the unsigned type of the width, S the signed type of the delta field.
template <typename U, typename S>
char* PutWideDeltas(const char* page, size_t n, char* out) {
  U prev = Load<U>(page);
  for (size_t i = 1; i < n; ++i) {
    const U cur = Load<U>(page + i * sizeof(U));
    out = PutVarint(out, ZigZag(static_cast<S>(static_cast<U>(cur - prev))));
    prev = cur;
  }
  return out;
}

}  // namespace

// The deltas or values are written first, after room for the heads of the record, whose lengths
// they decide; the heads are then written backwards in front of them. One pass over the page,
// and no message built.
base::Slice CodePage(const char* page, size_t bytes, uint32_t dataset_id, base::TypeId type,
                     std::string* buffer) {
  // The heads: FileEntry's data tag and length, then Data's dataset_id, seed, and list tag and
  // length, each tag 1 byte and each varint at most 10.
  constexpr size_t kHeads = 48;
  const size_t width = base::sizeof_type_id(type);
  const size_t n = width == 0 ? 0 : bytes / width;
  const Field field = FieldOf(type);
  // Every varint of a sint32 takes at most 5 bytes, of a sint64 at most 10.
  const size_t most = field == Field::kIntegers ? 5 * n
                      : field == Field::kLongs  ? 10 * n
                                                : width * n;
  if (buffer->size() < kHeads + most) buffer->resize(kHeads + most);
  char* const body = &(*buffer)[kHeads];
  char* end = body;
  int64_t seed = 0;
  if (n > 0) {
    switch (type) {
      case base::kInt8:
        seed = Load<int8_t>(page);
        end = PutNarrowDeltas<int8_t>(page, n, body);
        break;
      case base::kUint8:
        seed = Load<uint8_t>(page);
        end = PutNarrowDeltas<uint8_t>(page, n, body);
        break;
      case base::kInt16:
        seed = Load<int16_t>(page);
        end = PutNarrowDeltas<int16_t>(page, n, body);
        break;
      case base::kUint16:
        seed = Load<uint16_t>(page);
        end = PutNarrowDeltas<uint16_t>(page, n, body);
        break;
      case base::kInt32:
        seed = Load<int32_t>(page);
        end = PutWideDeltas<uint32_t, int32_t>(page, n, body);
        break;
      case base::kUint32:
        seed = Load<uint32_t>(page);
        end = PutWideDeltas<uint32_t, int32_t>(page, n, body);
        break;
      case base::kInt64:
      case base::kUint64:
        // An unsigned seed above 2^63 - 1 is stored as its bit pattern taken as signed.
        seed = Load<int64_t>(page);
        end = PutWideDeltas<uint64_t, int64_t>(page, n, body);
        break;
      case base::kSingle:
      case base::kDouble:
        // Float values travel bit for bit: a byte copy keeps -0.0 and every NaN payload.
        std::memcpy(body, page, n * width);
        end = body + n * width;
        break;
      default:
        break;
    }
  }
  // Fields in number order, each only when it is not empty or zero, as protobuf writes them.
  const uint64_t list = static_cast<uint64_t>(end - body);
  char* head = body;
  if (list > 0) {
    head = PutVarintBefore(head, list);
    const uint32_t tags[] = {0, kIntegersTag, kLongsTag, kFloatsTag, kDoublesTag};
    *--head = static_cast<char>(tags[static_cast<int>(field)]);
  }
  if (seed != 0) {
    head = PutVarintBefore(head, ZigZag(seed));
    *--head = static_cast<char>(kSeedTag);
  }
  if (dataset_id != 0) {
    head = PutVarintBefore(head, dataset_id);
    *--head = static_cast<char>(kDatasetIdTag);
  }
  head = PutVarintBefore(head, static_cast<uint64_t>(end - head));
  *--head = static_cast<char>(kDataTag);
  return base::Slice(head, static_cast<size_t>(end - head));
}

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove

// Block framing of the ruzur log: records cut into fragments that never cross a 16384-byte
// block end, each fragment a 2-byte little-endian header followed by its payload.
#ifndef BRINDLECOVE_LIB_R4_BACKEND_RUZUR_LOG_FORMAT_H_
#define BRINDLECOVE_LIB_R4_BACKEND_RUZUR_LOG_FORMAT_H_

#include <cstdint>

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

constexpr int kBlockSize = 16384;
constexpr int kBlockMask = kBlockSize - 1;
constexpr int kHeaderSize = 2;

// Header bits: first and last fragment of a record, and the payload length.
constexpr uint16_t kFirstFragment = 0x8000;
constexpr uint16_t kLastFragment = 0x4000;
constexpr uint16_t kLengthMask = 0x3FFF;

// The writer never fills a fragment beyond one block less its header, although the length
// field could say one byte more.
constexpr int kMaxFragmentPayload = kBlockSize - kHeaderSize;

// Largest record, and the bound that the messages about oversized records name.
constexpr uint64_t kMaxRecordSize = 0xFFFFFF;
constexpr uint64_t kRecordSizeBound = kMaxRecordSize + 1;

static_assert(kMaxFragmentPayload == 16382, "a fragment fills at most a block less its header");
static_assert(kLengthMask == kBlockMask, "the length field spans exactly one block");
static_assert(kRecordSizeBound == 16777216, "records stay below 2^24 bytes");

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_R4_BACKEND_RUZUR_LOG_FORMAT_H_

/*
 * Builds, copies, moves and reads the single heap block behind a failed Status. The constructor
 * writes the header and the message. Every later reader recovers the message size from the header
 * alone, since the block keeps no other record of it.
 */
#include "lib/base/status.h"

#include <algorithm>
#include <cstring>

namespace brindlecove {

namespace {

// The code byte and the 32-bit length in front of the message.
constexpr size_t kHeadSize = 5;

// The length field holds 32 bits; a longer text keeps its head rather than wrapping.
uint32_t StoredLength(size_t len) {
  return static_cast<uint32_t>(std::min<size_t>(len, UINT32_MAX));
}

}  // namespace

// The clamped length is widened before the header is added, so UINT32_MAX gives UINT32_MAX + 5
// instead of wrapping to 4.
size_t Status::BlockSize(size_t length) { return size_t{StoredLength(length)} + kHeadSize; }

Status::Status(Code code, const char* msg, size_t len) {
  const uint32_t n = StoredLength(len);
  state_ = new char[BlockSize(len)];
  state_[0] = static_cast<char>(code);
  // Big-endian: a length of 300 is stored as the bytes 00 00 01 2C.
  state_[1] = static_cast<char>(n >> 24);
  state_[2] = static_cast<char>(n >> 16);
  state_[3] = static_cast<char>(n >> 8);
  state_[4] = static_cast<char>(n);
  if (n) std::memcpy(state_ + kHeadSize, msg, n);
}

uint32_t Status::Length(const char* state) {
  // Read as unsigned char so that bytes of 0x80 and above do not sign-extend into the higher bits.
  const auto* b = reinterpret_cast<const unsigned char*>(state);
  return (uint32_t{b[1]} << 24) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 8) | b[4];
}

Status::Status(const Status& other) {
  if (other.state_) {
    const size_t size = BlockSize(Length(other.state_));
    state_ = new char[size];
    std::memcpy(state_, other.state_, size);
  }
}

Status& Status::operator=(const Status& other) {
  if (this != &other) {
    // Copy, then swap: the old block is freed when copy goes out of scope.
    Status copy(other);
    std::swap(state_, copy.state_);
  }
  return *this;
}

Status& Status::operator=(Status&& other) noexcept {
  if (this != &other) {
    delete[] state_;
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}

std::string Status::message() const {
  if (!state_) return std::string();
  return std::string(state_ + kHeadSize, Length(state_));
}

Status Status::Formatted(Code code, fmt::string_view format, fmt::format_args args) {
  const std::string text = fmt::vformat(format, args);
  return Status(code, text.data(), text.size());
}

}  // namespace brindlecove

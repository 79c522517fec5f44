// A Status is the result of every fallible operation of the storage library: null for success,
// otherwise one heap block of [code byte][length, 32-bit big-endian][message bytes].
#ifndef BRINDLECOVE_LIB_BASE_STATUS_H_
#define BRINDLECOVE_LIB_BASE_STATUS_H_

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace brindlecove {

class [[nodiscard]] Status {
 public:
  enum Code : uint32_t {
    kInvalidArgument = 2,
    kNotFound = 5,
    kAlreadyExists = 6,
    kNotSupported = 8,
    kInvalidState = 9,
    kIoError = 11,
    kInvalidFormat = 12,
  };

  // Success.
  Status() noexcept = default;
  // A failure holding `len` bytes at `msg` (zero bytes included).
  Status(Code code, const char* msg, size_t len);
  Status(Code code, const std::string& msg) : Status(code, msg.data(), msg.size()) {}

  Status(const Status& other);
  Status& operator=(const Status& other);
  Status(Status&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  Status& operator=(Status&& other) noexcept;
  ~Status() { delete[] state_; }

  // Formats `format` with {fmt} (numbered placeholders) into a failure with code kIoError.
  template <typename... Args>
  static Status IoError(fmt::string_view format, const Args&... args) {
    return Formatted(kIoError, format, fmt::make_format_args(args...));
  }
  // As IoError, with code kInvalidFormat.
  template <typename... Args>
  static Status InvalidFormat(fmt::string_view format, const Args&... args) {
    return Formatted(kInvalidFormat, format, fmt::make_format_args(args...));
  }
  // A failure with any code from a {fmt} format string.
  template <typename... Args>
  static Status Make(Code code, fmt::string_view format, const Args&... args) {
    return Formatted(code, format, fmt::make_format_args(args...));
  }

  bool ok() const { return state_ == nullptr; }
  // The message of a failure; empty for success.
  std::string message() const;
  // The code of a failure; 0 for success. Only tests look at it.
  uint8_t code() const { return state_ ? static_cast<uint8_t>(state_[0]) : 0; }
  // Bytes of the block holding a message of `length` bytes; a message longer than the 32-bit
  // length field can say is cut to what it says.
  static size_t BlockSize(size_t length);

 private:
  static Status Formatted(Code code, fmt::string_view format, fmt::format_args args);
  static uint32_t Length(const char* state);

  char* state_ = nullptr;
};

}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_BASE_STATUS_H_

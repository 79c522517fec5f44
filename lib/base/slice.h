// A pointer and a length of bytes owned elsewhere; the owner must outlive the slice.
#ifndef BRINDLECOVE_LIB_BASE_SLICE_H_
#define BRINDLECOVE_LIB_BASE_SLICE_H_

#include <cstddef>
#include <string>

namespace brindlecove {
namespace base {

class Slice {
 public:
  Slice() = default;
  Slice(const char* data, size_t size) : data_(data), size_(size) {}
  Slice(const std::string& s) : data_(s.data()), size_(s.size()) {}  // NOLINT: implicit view

  const char* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  const char* data_ = "";
  size_t size_ = 0;
};

}  // namespace base
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_BASE_SLICE_H_

#include "lib/base/path.h"

#include <cstddef>
#include <utility>

namespace brindlecove {
namespace path {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Not isalpha: the locale must not turn bytes of multi-byte characters into letters.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Index of the last byte that is not a separator; index 0 is never examined, so 0 comes back
// for a one-byte text and for one whose bytes after the first are all separators.
size_t LastNonSeparator(const std::string& s) {
  size_t e = s.size() - 1;
  while (e > 0 && IsSeparator(s[e])) --e;
  return e;
}

const char kDeviceRoot[] = "\\\\.\\";
const char kNetworkRoot[] = "\\\\";

bool IsDriveRoot(const std::string& root) {
  return root.size() == 2 && IsLetter(root[0]) && root[1] == ':';
}

}  // namespace

std::string GetRoot(const std::string& s) {
  const size_t n = s.size();
  if (n >= 4 && s.compare(0, 4, kDeviceRoot) == 0) return kDeviceRoot;
  if (n >= 2 && s[0] == '\\' && s[1] == '\\') return kNetworkRoot;
  if (n >= 3 && IsLetter(s[0]) && s[1] == ':' && IsSeparator(s[2])) return s.substr(0, 2);
  if (n >= 1 && s[0] == '/') return "/";
  if (n >= 4 && IsLetter(s[0])) {
    // A scheme needs at least one byte after its separator, hence i <= n - 3.
    for (size_t i = 1; i + 3 <= n; ++i) {
      if (s[i] == ':') {
        if (IsSeparator(s[i + 1])) return s.substr(0, i + 1);
        break;
      }
      if (!IsLetter(s[i])) break;
    }
  }
  return std::string();
}

std::string GetExtension(const std::string& s) {
  if (s.size() < 2) return std::string();
  const size_t e = LastNonSeparator(s);
  for (size_t j = e; j > 0; --j) {
    if (s[j] == '.') {
      if (IsSeparator(s[j - 1])) return std::string();
      return s.substr(j, e - j + 1);
    }
    if (IsSeparator(s[j])) return std::string();
  }
  return std::string();
}

PathComponents Parse(const std::string& s) {
  PathComponents pc;
  pc.root = GetRoot(s);
  pc.extension = GetExtension(s);
  if (s.empty()) return pc;
  const size_t end = LastNonSeparator(s) + 1 - pc.extension.size();
  if (end <= pc.root.size()) return pc;
  size_t start = pc.root.size();
  for (size_t i = start; i < end; ++i) {
    if (IsSeparator(s[i])) {
      if (i > start) pc.dirs.push_back(s.substr(start, i - start));
      start = i + 1;
    } else if (i == end - 1) {
      pc.name = s.substr(start, end - start);
    }
  }
  return pc;
}

std::string PathComponents::ToString() const {
  std::string text;
  size_t next_dir = 0;
  const bool has_dir = !dirs.empty();
  if (root == "/") {
    text = "/";
    if (has_dir) text += dirs[next_dir++];
  } else if (IsDriveRoot(root)) {
    text = root;
    if (has_dir) text += "/" + dirs[next_dir++];
  } else if (root == kNetworkRoot) {
    text = root;
    if (has_dir) text += dirs[next_dir++];
  } else if (root == kDeviceRoot) {
    // A device root alone names nothing, so it is not printed without a directory.
    if (has_dir) text = root + dirs[next_dir++];
  } else if (root.size() >= 3) {
    text = root + "/";
    if (has_dir) text += "/" + dirs[next_dir++];
  } else {
    if (has_dir) text = dirs[next_dir++];
  }
  for (; next_dir < dirs.size(); ++next_dir) text += "/" + dirs[next_dir];
  if (!name.empty() || !extension.empty()) {
    if (!text.empty() && text.back() != '/') text += '/';
    text += name;
    text += extension;
  }
  return text;
}

std::string Join(const std::string& a, const std::string& b) {
  PathComponents pa = Parse(a);
  PathComponents pb = Parse(b);
  if (!pa.name.empty() || !pa.extension.empty()) pa.dirs.push_back(pa.name + pa.extension);
  // b is always relative to a: its root "/" is dropped, any longer root becomes a component.
  if (pb.root.size() >= 2) pa.dirs.push_back(pb.root);
  for (std::string& dir : pb.dirs) {
    if (!dir.empty()) pa.dirs.push_back(std::move(dir));
  }
  pa.name = std::move(pb.name);
  pa.extension = std::move(pb.extension);
  return pa.ToString();
}

}  // namespace path
}  // namespace brindlecove

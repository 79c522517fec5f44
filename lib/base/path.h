// Path texts split into root, directories, name and extension, and printed back with "/".
// Works on the text alone: the file system is never asked, bytes are bytes, both '/' and '\'
// separate, and "." and ".." stay ordinary components. All functions are pure and thread-safe.
#ifndef BRINDLECOVE_LIB_BASE_PATH_H_
#define BRINDLECOVE_LIB_BASE_PATH_H_

#include <string>
#include <vector>

namespace brindlecove {
namespace path {

struct PathComponents {
  std::string root;               // as GetRoot gives it; empty for a relative path
  std::vector<std::string> dirs;  // components before the last one; Parse adds no empty one
  std::string name;               // last component without its extension
  std::string extension;          // as GetExtension gives it, dot included

  // Prints the components separated by "/"; see Join for the normal form this yields.
  std::string ToString() const;
};

// The root prefix: "\\.\" (device), "\\" (network), "D:" (drive followed by a separator),
// "/" (however many separators follow), "mem:" (letters and a colon followed by a separator
// and at least one more byte), or empty.
std::string GetRoot(const std::string& path);

// The extension of the last component, from its last dot to its end (trailing separators
// excluded), dot included; empty when that component has no dot past its first byte.
std::string GetExtension(const std::string& path);

PathComponents Parse(const std::string& path);

// `b` taken relative to `a`: the root of `b` other than "/" becomes a component, and "/"
// is dropped. Join("/", name) is the normal form of a dataset name: "/x" for x, /x, x/, //x.
std::string Join(const std::string& a, const std::string& b);

}  // namespace path
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_BASE_PATH_H_

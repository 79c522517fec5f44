// How a container is to be opened. Copied by value into every vault.
#ifndef BRINDLECOVE_LIB_R4_OPTIONS_H_
#define BRINDLECOVE_LIB_R4_OPTIONS_H_

#include <cstdint>
#include <string>

namespace brindlecove {
namespace r4 {

struct OpenOptions {
  // Opening fails with kAlreadyExists when the file exists already.
  bool error_if_exists = false;
  // Make a new container; refused together with read_only.
  bool create = false;
  // Open an existing container for reading.
  bool read_only = true;
  // A read-only vault is wrapped for parallel reads only when this is above 1; it does not set
  // the number of instances.
  uint64_t parallelism = 4;
  // Backend name: empty or "ruzur".
  std::string format;
  // Backend hint words. The ruzur reader skips its scan of unindexed records when this begins
  // with "full".
  std::string flags;
};

}  // namespace r4
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_R4_OPTIONS_H_

// Opening a photon container: the one entry through which every caller gets a Vault.
#ifndef BRINDLECOVE_LIB_R4_OPEN_H_
#define BRINDLECOVE_LIB_R4_OPEN_H_

#include <memory>
#include <string>

#include "lib/base/status.h"
#include "lib/r4/options.h"
#include "lib/r4/vault.h"

namespace brindlecove {
namespace r4 {

// Opens the container at `path` as `options` ask: an existing file for reading (the default),
// or, with `create` set and `read_only` clear, a new file for writing. On success `*out` receives
// the vault, which the caller owns; on failure `*out` is left as it was and nothing stays open.
// Any thread may call. Creating is exclusive: of several callers, threads or processes, that
// create one path at once, exactly one gets the file; the others fail as if it had been there.
//
// Failures found before the backend is asked keep their own codes: 2 "cannot create in
// read-only mode", 6 "Already exists '{path}'" (with error_if_exists, also when another caller
// created the file meanwhile), 5 "No such file '{path}'" (reading a missing file), 8
// "Unsupported file format" (a format other than empty or "ruzur"). With the default, empty
// `format`, every other failure of the backend becomes code 8 "Unsupported file format": a
// file that is not a container or that the reader refuses, creating over an existing file
// (the backend's 6 "WritableFile cannot change existing file"), a file that cannot be created.
// Only with `format` = "ruzur" does the backend's own code and message reach the caller.
Status Open(const std::string& path, const OpenOptions& options, Vault** out);

// As above; on success the vault that `*out` held before, if any, is deleted after the
// replacement. On failure `*out` keeps what it held.
Status Open(const std::string& path, const OpenOptions& options, std::unique_ptr<Vault>* out);

namespace internal_ {

// Tests the mode against the file's existence and opens the backend that `options.format` names,
// without any wrapping. The result is owned by the caller.
Status OpenImpl(const std::string& path, const OpenOptions& options, Vault** out);

}  // namespace internal_
}  // namespace r4
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_R4_OPEN_H_

// The Vault that creates a new ruzur file. Made by r4::Open with `create` set and `read_only`
// clear on a path that does not exist: the file is created exclusively, so that of two callers
// creating one path at once one gets it and the other code 6. Usable from one thread at a time.
//
// Declare every dataset with CreateDataset first: the header record, which lists them all, is
// written at the first Append (or at Close), and no dataset can be added after it. Then Append
// entries and set attributes in any order, and finish with Close. Destroying an unclosed writer
// finishes the file too, but only Close reports how that went. A call refused for what it asks
// (code 2, 6 or 8) changes nothing, and the writer goes on.
//
// Once a write to the file has failed (a full disk, say), or Close has failed, CreateDataset,
// Append, set_attribute and Close return that failure and write nothing more: the file ends where
// the failed write left it, and readers take it for a file cut there.
//
// What a file cut by a crash or a failed write keeps: every page (16384 bytes of a dataset) whose
// record reached the file whole, unless it is the last record and ends in zeros (readers cannot
// tell it from one cut and zero-filled). Not the last partial page of each dataset, which only
// Close writes, nor what the stdio stream still held (a few KiB; in a file that small, the header,
// and with it everything). Attributes are kept as of the last index record in the file: a local
// index follows the page that takes the file past each multiple of 8 MiB, and Close writes the
// global one, so the attributes of a file that never reached 8 MiB and was not closed are lost.
// Close does not force the data to disk: it closes the stream as stdio does, so a power loss
// soon after may still cut the file or leave zeros at its end, which readers take for a cut.
#ifndef BRINDLECOVE_LIB_R4_BACKEND_RUZUR_RUZUR_VAULT_WRITER_H_
#define BRINDLECOVE_LIB_R4_BACKEND_RUZUR_RUZUR_VAULT_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "brindlecove/lib/r4/backend/ruzur/ruzur.pb.h"
#include "lib/base/status.h"
#include "lib/r4/backend/ruzur/log_appender.h"
#include "lib/r4/backend/ruzur/ruzur_format.h"
#include "lib/r4/backend/ruzur/vault_encoder.h"
#include "lib/r4/options.h"
#include "lib/r4/vault.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

class RuzurVaultWriter : public Vault {
 public:
  // Most bytes of key and value together that one attribute may hold.
  static constexpr size_t kMaxAttributeSize = 8388608;

  // Writes nothing; Init creates the file. `index_step` (at least 1) is the spacing of local
  // indexes in blocks, stored in the header; only seed and test programs pass another one, to
  // get files with several local indexes that stay small.
  RuzurVaultWriter(const std::string& path, const OpenOptions& options,
                   uint32_t index_step = kIndexStep);
  // Closes the file as Close does, dropping the status.
  ~RuzurVaultWriter() override;

  // Creates the file at path_, which must not exist (code 6), empty. Call once, right after
  // construction; on failure the writer has no file and writes nothing, ever.
  Status Init();

  // Declares a dataset under the normal form of info.name ("/" joined with it: "x", "/x" and
  // "x/" name "/x", the empty name "/"). Only the type, rank and sizes[1..rank-1] are used.
  // Refused with code 2: a rank other than 1 to 3, a type other than 0 to 9, a name that is not
  // valid UTF-8, entries of 0 bytes (a size of 0) or of more bytes than 64 bits count, and a
  // dataset that would take the header, which holds the names and shapes of all datasets, past
  // one record of the block log (16777215 bytes). Refused with code 6 when the normal name is
  // declared already (the message is that name), and with code 8 once the header has been
  // written.
  Status CreateDataset(const DatasetInfo& info) override;
  // Appends `count` entries from `data` to the dataset that FindDataset gives for `name`; `data`
  // must hold count times the entry bytes of the dataset as raw little-endian values. Refused with
  // code 2 before anything is written: a name not declared, a count whose bytes do not fit 64
  // bits, and null data with a count above 0 (a count of 0 may come with null). Refused with code
  // 9 once the writer is closed. When a write fails sizes[0] is not increased, although the chunks
  // before the failing one may stay written. Safe to call from a task of a parallel algorithm that
  // holds a lock around it.
  Status Append(const std::string& name, size_t count, const void* data) override;
  // Sets a string attribute (at most 8388608 bytes of key and value together, valid UTF-8); a
  // later call with the same key replaces the value. The key RuzurVault::kGlobalIndexAttribute
  // ("Rk7wPq2XvB9mTz4LcN8dYh3GsJe"), which marks the global index, is reserved (code 2). Refused
  // once the writer is closed.
  Status set_attribute(const std::string& key, const std::string& value) override;
  // The last value set for `key`.
  Status attribute(const std::string& key, std::string* value) override;
  // Writes the last partial pages, the global index and the epilogue, and closes the file. The
  // writer is closed and the file released afterwards even when this fails (the file then
  // lacks its end, and readers fall back on its local indexes); a further Close does nothing
  // and returns what the first returned.
  Status Close() override;

 private:
  // Whether a write to the file has failed.
  bool failed() const { return appender_ && !appender_->status().ok(); }
  // What every writing call returns once the writer has failed: the first failed write, or else
  // the failure of Close. OK while there is none.
  Status failure() const;
  // The steps of Close before the file is closed.
  Status Finish();
  // Appends the header record and starts every encoder, once.
  Status EnsureHeaderWritten();
  // Indexes the Data record that `dataset_id`'s encoder appended between the two measurements,
  // if any, and writes the local index when that record carried the file past a multiple of
  // the index step in blocks.
  Status FlushIndex(uint32_t dataset_id, int64_t bytes_before, int64_t blocks_before,
                    int64_t bytes_after, int64_t blocks_after);
  // Readers that fall back on local indexes expect an Index record among the first two records
  // that begin in every index block (multiple of the index step) the file has passed. A record
  // that spans such a block itself (a header or a local index with very large contents) leaves
  // none there, so an empty Index record follows it; `blocks_before` is the block count before
  // that record.
  Status MarkIndexBlocks(int64_t blocks_before);
  // Closes the encoder, which writes its last partial page, and indexes that page, if any.
  Status CloseEncoder(uint32_t dataset_id, VaultEncoder* encoder);

  const uint32_t index_step_;
  FileEntry header_entry_;
  // Serialized bytes of header_entry_'s Header, kept up to date so that a declaration costs no
  // walk over the others.
  size_t header_bytes_ = 0;
  bool header_written_ = false;
  FileEntry local_index_;
  std::unique_ptr<LogAppender> appender_;
  struct Stream {
    uint32_t dataset_id;  // position of the dataset in the header's toc
    std::unique_ptr<VaultEncoder> encoder;
  };
  // Keyed by the normalised dataset name, like datasets_; destroyed before the appender, since
  // an encoder still open writes its rest on destruction.
  std::map<std::string, Stream> streams_;
  FileEntry global_index_;
  Status close_status_;  // what the first Close returned
};

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_R4_BACKEND_RUZUR_RUZUR_VAULT_WRITER_H_

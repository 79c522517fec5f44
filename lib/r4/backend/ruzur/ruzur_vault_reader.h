// The read-only vault over an existing ruzur file.
#ifndef BRINDLECOVE_LIB_R4_BACKEND_RUZUR_RUZUR_VAULT_READER_H_
#define BRINDLECOVE_LIB_R4_BACKEND_RUZUR_RUZUR_VAULT_READER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/status.h"
#include "lib/r4/backend/ruzur/log_reader.h"
#include "lib/r4/backend/ruzur/vault_decoder.h"
#include "lib/r4/options.h"
#include "lib/r4/vault.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

class FileEntry;
class Index_DataInfo;

// Opens the file in Init: validates the header, then finds every dataset's pages through the
// global index or, when that cannot be used (a file never closed, cut or damaged at its end),
// through the local indexes and a scan of the records that no local index lists. Files whose
// header the reader cannot serve safely are refused with code 12.
//
// Without the global index, the file is read as if cut where the run of zeros that ends it
// begins (a crash may leave a file's end zeroed): a record that reaches into those zeros is not
// served, nor one that ends the file with a zero byte, which cannot be told from it. A page that
// the scan finds and that cannot decode in its place ends its dataset there, as a cut would.
//
// attribute_keys_ lists the attributes of each index record taken by key, the records in file
// order, so that one file lists the same way every time.
//
// CreateDataset, Append and set_attribute answer with the Vault defaults (code 8). Close only
// marks the vault closed: Read and attribute go on working until destruction.
//
// Read and attribute may be called on several threads at once: every dataset's decoder shares
// the one file position, so each call holds the reader's lock and they run one after another.
class RuzurVaultReader : public Vault {
 public:
  // Opens nothing; Init must follow.
  RuzurVaultReader(const std::string& path, const OpenOptions& options);
  ~RuzurVaultReader() override;

  // Opens and indexes the file; called once. On failure the object is only fit for deletion.
  Status Init();

  // `name` is looked up by FindDataset, so "x" and "/x" read the same dataset; a failure names
  // its normal form.
  // `out` must hold count entries; it is written only once the range checks have passed.
  Status Read(const std::string& name, size_t offset, size_t count, void* out) override;
  // Looks `key` up exactly as given.
  Status attribute(const std::string& key, std::string* value) override;

 protected:
  // The steps of Init. Protected so that a test can run the global-index attempt by itself:
  // Init drops its failures and falls back on the local indexes.
  Status ReadEntry(FileEntry* entry);
  Status InitDatasets(uint64_t* index_step);
  Status InitIndex(uint64_t index_step);
  Status InitIndexGlobal();
  Status InitIndexScatter(uint64_t index_step);
  // Refuses page lists that claim more data than the file could hold.
  Status CheckPageCount() const;
  Status ProcessIndexEntry(const FileEntry& entry);
  // Refuses a page listed under a dataset_id the header does not name, or beyond the file.
  Status CheckListedPage(const Index_DataInfo& info) const;
  // Forgets every page offset and attribute found so far.
  void ClearIndex();

 private:
  // Declared first so that it goes last: the decoders use it.
  std::unique_ptr<LogReader> log_reader_;
  std::map<std::string, std::unique_ptr<VaultDecoder>> decoders_;
  std::map<std::string, std::string> attributes_;
  // Slot i holds the decoder of dataset_id i, owned by decoders_.
  std::vector<VaultDecoder*> by_id_;
  // Where the record after the header begins.
  int64_t header_end_ = 0;
  // Decoded bytes per page, the same for every dataset.
  uint64_t page_size_ = 0;
  // Where a sound epilogue says the global index begins; -1 when none was read.
  int64_t global_index_offset_ = -1;
  // Held by each call after Init.
  std::mutex mutex_;
};

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_R4_BACKEND_RUZUR_RUZUR_VAULT_READER_H_

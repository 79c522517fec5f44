/*
 * Serves reads of a read-only vault through several vaults opened on the same file, so that the
 * segments of one request can be read at once. The constructor takes ownership of the first vault.
 * Init must follow; it opens the others and copies the first vault's dataset table and attribute
 * list. Read cuts a request into segments with PagesIOPlan and hands segment k to instance k
 * modulo the count, one call per instance at a time.
 */
#include "lib/r4/vault_rope.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "lib/r4/open.h"
#include "lib/r4/pages_io_plan.h"

namespace brindlecove {
namespace r4 {

VaultROPE::VaultROPE(Vault* first, size_t n)
    : Vault(first->path_, first->format_, first->options_),
      instances_(std::min(std::max<size_t>(n, 1), kMaxInstances)) {
  instances_[0].reset(first);
}

VaultROPE::~VaultROPE() {
  for (auto& instance : instances_) instance.reset();
}

Status VaultROPE::Init() {
  OpenOptions options = options_;
  // Naming the first vault's format keeps every instance on the same backend, and OpenImpl never
  // wraps what it opens.
  options.format = format_;
  for (size_t i = 1; i < instances_.size(); ++i) {
    Vault* vault = nullptr;
    Status s = internal_::OpenImpl(path_, options, &vault);
    if (!s.ok()) {
      // Releasing the first vault hands it back to the caller, who still holds the pointer; the
      // instances opened so far are deleted with the rope.
      instances_[0].release();
      return s;
    }
    instances_[i].reset(vault);
  }
  datasets_ = instances_[0]->datasets_;
  attribute_keys_ = instances_[0]->attribute_keys_;
  return Status();
}

Status VaultROPE::Read(const std::string& name, size_t offset, size_t count, void* out) {
  Vault* first = instances_[0].get();
  if (!first) return Status(Status::kInvalidState, "No vault to read from");
  const size_t n = instances_.size();
  if (n == 1) return first->Read(name, offset, count, out);

  // As the instances resolve it; they are given the key it reaches.
  const auto it = first->FindDataset(name);
  if (it == first->datasets_.end()) return NoSuchDataset(name);
  const std::string key = it->first;
  const DatasetInfo info = it->second;
  if (!info.valid()) return NoSuchDataset(name);
  uint64_t entry_bytes = 0;
  // Without a size an entry gives no segment size; such a dataset is not readable this way.
  if (!info.EntryBytes(&entry_bytes) || entry_bytes == 0) return NoSuchDataset(name);
  // At least one entry per segment, even when a single entry is larger than kSegmentBytes.
  const uint64_t segment = std::max<uint64_t>(kSegmentBytes / entry_bytes, 1);

  const internal::PagesIOPlan plan(info.sizes[0], segment, offset, count);
  if (!plan.valid) return Status(Status::kInvalidArgument, "Bad Read request");
  const uint64_t segments = plan.parts();
  // One segment or none, including a count of 0, is a plain read on the first instance.
  if (segments <= 1) return first->Read(name, offset, count, out);

  std::vector<Status> statuses(segments);
  std::vector<std::mutex> mutexes(n);
  char* dest = static_cast<char*>(out);
  tbb::parallel_for(
      tbb::blocked_range<uint64_t>(0, segments, 1),
      [&](const tbb::blocked_range<uint64_t>& range) {
        for (uint64_t k = range.begin(); k != range.end(); ++k) {
          const size_t i = static_cast<size_t>(k % n);
          const internal::PagesIOPlan::PageRange part = plan(k);
          std::lock_guard<std::mutex> lock(mutexes[i]);
          // Each segment has its own status slot, so no two tasks write the same element. The
          // first failure in segment order is returned, and other segments may already have filled
          // their part of out.
          statuses[k] =
              instances_[i]->Read(key, part.page * segment + part.begin, part.end - part.begin,
                                  dest + entry_bytes * part.out_offset);
        }
      },
      tbb::auto_partitioner());
  for (const Status& s : statuses) {
    if (!s.ok()) return s;
  }
  return Status();
}

Status VaultROPE::attribute(const std::string& key, std::string* value) {
  if (!instances_[0]) return Status(Status::kInvalidState, "No vault to read from");
  return instances_[0]->attribute(key, value);
}

}  // namespace r4
}  // namespace brindlecove

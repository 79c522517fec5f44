#include "lib/r4/backend/ruzur/ruzur_vault_writer.h"

#include <utility>
#include <vector>

#include "lib/base/type_id.h"
#include "lib/r4/backend/ruzur/dataset_toc.h"
#include "lib/r4/backend/ruzur/helpers.h"
#include "lib/r4/backend/ruzur/log_format.h"
#include "lib/r4/backend/ruzur/ruzur_vault.h"
#include "lib/r4/backend/ruzur/writable_file.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

namespace {

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF). The parser refuses a
// whole record whose strings are not valid UTF-8, so such a name would make the header, and with
// it the file, unreadable, and such an attribute every index record that carries it.
bool IsValidUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

Status NotCreated(const std::string& path) {
  return Status::Make(Status::kInvalidState, "File '{0}' was not created", path);
}

}  // namespace

RuzurVaultWriter::RuzurVaultWriter(const std::string& path, const OpenOptions& options,
                                   uint32_t index_step)
    : Vault(path, kFormatName, options), index_step_(index_step == 0 ? 1 : index_step) {}

RuzurVaultWriter::~RuzurVaultWriter() {
  // A destructor cannot report: callers who care call Close.
  static_cast<void>(Close());
}

Status RuzurVaultWriter::Init() {
  Header* header = header_entry_.mutable_header();
  header->set_signatue(RuzurVault::kHeaderSignature);
  header->set_version_major(kVersionMajor);
  header->set_version_minor(kVersionMinor);
  header->set_version_patch(kVersionPatch);
  header->set_index_step(index_step_);
  header_bytes_ = header->ByteSizeLong();
  std::unique_ptr<WritableFile> file;
  Status s = WritableFileImpl::CreateNew(path_, &file);
  if (!s.ok()) return s;
  appender_ = std::make_unique<LogAppender>(std::move(file));
  return Status();
}

Status RuzurVaultWriter::EnsureHeaderWritten() {
  if (header_written_) return Status();
  if (!appender_) return NotCreated(path_);
  Status s = appender_->Append(header_entry_.SerializeAsString());
  if (!s.ok()) return s;
  s = MarkIndexBlocks(0);
  if (!s.ok()) return s;
  for (auto& kv : streams_) {
    s = kv.second.encoder->Init();
    if (!s.ok()) return s;
  }
  header_written_ = true;
  return Status();
}

Status RuzurVaultWriter::failure() const {
  if (!close_status_.ok()) return close_status_;
  return appender_ ? appender_->status() : Status();
}

Status RuzurVaultWriter::CreateDataset(const DatasetInfo& info) {
  Status s = failure();
  if (!s.ok()) return s;
  if (header_written_) {
    return Status(Status::kNotSupported, "Cannot create new dataset after the data are appended");
  }
  if (!info.valid()) {
    return Status(Status::kInvalidArgument, "DatasetInfo is not valid");
  }
  const std::string key = NormalDatasetName(info.name);
  if (datasets_.count(key)) return Status(Status::kAlreadyExists, key);
  if (!base::IsDatasetType(info.type)) {
    return Status::Make(Status::kInvalidArgument, "Unsupported data type: {0}",
                        base::TypeIdToString(info.type));
  }
  if (!IsValidUtf8(key)) {
    return Status(Status::kInvalidArgument, "Dataset name is not valid UTF-8");
  }

  // The header entry goes through the reader's own check, so that nothing is declared that no
  // reader would take back.
  Header_DatasetInfo toc;
  MakeTocEntry(key, info, &toc);
  DatasetInfo read_back;
  s = ReadTocEntry(toc, kPageSize, &read_back);
  if (!s.ok()) return Status(Status::kInvalidArgument, s.message());
  // Readers count entries by the bytes stored, so entries of no bytes would all be lost.
  uint64_t entry_bytes = 0;
  read_back.EntryBytes(&entry_bytes);
  if (entry_bytes == 0) {
    return Status::Make(Status::kInvalidArgument, "Empty entries of field '{0}'", key);
  }
  // The header is one record, written at the first Append: refused now, it would take the whole
  // file with it then.
  const size_t toc_bytes = LengthDelimitedSize(toc.ByteSizeLong());
  const size_t record_bytes = LengthDelimitedSize(header_bytes_ + toc_bytes);
  if (record_bytes > kMaxRecordSize) {
    return Status::Make(Status::kInvalidArgument,
                        "Too large header with field '{0}': {1} bytes (expected max {2})", key,
                        record_bytes, kMaxRecordSize);
  }

  *header_entry_.mutable_header()->add_toc() = std::move(toc);
  header_bytes_ += toc_bytes;

  const auto id = static_cast<uint32_t>(header_entry_.header().toc_size() - 1);
  streams_[key] =
      Stream{id, std::make_unique<VaultEncoder>(kPageSize, appender_.get(), id, info.type)};

  DatasetInfo& stored = datasets_[key];
  stored.name = key;
  stored.type = info.type;
  stored.rank = info.rank;
  stored.sizes[0] = 0;
  stored.sizes[1] = info.sizes[1];
  stored.sizes[2] = info.sizes[2];
  return Status();
}

Status RuzurVaultWriter::Append(const std::string& name, size_t count, const void* data) {
  Status s = failure();
  if (!s.ok()) return s;
  if (closed_) {
    return Status::Make(Status::kInvalidState, "Append({0}) to closed file '{1}'", name, path_);
  }
  // The caller sized `data` by the listed dataset that the name reaches.
  const auto it = FindDataset(name);
  if (it == datasets_.end()) return NoSuchDataset(NormalDatasetName(name));
  DatasetInfo& info = it->second;
  // Refusals come before the header is written: a refused call leaves the writer as it was. A
  // product that wraps would write fewer bytes than the entries counted.
  uint64_t entry_bytes = 0;
  uint64_t total = 0;
  if (!info.EntryBytes(&entry_bytes) ||
      __builtin_mul_overflow(entry_bytes, uint64_t{count}, &total)) {
    return Status::Make(Status::kInvalidArgument, "Append({0}) of {1} entries is too large", name,
                        count);
  }
  if (data == nullptr && count > 0) {
    return Status::Make(Status::kInvalidArgument, "Append({0}) of {1} entries from null data", name,
                        count);
  }
  s = EnsureHeaderWritten();
  if (!s.ok()) return s;

  // The encoder appends one record per page filled; each is indexed at the file size it was
  // appended at.
  const Stream& stream = streams_.at(it->first);
  auto bytes_before = static_cast<int64_t>(appender_->file_size_in_bytes());
  auto blocks_before = static_cast<int64_t>(appender_->file_size_in_blocks());
  auto index = [&]() -> Status {
    Status flushed = FlushIndex(stream.dataset_id, bytes_before, blocks_before,
                                static_cast<int64_t>(appender_->file_size_in_bytes()),
                                static_cast<int64_t>(appender_->file_size_in_blocks()));
    bytes_before = static_cast<int64_t>(appender_->file_size_in_bytes());
    blocks_before = static_cast<int64_t>(appender_->file_size_in_blocks());
    return flushed;
  };
  s = stream.encoder->Encode(data, static_cast<size_t>(total), index);
  if (!s.ok()) return s;
  info.sizes[0] += count;
  return Status();
}

Status RuzurVaultWriter::CloseEncoder(uint32_t dataset_id, VaultEncoder* encoder) {
  const auto bytes_before = static_cast<int64_t>(appender_->file_size_in_bytes());
  const auto blocks_before = static_cast<int64_t>(appender_->file_size_in_blocks());
  Status s = encoder->Close();
  if (!s.ok()) return s;
  const auto bytes_after = static_cast<int64_t>(appender_->file_size_in_bytes());
  const auto blocks_after = static_cast<int64_t>(appender_->file_size_in_blocks());
  return FlushIndex(dataset_id, bytes_before, blocks_before, bytes_after, blocks_after);
}

Status RuzurVaultWriter::FlushIndex(uint32_t dataset_id, int64_t bytes_before,
                                    int64_t blocks_before, int64_t bytes_after,
                                    int64_t blocks_after) {
  if (bytes_before == bytes_after) return Status();
  Index_DataInfo* info = local_index_.mutable_index()->add_data();
  info->set_dataset_id(dataset_id);
  info->set_offset(static_cast<uint64_t>(bytes_before));
  *global_index_.mutable_index()->add_data() = *info;

  const int64_t step = header_entry_.header().index_step();
  if (blocks_before / step == blocks_after / step) return Status();
  std::vector<std::string> records = SerializeLocalIndex(local_index_);
  local_index_.Clear();
  for (const std::string& record : records) {
    Status s = appender_->Append(record);
    if (!s.ok()) return s;
  }
  return MarkIndexBlocks(blocks_after);
}

Status RuzurVaultWriter::MarkIndexBlocks(int64_t blocks_before) {
  const int64_t step = header_entry_.header().index_step();
  int64_t blocks = static_cast<int64_t>(appender_->file_size_in_blocks());
  while (blocks_before / step != blocks / step) {
    FileEntry empty;
    empty.mutable_index();
    Status s = appender_->Append(empty.SerializeAsString());
    if (!s.ok()) return s;
    blocks_before = blocks;
    blocks = static_cast<int64_t>(appender_->file_size_in_blocks());
  }
  return Status();
}

Status RuzurVaultWriter::set_attribute(const std::string& key, const std::string& value) {
  Status s = failure();
  if (!s.ok()) return s;
  // After Close the value could reach the file no more: refused rather than kept in memory.
  if (closed_) {
    return Status::Make(Status::kInvalidState, "set_attribute({0}) to closed file '{1}'", key,
                        path_);
  }
  const size_t size = key.size() + value.size();
  if (size > kMaxAttributeSize) {
    return Status::Make(Status::kInvalidArgument,
                        "Argument too size(key + vaule) = {0} (expected max {1} bytes)", size,
                        kMaxAttributeSize);
  }
  // The marker would overwrite such a value at close.
  if (key == RuzurVault::kGlobalIndexAttribute) {
    return Status::Make(Status::kInvalidArgument, "Reserved attribute key '{0}'", key);
  }
  if (!IsValidUtf8(key) || !IsValidUtf8(value)) {
    return Status(Status::kInvalidArgument, "Attribute is not valid UTF-8");
  }
  (*local_index_.mutable_index()->mutable_attributes())[key] = value;
  auto* global = global_index_.mutable_index()->mutable_attributes();
  if (!global->count(key)) attribute_keys_.push_back(key);
  (*global)[key] = value;
  return Status();
}

Status RuzurVaultWriter::attribute(const std::string& key, std::string* value) {
  const auto& attributes = global_index_.index().attributes();
  auto it = attributes.find(key);
  if (it == attributes.end()) return NoSuchAttribute(key);
  *value = it->second;
  return Status();
}

Status RuzurVaultWriter::Close() {
  if (closed_) return failure();
  static_cast<void>(Vault::Close());  // only marks the vault closed
  if (!appender_) {
    close_status_ = NotCreated(path_);
    return close_status_;
  }
  // Nothing more is written after a failed write; the file is released in every case.
  Status s = failed() ? Status() : Finish();
  Status closed = appender_->Close();
  close_status_ = s.ok() ? std::move(closed) : std::move(s);
  return close_status_;
}

Status RuzurVaultWriter::Finish() {
  Status s = EnsureHeaderWritten();
  if (!s.ok()) return s;

  for (auto& kv : streams_) {
    s = CloseEncoder(kv.second.dataset_id, kv.second.encoder.get());
    if (!s.ok()) return s;
  }

  const uint64_t global_index_offset = appender_->file_size_in_bytes();
  (*global_index_.mutable_index()->mutable_attributes())[RuzurVault::kGlobalIndexAttribute] =
      RuzurVault::kGlobalIndexAttribute;
  for (const std::string& record : SerializeLargeEntry(global_index_)) {
    s = appender_->Append(record);
    if (!s.ok()) return s;
  }
  s = appender_->PadToBlock();
  if (!s.ok()) return s;

  FileEntry epilogue;
  epilogue.mutable_epilogue()->set_global_index_offset(global_index_offset);
  epilogue.mutable_epilogue()->set_signatue(RuzurVault::kEpilogueSignature);
  return appender_->Append(epilogue.SerializeAsString());
}

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove

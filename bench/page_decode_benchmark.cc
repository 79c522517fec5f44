// Decode throughput of the page decoder on a dataset of photon timestamps: increasing uint64
// values with small random gaps, the typical content of a photon-counting file.
//
//   page_decode_benchmark [timestamps] [directory]
//
// Encodes the timestamps into a real file in `directory` (default /tmp), then decodes the whole
// dataset with one thread and with all threads and reports MB/s of decoded data (10^6 bytes),
// beside the rates of reading the file without decoding it.
#include <stdlib.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "brindlecove/lib/r4/backend/ruzur/ruzur.pb.h"
#include "lib/r4/backend/ruzur/log_appender.h"
#include "lib/r4/backend/ruzur/log_reader.h"
#include "lib/r4/backend/ruzur/ruzur_format.h"
#include "lib/r4/backend/ruzur/vault_decoder.h"
#include "lib/r4/backend/ruzur/vault_encoder.h"
#include "lib/r4/backend/ruzur/writable_file.h"

namespace ruzur = brindlecove::r4::backend::ruzur;
using brindlecove::Status;

namespace {

using bench::Check;
using bench::Seconds;

constexpr size_t kPage = ruzur::kPageSize;

// Best of `runs` decodes of the whole dataset, in MB/s.
double DecodeRate(ruzur::VaultDecoder* decoder, std::vector<uint64_t>* out, int runs) {
  double best = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    Check(decoder->Decode(0, out->size() * 8, out->data()), "Decode");
    best = std::max(best, out->size() * 8 / Seconds(start) / 1e6);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000000;
  const std::string dir = argc > 2 ? argv[2] : "/tmp";
  std::string tmpl = dir + "/page_decode_benchmark.XXXXXX";
  if (mkdtemp(&tmpl[0]) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string path = tmpl + "/timestamps.ruzur";

  // Picosecond timestamps of a ~10 MHz photon stream: gaps of up to 200 ns.
  std::vector<uint64_t> timestamps(n);
  std::mt19937_64 rng(1);
  uint64_t t = 1700000000000000000u;
  for (uint64_t& v : timestamps) v = t += 1 + rng() % 200000;

  auto start = std::chrono::steady_clock::now();
  size_t pages = 0;
  std::vector<int64_t> offsets;
  {
    std::unique_ptr<ruzur::WritableFile> file;
    Check(ruzur::WritableFileImpl::CreateNew(path, &file), "CreateNew");
    ruzur::LogAppender appender(std::move(file));
    ruzur::VaultEncoder encoder(kPage, &appender, 0, brindlecove::base::kUint64);
    Check(encoder.Init(), "Init");
    const char* bytes = reinterpret_cast<const char*>(timestamps.data());
    for (size_t at = 0; at < n * 8; at += kPage) {
      offsets.push_back(static_cast<int64_t>(appender.file_size_in_bytes()));
      Check(encoder.Encode(bytes + at, std::min(kPage, n * 8 - at)), "Encode");
    }
    Check(encoder.Close(), "Close");
    Check(appender.Close(), "Close");
    pages = offsets.size();
  }
  const double encode_s = Seconds(start);
  const uint64_t file_size = std::filesystem::file_size(path);
  std::printf("%zu uint64 timestamps, %zu pages, file %.1f MB (%.2f bytes/timestamp)\n", n, pages,
              file_size / 1e6, static_cast<double>(file_size) / n);
  std::printf("encode: %.0f MB/s\n", n * 8 / encode_s / 1e6);

  ruzur::LogReader reader;
  Check(reader.Open(path), "Open");
  ruzur::VaultDecoder decoder(kPage, &reader, 0, brindlecove::base::kUint64);
  decoder.page_offsets_ = offsets;
  Check(decoder.Init(), "Init");
  if (decoder.total_bytes_ != n * 8) {
    std::fprintf(stderr, "total_bytes_ %llu, expected %zu\n",
                 static_cast<unsigned long long>(decoder.total_bytes_), n * 8);
    return 1;
  }

  // Not the decoder's own reads, which overlap its decoding, but what reading alone costs, in
  // MB/s of decoded data: the whole file in pieces of 256 KB with ReadAt on one thread (the
  // decoder reads its spans of records, of up to 256 KB, so on every thread), and record by
  // record with ReadRawEntry (as the decoder reads a record that no span gives).
  double read_spans = 0, read_records = 0;
  {
    std::vector<char> span(256 << 10);
    const int64_t end = static_cast<int64_t>(file_size);
    std::string raw;
    for (int run = 0; run < 3; ++run) {
      auto read_start = std::chrono::steady_clock::now();
      for (int64_t at = 0; at < end; at += span.size()) {
        const size_t size = static_cast<size_t>(std::min<int64_t>(span.size(), end - at));
        Check(reader.ReadAt(at, span.data(), size), "ReadAt");
      }
      read_spans = std::max(read_spans, n * 8 / Seconds(read_start) / 1e6);
      read_start = std::chrono::steady_clock::now();
      for (size_t p = 0; p < pages; ++p) Check(decoder.ReadRawEntry(p, &raw), "ReadRawEntry");
      read_records = std::max(read_records, n * 8 / Seconds(read_start) / 1e6);
    }
  }

  std::vector<uint64_t> out(n);
  const int threads = tbb::info::default_concurrency();
  double one, all;
  {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    one = DecodeRate(&decoder, &out, 5);
  }
  all = DecodeRate(&decoder, &out, 5);
  const bool same = out == timestamps;
  std::printf("decode, 1 thread:   %8.0f MB/s\n", one);
  std::printf("decode, %d threads: %8.0f MB/s (%.1fx)\n", threads, all, all / one);
  std::printf("file read in spans:  %8.0f MB/s (one thread)\n", read_spans);
  std::printf("records read alone:  %8.0f MB/s\n", read_records);
  std::printf("decoded data %s\n", same ? "match" : "DIFFER");

  std::filesystem::remove_all(tmpl);
  return same ? 0 : 1;
}

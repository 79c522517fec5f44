// Storage throughput against the machine's own floors, for bench/storage.sh.
//
//   storage_bench write PATH [photons] [runs]   writes the photon file PATH (must not exist)
//   storage_bench read PATH [runs]              opens and reads PATH, beside memcpy floors
//   storage_bench small PATH [reads]            times Read of 1 to 100 timestamps at random
//                                               offsets beside pread of as many bytes of PATH,
//                                               one calling thread; then again while every
//                                               other processor runs a busy loop
//   storage_bench raw PATH DIR                  reads PATH and writes its datasets as raw arrays,
//                                               DIR/timestamps.u64 and DIR/channels.u8, for the
//                                               HDF5 peer (bench/storage_hdf5.py)
//
// A photon is a uint64 timestamp (increasing, exponential gaps of mean 2000 ticks, fixed seed)
// and a uint8 channel. Results go to standard output as "key value" lines (medians over the
// runs; rates in MB/s of raw or decoded data, 10^6 bytes), progress to standard error. Run
// under `taskset -c 0` for the one-thread figures: TBB then offers one thread.
#include <fcntl.h>
#include <tbb/info.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/bench_util.h"
#include "lib/base/status.h"
#include "lib/base/type_id.h"
#include "lib/r4/open.h"
#include "lib/r4/options.h"
#include "lib/r4/vault.h"

namespace {

using bench::Check;
using bench::Clock;
using bench::Median;
using bench::Seconds;
using brindlecove::Status;
using brindlecove::r4::DatasetInfo;
using brindlecove::r4::OpenOptions;
using brindlecove::r4::Vault;

// Photons per Append of each dataset, as an acquisition hands them over.
constexpr size_t kChunk = 1000000;

void Print(const char* key, double value) { std::printf("%s %.6g\n", key, value); }

// Order-sensitive digest of a dataset, to check that what is read back is what was written.
template <typename T>
uint64_t Fingerprint(const T* v, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += (static_cast<uint64_t>(v[i]) + 1) * (2 * i + 1);
  return sum;
}

void MakePhotons(size_t n, std::vector<uint64_t>* timestamps, std::vector<uint8_t>* channels) {
  timestamps->resize(n);
  channels->resize(n);
  std::mt19937_64 random(2000);
  std::exponential_distribution<double> gap(1 / 2000.0);
  // Four detectors: two polarisations behind two colour filters.
  std::discrete_distribution<int> channel({45, 35, 12, 8});
  double now = 0;
  for (size_t i = 0; i < n; ++i) {
    now += gap(random);
    (*timestamps)[i] = static_cast<uint64_t>(now);
    (*channels)[i] = static_cast<uint8_t>(channel(random));
  }
}

Status WriteFile(const std::string& path, const std::vector<uint64_t>& timestamps,
                 const std::vector<uint8_t>& channels) {
  OpenOptions options;
  options.create = true;
  options.read_only = false;
  options.error_if_exists = true;
  std::unique_ptr<Vault> vault;
  Status s = brindlecove::r4::Open(path, options, &vault);
  if (!s.ok()) return s;
  for (const DatasetInfo& info : {DatasetInfo{"timestamps", brindlecove::base::kUint64, 1},
                                  DatasetInfo{"channels", brindlecove::base::kUint8, 1}}) {
    s = vault->CreateDataset(info);
    if (!s.ok()) return s;
  }
  const size_t n = timestamps.size();
  for (size_t at = 0; at < n && s.ok(); at += kChunk) {
    const size_t count = std::min(kChunk, n - at);
    s = vault->Append("/timestamps", count, timestamps.data() + at);
    if (s.ok()) s = vault->Append("/channels", count, channels.data() + at);
  }
  if (!s.ok()) return s;
  return vault->Close();
}

int Write(const std::string& path, size_t n, int runs) {
  std::vector<uint64_t> timestamps;
  std::vector<uint8_t> channels;
  MakePhotons(n, &timestamps, &channels);
  std::vector<double> rates;
  for (int run = 0; run < runs; ++run) {
    std::filesystem::remove(path);
    const auto start = Clock::now();
    Check(WriteFile(path, timestamps, channels), "write");
    rates.push_back(n * 9 / Seconds(start) / 1e6);
    std::fprintf(stderr, "storage_bench: write %.0f MB/s\n", rates.back());
  }
  std::printf("fingerprint_timestamps %llu\nfingerprint_channels %llu\n",
              static_cast<unsigned long long>(Fingerprint(timestamps.data(), n)),
              static_cast<unsigned long long>(Fingerprint(channels.data(), n)));
  Print("write_mbps", Median(rates));
  Print("bytes_per_photon", static_cast<double>(std::filesystem::file_size(path)) / n);
  return 0;
}

// Reads the whole dataset into a buffer allocated for this run alone, so its page faults count,
// as they do for a caller's new array.
// With `fingerprint`, the fingerprint of what was read goes there.
template <typename T>
double ReadRate(Vault* vault, const char* name, size_t n, uint64_t* fingerprint) {
  const auto start = Clock::now();
  std::unique_ptr<T[]> out(new T[n]);
  Check(vault->Read(name, 0, n, out.get()), name);
  const double rate = n * sizeof(T) / Seconds(start) / 1e6;
  if (fingerprint) *fingerprint = Fingerprint(out.get(), n);
  return rate;
}

int Read(const std::string& path, int runs) {
  const int threads = tbb::info::default_concurrency();
  Print("threads", threads);
  std::vector<double> open_ms, ts, ch, ts_touched, ch_touched, photons, photons_touched, fresh,
      touched;
  std::unique_ptr<Vault> vault;
  uint64_t checksum = 0, timestamps = 0, channels = 0;
  size_t n = 0;
  // One more run than counted: the first one warms the page cache and the allocator.
  for (int run = 0; run <= runs; ++run) {
    vault.reset();
    auto start = Clock::now();
    Check(brindlecove::r4::Open(path, OpenOptions(), &vault), "open");
    const double open = Seconds(start) * 1e3;
    n = vault->datasets_.at("/timestamps").sizes[0];
    const double t =
        ReadRate<uint64_t>(vault.get(), "/timestamps", n, run == 0 ? &timestamps : nullptr);
    const double c = ReadRate<uint8_t>(vault.get(), "/channels", n, run == 0 ? &channels : nullptr);

    // The floors, for a result of the timestamps' size: a copy from memory already touched into
    // fresh memory and into touched memory.
    const size_t bytes = n * 8;
    static std::unique_ptr<char[]> source, target;
    if (!source) {
      source.reset(new char[bytes]);
      target.reset(new char[bytes]);
      std::memset(source.get(), 1, bytes);
      std::memset(target.get(), 2, bytes);
    }
    // The same read into memory already touched: decoding alone, without the kernel's page
    // faults, which set the pace of a fresh buffer on one thread.
    start = Clock::now();
    Check(vault->Read("/timestamps", 0, n, target.get()), "/timestamps");
    const double r = bytes / Seconds(start) / 1e6;
    checksum += static_cast<unsigned char>(target[bytes / 5]);
    start = Clock::now();
    Check(vault->Read("/channels", 0, n, target.get()), "/channels");
    const double rc = n / Seconds(start) / 1e6;
    checksum += static_cast<unsigned char>(target[n / 5]);
    start = Clock::now();
    std::unique_ptr<char[]> dest(new char[bytes]);
    std::memcpy(dest.get(), source.get(), bytes);
    const double f = bytes / Seconds(start) / 1e6;
    checksum += static_cast<unsigned char>(dest[bytes / 2]);
    dest.reset();
    start = Clock::now();
    std::memcpy(target.get(), source.get(), bytes);
    const double u = bytes / Seconds(start) / 1e6;
    checksum += static_cast<unsigned char>(target[bytes / 3]);
    std::fprintf(stderr,
                 "storage_bench: %d thread(s): open %.1f ms, read timestamps %.0f MB/s "
                 "(touched buffer %.0f MB/s), channels %.0f MB/s (touched buffer %.0f MB/s); "
                 "memcpy fresh %.0f MB/s, touched %.0f MB/s\n",
                 threads, open, t, r, c, rc, f, u);
    if (run == 0) continue;
    open_ms.push_back(open);
    ts.push_back(t);
    ch.push_back(c);
    ts_touched.push_back(r);
    ch_touched.push_back(rc);
    // Both datasets of the photons, 9 bytes each, as one read would take them.
    photons.push_back(9.0 / (8.0 / t + 1.0 / c));
    photons_touched.push_back(9.0 / (8.0 / r + 1.0 / rc));
    fresh.push_back(f);
    touched.push_back(u);
  }
  std::printf("fingerprint_timestamps %llu\nfingerprint_channels %llu\n",
              static_cast<unsigned long long>(timestamps),
              static_cast<unsigned long long>(channels));
  Print("open_ms", Median(open_ms));
  Print("read_timestamps_mbps", Median(ts));
  Print("read_channels_mbps", Median(ch));
  Print("read_timestamps_touched_mbps", Median(ts_touched));
  Print("read_channels_touched_mbps", Median(ch_touched));
  Print("read_photons_mbps", Median(photons));
  Print("read_photons_touched_mbps", Median(photons_touched));
  Print("memcpy_fresh_mbps", Median(fresh));
  Print("memcpy_touched_mbps", Median(touched));
  std::fprintf(stderr, "storage_bench: checksum %llu\n", static_cast<unsigned long long>(checksum));
  return 0;
}

// Median time in microseconds of `reads` calls of Read of 1 to 100 timestamps at random
// offsets, and of pread of as many bytes at random places in the file, taken in turn so that
// both meet the same machine. Every read is checked against a whole read of the dataset.
void SmallReads(Vault* vault, int fd, const std::vector<uint64_t>& all, int reads, uint64_t seed,
                double* read_us, double* pread_us) {
  const size_t n = all.size();
  const off_t file_size = lseek(fd, 0, SEEK_END);
  std::mt19937_64 random(seed);
  std::vector<double> read_times, pread_times;
  uint64_t out[100];
  char bytes[800];
  for (int r = 0; r < reads; ++r) {
    const size_t count = 1 + random() % 100;
    const size_t offset = random() % (n - count + 1);
    const off_t at = static_cast<off_t>(random() % static_cast<uint64_t>(file_size - 800));
    auto start = Clock::now();
    Check(vault->Read("/timestamps", offset, count, out), "small read");
    read_times.push_back(Seconds(start) * 1e6);
    if (!std::equal(out, out + count, all.begin() + static_cast<std::ptrdiff_t>(offset))) {
      std::fprintf(stderr, "storage_bench: small read at %zu differs\n", offset);
      std::exit(1);
    }
    start = Clock::now();
    const ssize_t got = pread(fd, bytes, count * sizeof(uint64_t), at);
    pread_times.push_back(Seconds(start) * 1e6);
    if (got != static_cast<ssize_t>(count * sizeof(uint64_t))) {
      std::perror("storage_bench: pread");
      std::exit(1);
    }
  }
  *read_us = Median(read_times);
  *pread_us = Median(pread_times);
}

int Small(const std::string& path, int reads) {
  std::unique_ptr<Vault> vault;
  Check(brindlecove::r4::Open(path, OpenOptions(), &vault), "open");
  const size_t n = vault->datasets_.at("/timestamps").sizes[0];
  std::vector<uint64_t> all(n);
  Check(vault->Read("/timestamps", 0, n, all.data()), "/timestamps");
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    std::perror("storage_bench: open");
    return 1;
  }
  double read_us = 0, pread_us = 0, busy_read_us = 0, busy_pread_us = 0;
  SmallReads(vault.get(), fd, all, reads / 10, 1, &read_us, &pread_us);  // warm-up
  SmallReads(vault.get(), fd, all, reads, 2, &read_us, &pread_us);
  {
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    const unsigned others = std::max(1u, std::thread::hardware_concurrency()) - 1;
    for (unsigned i = 0; i < others; ++i) {
      busy.emplace_back([&stop] {
        volatile uint64_t spin = 0;
        while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
      });
    }
    SmallReads(vault.get(), fd, all, reads, 3, &busy_read_us, &busy_pread_us);
    stop = true;
    for (std::thread& t : busy) t.join();
    Print("small_busy_threads", others);
  }
  close(fd);
  std::fprintf(stderr,
               "storage_bench: Read of 1 to 100 timestamps %.2f us, pread %.2f us; other "
               "processors busy: %.2f us, pread %.2f us\n",
               read_us, pread_us, busy_read_us, busy_pread_us);
  Print("small_read_us", read_us);
  Print("small_pread_us", pread_us);
  Print("small_read_busy_us", busy_read_us);
  Print("small_pread_busy_us", busy_pread_us);
  return 0;
}

int Raw(const std::string& path, const std::string& dir) {
  std::unique_ptr<Vault> vault;
  Check(brindlecove::r4::Open(path, OpenOptions(), &vault), "open");
  const size_t n = vault->datasets_.at("/timestamps").sizes[0];
  std::vector<uint64_t> timestamps(n);
  std::vector<uint8_t> channels(n);
  Check(vault->Read("/timestamps", 0, n, timestamps.data()), "/timestamps");
  Check(vault->Read("/channels", 0, n, channels.data()), "/channels");
  for (const auto& [name, data, bytes] :
       {std::make_tuple("/timestamps.u64", static_cast<const void*>(timestamps.data()), 8 * n),
        std::make_tuple("/channels.u8", static_cast<const void*>(channels.data()), n)}) {
    FILE* file = std::fopen((dir + name).c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, bytes, file) != bytes || std::fclose(file) != 0) {
      std::fprintf(stderr, "storage_bench: cannot write %s%s\n", dir.c_str(), name);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc >= 3) {
    const size_t n = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 100000000;
    return Write(argv[2], n, argc > 4 ? std::atoi(argv[4]) : 3);
  }
  if (mode == "read" && argc >= 3) return Read(argv[2], argc > 3 ? std::atoi(argv[3]) : 5);
  if (mode == "small" && argc >= 3) return Small(argv[2], argc > 3 ? std::atoi(argv[3]) : 20000);
  if (mode == "raw" && argc == 4) return Raw(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: storage_bench write PATH [photons] [runs]\n"
               "       storage_bench read PATH [runs]\n"
               "       storage_bench small PATH [reads]\n"
               "       storage_bench raw PATH DIR\n");
  return 2;
}

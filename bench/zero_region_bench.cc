// Opening files that hold long zero-filled stretches (sparse or preallocated files, tails zeroed
// by a crash), for bench/zeros.sh.
//
//   zero_region_bench time DIR [MiB] [runs]  times r4::Open of two sparse files made in DIR: a
//                                            sound header followed by MiB of zeros, and MiB of
//                                            zeros alone; beside reading the same bytes
//   zero_region_bench write PATH             writes a closed file of 10^6 uint64 values
//   zero_region_bench open PATH [opens]      opens PATH that many times (default 1), for
//                                            counting system calls under strace
//
// The sparse files take no disk space. Results go to standard output as "key value" lines
// (medians over the runs, in seconds), progress to standard error.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "lib/base/status.h"
#include "lib/base/type_id.h"
#include "lib/r4/backend/ruzur/log_reader.h"
#include "lib/r4/backend/ruzur/ruzur_format.h"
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

void CheckSys(bool ok, const char* what) {
  if (ok) return;
  std::perror(what);
  std::exit(1);
}

void WriteClosed(const std::string& path, uint64_t values) {
  OpenOptions options;
  options.create = true;
  options.read_only = false;
  std::unique_ptr<Vault> vault;
  Check(brindlecove::r4::Open(path, options, &vault), "create");
  DatasetInfo info;
  info.name = "/timestamps";
  info.type = brindlecove::base::kUint64;
  info.rank = 1;
  Check(vault->CreateDataset(info), "CreateDataset");
  std::vector<uint64_t> data(values);
  for (uint64_t k = 0; k < values; ++k) data[k] = 1000 * k + k % 7;
  Check(vault->Append(info.name, values, data.data()), "Append");
  Check(vault->Close(), "Close");
}

// Opens `path` with the format named, so that a failure keeps the reader's own message.
Status OpenOnce(const std::string& path) {
  OpenOptions options;
  options.format = brindlecove::r4::backend::ruzur::kFormatName;
  std::unique_ptr<Vault> vault;
  return brindlecove::r4::Open(path, options, &vault);
}

// Makes `path` `size` bytes long, the bytes after `keep` a hole that reads as zeros.
void MakeSparse(const std::string& path, int64_t keep, int64_t size) {
  CheckSys(truncate(path.c_str(), static_cast<off_t>(keep)) == 0, "truncate");
  CheckSys(truncate(path.c_str(), static_cast<off_t>(size)) == 0, "truncate");
}

// The floor: the file's bytes read in 1 MiB chunks.
double ReadSeconds(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  CheckSys(fd >= 0, "open");
  std::vector<char> chunk(1 << 20);
  const auto start = Clock::now();
  for (off_t at = 0;;) {
    const ssize_t got = pread(fd, chunk.data(), chunk.size(), at);
    CheckSys(got >= 0, "pread");
    if (got == 0) break;
    at += got;
  }
  const double s = Seconds(start);
  close(fd);
  return s;
}

void Time(const std::string& dir, int64_t mib, int runs) {
  const int64_t zeros = mib << 20;
  // A sound header: that of a closed file, cut where its first record ends.
  const std::string after_header = dir + "/header_then_zeros.r4";
  WriteClosed(after_header, 1);
  int64_t header_end = 0;
  {
    brindlecove::r4::backend::ruzur::LogReader reader;
    Check(reader.Open(after_header), "LogReader::Open");
    std::string record;
    Check(reader.Read(&record), "LogReader::Read");
    header_end = reader.position();
  }
  MakeSparse(after_header, header_end, header_end + zeros);
  const std::string alone = dir + "/zeros.r4";
  {
    std::FILE* f = std::fopen(alone.c_str(), "wb");
    CheckSys(f != nullptr && std::fclose(f) == 0, "create");
  }
  MakeSparse(alone, 0, zeros);

  struct Case {
    const char* key;
    std::string path;
  } cases[] = {{"header_then_zeros", after_header}, {"zeros_alone", alone}};
  for (const Case& c : cases) {
    std::vector<double> open_s, read_s;
    std::string outcome;
    for (int run = 0; run < runs; ++run) {
      // Made afresh before each step, so that neither finds the zeros in the page cache.
      const int64_t keep = c.path == alone ? 0 : header_end;
      MakeSparse(c.path, keep, keep + zeros);
      read_s.push_back(ReadSeconds(c.path));
      MakeSparse(c.path, keep, keep + zeros);
      const auto start = Clock::now();
      const Status s = OpenOnce(c.path);
      open_s.push_back(Seconds(start));
      outcome = s.ok() ? "OK" : s.message();
      std::fprintf(stderr, "zeros: %s, run %d: open %.3f s (%s), read %.3f s\n", c.key, run,
                   open_s.back(), outcome.c_str(), read_s.back());
    }
    std::printf("%s_open_s %.6g\n", c.key, Median(open_s));
    std::printf("%s_read_s %.6g\n", c.key, Median(read_s));
    std::printf("%s_outcome %s\n", c.key, outcome.c_str());
  }
  std::printf("zero_mib %lld\n", static_cast<long long>(mib));
  std::filesystem::remove(after_header);
  std::filesystem::remove(alone);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "time" && argc > 2) {
    Time(argv[2], argc > 3 ? std::atoll(argv[3]) : 1024, argc > 4 ? std::atoi(argv[4]) : 3);
    return 0;
  }
  if (mode == "write" && argc > 2) {
    WriteClosed(argv[2], 1000000);
    return 0;
  }
  if (mode == "open" && argc > 2) {
    const int opens = argc > 3 ? std::atoi(argv[3]) : 1;
    for (int i = 0; i < opens; ++i) Check(OpenOnce(argv[2]), "open");
    return 0;
  }
  std::fprintf(stderr,
               "usage: zero_region_bench time DIR [MiB] [runs] | write PATH | open PATH [opens]\n");
  return 2;
}

// Writes a sample photon container: a simulated single-molecule measurement of one million
// photons with their arrival times, detector channels and a decay histogram for every 10000
// photons, plus a few attributes describing the run.
//
//   write_photons PATH     (PATH must not exist yet)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/status.h"
#include "lib/base/type_id.h"
#include "lib/r4/open.h"
#include "lib/r4/options.h"
#include "lib/r4/vault.h"

namespace {

using brindlecove::Status;
using brindlecove::r4::DatasetInfo;

// One million photons in blocks of 10000 gives 100 appends to each dataset and 100 decay rows.
constexpr size_t kPhotons = 1000000;
constexpr size_t kPhotonsPerHistogram = 10000;
constexpr size_t kBins = 64;
constexpr double kBinPs = 200;  // 64 bins of 200 ps: one 12.8 ns laser period
constexpr double kLifetimePs = 3000;
constexpr double kMeanGapPs = 1e7;  // 100 kHz count rate

// Opens a new vault, creates the three datasets, appends the photons block by block, sets the
// attributes and closes the vault. It returns the first failing status and goes no further.
Status Write(const std::string& path) {
  brindlecove::r4::OpenOptions options;
  options.create = true;
  options.read_only = false;
  options.error_if_exists = true;
  std::unique_ptr<brindlecove::r4::Vault> vault;
  Status status = brindlecove::r4::Open(path, options, &vault);
  if (!status.ok()) return status;

  const DatasetInfo datasets[] = {
      {"timestamps", brindlecove::base::kUint64, 1},
      {"channels", brindlecove::base::kUint8, 1},
      {"decay", brindlecove::base::kUint32, 2, {0, kBins}},  // one histogram per entry
  };
  for (const DatasetInfo& info : datasets) {
    status = vault->CreateDataset(info);
    if (!status.ok()) return status;
  }

  // A fixed seed makes every run write the same photons.
  std::mt19937_64 random(42);
  // exponential_distribution takes a rate, so 1 / 1e7 gives a mean gap of 1e7 ps between photons.
  std::exponential_distribution<double> gap(1 / kMeanGapPs);
  std::exponential_distribution<double> delay(1 / kLifetimePs);
  // Four detectors: two polarisations behind two colour filters.
  std::discrete_distribution<int> channel({45, 35, 12, 8});
  // Every block overwrites all entries of these buffers, so only the histogram needs clearing.
  std::vector<uint64_t> timestamps(kPhotonsPerHistogram);
  std::vector<uint8_t> channels(kPhotonsPerHistogram);
  std::vector<uint32_t> histogram(kBins);
  double now = 0;
  for (size_t done = 0; done < kPhotons; done += kPhotonsPerHistogram) {
    std::fill(histogram.begin(), histogram.end(), 0);
    for (size_t i = 0; i < kPhotonsPerHistogram; ++i) {
      now += gap(random);
      // now stays a double so fractional picoseconds accumulate. Only the stored value is
      // truncated.
      timestamps[i] = static_cast<uint64_t>(now);
      channels[i] = static_cast<uint8_t>(channel(random));
      // fmod folds delays beyond one 12800 ps period back into it, so the bin is always 0 to 63.
      // For example, 13000 ps becomes 200 ps, which is bin 1.
      const size_t bin = static_cast<size_t>(std::fmod(delay(random), kBins * kBinPs) / kBinPs);
      ++histogram[bin];
    }
    // Each append runs only if the earlier ones succeeded. Decay row k therefore pairs with
    // photons k × 10000 to k × 10000 + 9999. A count of 1 appends one 64-bin row.
    status = vault->Append("/timestamps", timestamps.size(), timestamps.data());
    if (status.ok()) status = vault->Append("/channels", channels.size(), channels.data());
    if (status.ok()) status = vault->Append("/decay", 1, histogram.data());
    if (!status.ok()) return status;
  }

  const std::pair<const char*, const char*> attributes[] = {
      {"instrument", "confocal TCSPC, 4 detectors"},
      {"sample", "Atto 655 in PBS, 1 nM"},
      {"time_unit", "ps"},
      {"decay_bin_ps", "200"},
  };
  for (const auto& [key, value] : attributes) {
    status = vault->set_attribute(key, value);
    if (!status.ok()) return status;
  }
  // A failure while closing also becomes the program's failure.
  return vault->Close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_photons PATH\n");
    // Exit code 2 means wrong usage, and 1 means the write failed.
    return 2;
  }
  const Status status = Write(argv[1]);
  if (!status.ok()) {
    std::fprintf(stderr, "write_photons: %s\n", status.message().c_str());
    return 1;
  }
  std::printf("wrote %zu photons to %s\n", kPhotons, argv[1]);
  return 0;
}

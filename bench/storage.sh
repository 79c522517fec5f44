#!/usr/bin/env bash
# Storage part of the benchmark suite: writes 10^8 photons (uint64 timestamps and uint8
# channels) into a file in a temporary directory, reads them back through the library (all
# threads, and one thread under `taskset -c 0`; then 1 to 100 timestamps at a time beside pread
# of as many bytes, also while the other processors are busy) and through FileRead from Octave,
# and prints each figure beside a floor measured in this run as "ROW" lines (see bench/run.sh).
# With h5py, hdf5plugin and the Blosc filter (Debian's python3-h5py, python3-hdf5plugin and
# hdf5-filter-plugin-blosc-serial) the same photons are also read from HDF5 on one thread,
# compressed with blosc-lz4, the peer of the one-thread rows. Run after a build; BUILD_DIR as for
# the build scripts. The files are removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
photons=${STORAGE_PHOTONS:-100000000}
dir=$(mktemp -d "${TMPDIR:-/tmp}/storage_bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
file=$dir/photons.r4
results=$dir/results
python=${STORAGE_PYTHON:-/usr/bin/python3}  # the Debian interpreter, which sees python3-h5py
octave=(octave-cli --no-gui --norc --quiet --path "$build/mex" --path "$build/bench/mex"
        --path "$root/bench")
quiet_octave() { grep -v 'ignoring const execution_exception' >&2; }

# Each step prints "key value" lines; keys of the one-thread runs get a "one_" prefix.
echo "storage: writing $photons photons" >&2
"$build/bench/storage_bench" write "$file" "$photons" 3 >>"$results"
echo "storage: reading, all threads" >&2
"$build/bench/storage_bench" read "$file" 5 >>"$results"
echo "storage: reading, one thread" >&2
taskset -c 0 "$build/bench/storage_bench" read "$file" 3 | sed 's/^/one_/' >>"$results"
echo "storage: small reads" >&2
"$build/bench/storage_bench" small "$file" 20000 >>"$results"

# The HDF5 peer, one thread, from the photons as the library reads them back.
if [ -x "$python" ] && "$python" -c "import h5py, hdf5plugin; hdf5plugin.Blosc()" 2>/dev/null; then
  echo "storage: HDF5 peer, one thread" >&2
  mkdir "$dir/raw"
  "$build/bench/storage_bench" raw "$file" "$dir/raw"
  taskset -c 0 "$python" "$root/bench/storage_hdf5.py" "$dir/raw" "$dir" 3 >>"$results" ||
    echo "storage: the HDF5 peer failed; no peer figures" >&2
  rm -rf "$dir/raw"
else
  echo "storage: h5py or hdf5plugin is not installed ($python); no HDF5 peer" >&2
fi

# The page cache's own rate: cat of the warm file, median of 5.
cat "$file" >/dev/null
for run in 1 2 3 4 5; do
  start=$(date +%s%N)
  cat "$file" >/dev/null
  echo $(($(date +%s%N) - start))
done | sort -n | awk -v bytes="$(stat -c %s "$file")" \
  'NR == 3 { printf "cat_mbps %.6g\n", bytes / ($1 / 1e9) / 1e6 }' >>"$results"

echo "storage: FileRead from Octave, all threads" >&2
"${octave[@]}" --eval "storage_bench('${file//\'/\'\'}', 5)" 2> >(quiet_octave) >>"$results"
echo "storage: FileRead from Octave, one thread" >&2
taskset -c 0 "${octave[@]}" --eval "storage_bench('${file//\'/\'\'}', 3)" 2> >(quiet_octave) |
  sed 's/^/one_/' >>"$results"

cat "$results" >&2
# Every read must give back what was written; figures of wrong data would mean nothing.
for key in fingerprint_timestamps fingerprint_channels; do
  if [ "$(grep -E "^(one_)?$key " "$results" | awk '{print $2}' | sort -u | wc -l)" != 1 ]; then
    echo "storage: the data read back differ from the data written ($key)" >&2
    exit 1
  fi
done
awk -v photons="$photons" '
  BEGIN { n = photons == 100000000 ? "1e8" : photons }
  { v[$1] = $2 }
  function row(figure, median, unit, floor, value, ratio, target, verdict) {
    printf "ROW\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", figure, median, unit, floor, value, ratio,
           target, verdict
  }
  function num(x) { return sprintf("%.4g", x) }
  # A one-thread figure counts only where TBB (C++) or the host (Octave) saw one processor.
  function single(k) {
    if (index(k, "one_") != 1) return 1
    return (k ~ /fileread|host_floor/ ? v["one_octave_threads"] : v["one_threads"]) == 1
  }
  # Throughput against a floor: met when the ratio reaches `least`.
  function rate(figure, key, floor, floor_key, least) {
    if (!(key in v) || !(floor_key in v) || v[floor_key] <= 0) {
      row(figure, (key in v) ? num(v[key]) : "-", "MB/s", floor, "-", "-", "-", "-")
      return
    }
    if (!single(key) || !single(floor_key)) {
      print "storage: taskset -c 0 left more than one thread; no verdict on " figure > "/dev/stderr"
      least = ""
    }
    r = v[key] / v[floor_key]
    row(figure, num(v[key]), "MB/s", floor, num(v[floor_key]), sprintf("%.3f", r),
        least == "" ? "-" : ">= " least, least == "" ? "-" : (r >= least ? "met" : "MISSED"))
  }
  # A time against a floor: met when the ratio stays at or below `most`.
  function cost(figure, key, floor, floor_key, most) {
    if (!(key in v) || !(floor_key in v) || v[floor_key] <= 0) {
      row(figure, (key in v) ? num(v[key]) : "-", "us", floor, "-", "-", "-", "-")
      return
    }
    r = v[key] / v[floor_key]
    row(figure, num(v[key]), "us", floor, num(v[floor_key]), sprintf("%.3f", r), "<= " most,
        r <= most ? "met" : "MISSED")
  }
  END {
    rate("Write " n " photons (uint64 + uint8), raw data", "write_mbps",
         "memcpy touched", "memcpy_touched_mbps", 0.1)
    row("File size", num(v["bytes_per_photon"]), "B/photon", "-", "-", "-", "-", "-")
    row("Open (C++)", num(v["open_ms"]), "ms", "-", "-", "-", "-", "-")
    rate("Read " n " uint64, all threads, fresh buffer (C++)", "read_timestamps_mbps",
         "memcpy fresh", "memcpy_fresh_mbps", 0.333)
    rate("Read " n " uint64, all threads over one thread (C++)", "read_timestamps_mbps",
         "Read " n " uint64, one thread", "one_read_timestamps_mbps", 5)
    rate("Read " n " uint64, one thread (C++)", "one_read_timestamps_mbps",
         "memcpy fresh, one thread", "one_memcpy_fresh_mbps", "")
    rate("Read " n " uint64, one thread, touched buffer (C++)", "one_read_timestamps_touched_mbps",
         "memcpy touched, one thread", "one_memcpy_touched_mbps", "")
    rate("Read " n " photons, one thread, new buffers (C++)", "one_read_photons_mbps",
         "HDF5 blosc-lz4, one thread", "hdf5_blosc_lz4_read_mbps", 1)
    rate("Read " n " photons, one thread, touched buffers (C++)",
         "one_read_photons_touched_mbps", "HDF5 blosc-lz4, one thread, touched",
         "hdf5_blosc_lz4_read_touched_mbps", 1)
    rate("Read " n " photons, one thread, touched buffers (C++)",
         "one_read_photons_touched_mbps", "HDF5 uncompressed, one thread, touched",
         "hdf5_none_read_touched_mbps", "")
    peer_size = ("hdf5_blosc_lz4_bytes_per_photon" in v) ? num(v["hdf5_blosc_lz4_bytes_per_photon"]) : "-"
    row("File size, HDF5 blosc-lz4", peer_size, "B/photon", "-", "-", "-", "-", "-")
    rate("Read " n " uint64, all threads, touched buffer (C++)", "read_timestamps_touched_mbps",
         "Read " n " uint64, one thread, touched", "one_read_timestamps_touched_mbps", "")
    rate("Read " n " uint8, all threads, fresh buffer (C++)", "read_channels_mbps",
         "Read " n " uint8, one thread", "one_read_channels_mbps", "")
    cost("Read 1 to 100 uint64 at random offsets, median (C++)", "small_read_us",
         "pread of as many bytes", "small_pread_us", 15)
    cost("Read 1 to 100 uint64, other processors busy (C++)", "small_read_busy_us",
         "pread, other processors busy", "small_pread_busy_us", 15)
    rate("FileRead " n " uint64, all threads (Octave)", "fileread_uint64_mbps",
         "host_floor uint64", "host_floor_uint64_mbps", 0.8)
    rate("FileRead " n " uint64, one thread (Octave)", "one_fileread_uint64_mbps",
         "host_floor uint64, one thread", "one_host_floor_uint64_mbps", "")
    rate("FileRead " n " uint8, all threads (Octave)", "fileread_uint8_mbps",
         "host_floor uint8", "host_floor_uint8_mbps", "")
    rate("FileRead " n " uint8, one thread (Octave)", "one_fileread_uint8_mbps",
         "host_floor uint8, one thread", "one_host_floor_uint8_mbps", "")
    rate("memcpy into fresh memory", "memcpy_fresh_mbps", "-", "", "")
    rate("memcpy into touched memory", "memcpy_touched_mbps", "-", "", "")
    rate("cat of the file from the page cache", "cat_mbps", "-", "", "")
  }' "$results"

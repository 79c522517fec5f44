"""HDF5 peer of the storage part of the benchmarks, for bench/storage.sh.

    storage_hdf5.py RAW_DIR WORK_DIR RUNS

Takes the photons as raw arrays (RAW_DIR/timestamps.u64 and RAW_DIR/channels.u8, written by
`storage_bench raw`), writes them as two datasets into an HDF5 file in WORK_DIR, compressed with
blosc-lz4 (byte shuffle, chunks of 2^20 items) and uncompressed (contiguous), and reads both
datasets back, into new arrays and into arrays already touched. Run under `taskset -c 0` for the
one-thread figures (Blosc is asked for one thread either way). Prints "key value" lines: bytes
per photon and the medians of RUNS reads (after one warm-up) in MB/s of decoded data, 10^6 bytes
(9 bytes a photon). The files are removed at the end.
"""

import os
import statistics
import sys
import time

import h5py
import hdf5plugin
import numpy as np

CHUNK = 1 << 20


def main():
    raw, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    timestamps = np.fromfile(os.path.join(raw, "timestamps.u64"), dtype="<u8")
    channels = np.fromfile(os.path.join(raw, "channels.u8"), dtype="u1")
    n = timestamps.size
    os.environ["BLOSC_NTHREADS"] = "1"
    codecs = {
        "blosc_lz4": dict(
            chunks=(min(CHUNK, n),),
            **hdf5plugin.Blosc(cname="lz4", clevel=5, shuffle=hdf5plugin.Blosc.SHUFFLE),
        ),
        "none": {},
    }
    for codec, options in codecs.items():
        path = os.path.join(work, codec + ".h5")
        with h5py.File(path, "w") as f:
            f.create_dataset("timestamps", data=timestamps, **options)
            f.create_dataset("channels", data=channels, **options)
        print(f"hdf5_{codec}_bytes_per_photon {os.path.getsize(path) / n:.6g}")
        touched_ts = np.ones_like(timestamps)
        touched_ch = np.ones_like(channels)
        fresh, touched = [], []
        with h5py.File(path, "r") as f:
            for run in range(runs + 1):
                start = time.perf_counter()
                ts = f["timestamps"][...]
                ch = f["channels"][...]
                new = time.perf_counter() - start
                if run == 0 and not (np.array_equal(ts, timestamps) and np.array_equal(ch, channels)):
                    sys.exit(f"storage_hdf5: {codec} reads back other data")
                del ts, ch
                start = time.perf_counter()
                f["timestamps"].read_direct(touched_ts)
                f["channels"].read_direct(touched_ch)
                old = time.perf_counter() - start
                print(
                    f"storage_hdf5: {codec}: new arrays {9 * n / new / 1e6:.0f} MB/s, "
                    f"touched arrays {9 * n / old / 1e6:.0f} MB/s",
                    file=sys.stderr,
                )
                if run > 0:
                    fresh.append(9 * n / new / 1e6)
                    touched.append(9 * n / old / 1e6)
        print(f"hdf5_{codec}_read_mbps {statistics.median(fresh):.6g}")
        print(f"hdf5_{codec}_read_touched_mbps {statistics.median(touched):.6g}")
        os.remove(path)


if __name__ == "__main__":
    main()

#!/usr/bin/env bash
# Set-up and build everything, write a sample photon container through the storage library,
# then list it and read parts of it from Octave through brindlecove_mex.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh"
sample=${1:-$build/sample/photons.r4}
mkdir -p "$(dirname "$sample")"
rm -f "$sample"
"$build/examples/write_photons" "$sample"
octave-cli --no-gui --norc --quiet --path "$build/mex" --path "$root/examples" \
  --eval "show_photons('$sample')" 2> >(grep -v 'ignoring const execution_exception' >&2)

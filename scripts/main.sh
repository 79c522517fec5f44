#!/usr/bin/env bash
# Set-up and build everything, write a sample photon container through the storage library,
# then list it and read parts of it from Octave through brindlecove_mex.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh"
# The default sample is rewritten on every run; a file named by the caller must not exist yet
# (the writer refuses to replace it).
if (($#)); then
  sample=$1
else
  sample=$build/sample/photons.r4
  rm -f "$sample"
fi
mkdir -p "$(dirname "$sample")"
"$build/examples/write_photons" "$sample"
# Quotes doubled for the Octave string literal.
octave-cli --no-gui --norc --quiet --path "$build/mex" --path "$root/examples" \
  --eval "show_photons('${sample//\'/\'\'}')" 2> >(grep -v 'ignoring const execution_exception' >&2)

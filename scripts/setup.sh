#!/usr/bin/env bash
# Installs the Debian packages the build needs, and any named as arguments, only those still
# missing, so a second run is quick and needs no network.
set -euo pipefail
# libgmock-dev: nothing links gmock, but Debian's GTest CMake package refers to its files.
packages=(g++ make cmake pkg-config git libprotobuf-dev protobuf-compiler libfmt-dev libtbb-dev
          libgtest-dev libgmock-dev octave octave-dev clang clang-format libclang-rt-14-dev "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

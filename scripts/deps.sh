#!/usr/bin/env bash
# Installs the Debian packages that building and testing the kit needs, when
# they are missing. Run as root or with sudo available. Arguments add
# packages, or groups of them by name:
#   fuzz   clang with libFuzzer and the sanitizer runtimes, llvm-symbolizer
#   usbvm  QEMU, static busybox, cpio and socat for the USB test machine
#   windows  MinGW-w64, Wine and socat for the cross build and its suite; llvm
#          (llvm-dlltool, llvm-readobj), lld and clang for the MSVC import
#          libraries and the MSVC-target test program; NSIS and zip/unzip
#          for the Windows packages
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
          linux-libc-dev libcli11-dev libspdlog-dev help2man dpkg-dev file util-linux
          libcpp-httplib-dev nlohmann-json3-dev libjs-chart.js
          chromium chromium-driver python3-selenium fonts-ipafont-gothic
          python3-dev pybind11-dev python3-pytest python3-serial mypy)
for arg in "$@"; do
  case "$arg" in
    fuzz) packages+=(clang libclang-rt-14-dev llvm) ;;
    usbvm) packages+=(qemu-system-x86 busybox-static cpio socat) ;;
    windows) packages+=(g++-mingw-w64-x86-64 wine wine64 socat binutils llvm lld clang nsis zip unzip) ;;
    *) packages+=("$arg") ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
# scipy for the virtual board's reference integration (tests/sim/reference_test.py).
# Debian's python3-scipy pulls in libboost-dev (1.74) through pythran, which
# cannot stand beside another Boost's -dev package; rather than remove that,
# the test is then skipped, and this says why.
if ! dpkg-query -W -f='${Status}' python3-scipy 2>/dev/null | grep -q "install ok installed"; then
  echo "installing: python3-scipy" >&2
  ((${#missing[@]})) || $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends --no-remove python3-scipy >&2 ||
    echo "scripts/deps.sh: python3-scipy could not be installed beside the packages here; sim.reference is skipped" >&2
fi

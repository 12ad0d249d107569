#!/usr/bin/env bash
# Installs the Debian packages that building and testing the kit needs, when
# they are missing, and the dashboard's plotting library (uPlot) from npm.
# Run as root or with sudo available. Arguments add
# packages, or groups of them by name:
#   fuzz   clang with libFuzzer and the sanitizer runtimes, llvm-symbolizer
#   usbvm  QEMU, static busybox, cpio and socat for the USB test machine
#   windows  MinGW-w64, Wine and socat for the cross build and its suite; llvm
#          (llvm-dlltool, llvm-readobj), lld and clang for the MSVC import
#          libraries and the MSVC-target test program; NSIS and zip/unzip
#          for the Windows packages; the dotnet group
#   dotnet  Mono's C# compiler and runtime for the .NET binding and its tests
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
          linux-libc-dev libcli11-dev libspdlog-dev help2man dpkg-dev file util-linux
          libboost1.81-dev nlohmann-json3-dev
          chromium chromium-driver python3-selenium fonts-ipafont-gothic
          python3-dev pybind11-dev python3-pytest python3-serial mypy
          python3-numpy python3-decorator libgfortran5 liblapack3 libblas3 liblbfgsb0)
for arg in "$@"; do
  case "$arg" in
    fuzz) packages+=(clang libclang-rt-14-dev llvm) ;;
    usbvm) packages+=(qemu-system-x86 busybox-static cpio socat) ;;
    windows) packages+=(g++-mingw-w64-x86-64 wine wine64 socat binutils llvm lld clang nsis zip unzip mono-mcs mono-runtime) ;;
    dotnet) packages+=(mono-mcs mono-runtime) ;;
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
# scipy for /usr/bin/python3 (the virtual board's reference integration,
# tests/sim/reference_test.py). Debian's python3-scipy depends on pythran, a
# tool for building scipy that pulls in libboost-dev (1.74), which cannot stand
# beside libboost1.81-dev (the dashboard's HTTP layer). scipy itself needs only
# numpy and the BLAS, LAPACK, L-BFGS-B and Fortran runtimes, installed above, so
# when it does not import, Debian's package is unpacked into this Python's
# /usr/local dist-packages instead of installed through dpkg.
if ! /usr/bin/python3 -c 'import scipy.integrate' 2>/dev/null; then
  echo "unpacking: python3-scipy (without pythran)" >&2
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' EXIT
  chmod 755 "$tmp"
  (cd "$tmp" && apt-get download -qq python3-scipy 2>/dev/null) ||
    { $sudo apt-get update -qq && (cd "$tmp" && apt-get download -qq python3-scipy 2>/dev/null); }
  dpkg-deb -x "$tmp"/python3-scipy_*.deb "$tmp/root"
  dest="$(/usr/bin/python3 -c 'import sys; print("/usr/local/lib/python3.%d/dist-packages" % sys.version_info[1])')"
  $sudo mkdir -p "$dest"
  $sudo cp -a "$tmp"/root/usr/lib/python3/dist-packages/scipy "$tmp"/root/usr/lib/python3/dist-packages/scipy-*.dist-info "$dest/"
  /usr/bin/python3 -c 'import scipy.integrate' || { echo "scripts/deps.sh: scipy does not import" >&2; exit 1; }
fi
# The dashboard's plotting library, embedded into the tool at build time
# (tools/serve/CMakeLists.txt looks for it here): npm's uPlot, at the version
# the page is written for, under /usr/local/lib/node_modules.
uplot_version=1.6.32
uplot_dir=/usr/local/lib/node_modules/uplot
if [ "$(node -p "require('$uplot_dir/package.json').version" 2>/dev/null)" != "$uplot_version" ]; then
  command -v npm >/dev/null || { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends npm >&2; }
  echo "installing: uplot@$uplot_version (npm)" >&2
  $sudo npm install -g --prefix /usr/local --no-fund --no-audit --loglevel=error "uplot@$uplot_version" >&2
fi

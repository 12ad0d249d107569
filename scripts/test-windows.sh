#!/usr/bin/env bash
# Cross-builds the kit for Windows x64 (preset "windows") and runs its test
# suite under Wine in a fresh prefix, with real COM ports: socat pseudo-terminal
# pairs mapped into the prefix. Exits non-zero when anything fails.
#
#   MODELQ_WINDOWS_BUILD  build directory (default: the preset's build/windows)
#   MODELQ_SOURCE_DIR     source tree (default: this checkout)
#   MODELQ_JOBS           parallel build and test jobs (default: the number of cores)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
src="${MODELQ_SOURCE_DIR:-$root}"
build="${MODELQ_WINDOWS_BUILD:-$src/build/windows}"
jobs="${MODELQ_JOBS:-$(nproc 2>/dev/null || echo 2)}"

"$root/scripts/deps.sh" g++-mingw-w64-x86-64 wine wine64 socat binutils

step() { printf '\n== %s\n' "$*" >&2; }

step "cross build ($build)"
cmake --preset windows -S "$src" -B "$build" >/dev/null
cmake --build "$build" -j "$jobs"

step "exports of the DLLs against the Linux libraries"
ref="$build/linux-exports"
# (The same Linux build gives the virtual board for the tool's run below.)
cmake -S "$src" -B "$ref" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMODELQ_BUILD_TESTS=OFF \
      -DMODELQ_BUILD_TOOLS=ON -DMODELQ_BUILD_BENCH=OFF >/dev/null
libs=(qfmt qacs Orvane.Kinetrix.ModelQ Orvane.Libraries.Standard modelq)
cmake --build "$ref" -j "$jobs" --target "${libs[@]}" modelq-sim >/dev/null
# Symbols of the kit only, demangled: instantiations of the standard library's
# templates that a Linux library also exports (default visibility in namespace
# std) are not part of its interface, nor are the type-name strings of
# exported classes (Windows compares type_info by those strings, unexported).
# 64-bit long on Linux is long long on Windows: the same int64_t and size_t.
kit_symbols() {
  grep -Ev '^(_ZN?K?S[tsaio]|_ZZN?K?S[tsaio]|_ZT[ISV]S[tsaio]|_ZN?K?9__gnu_cxx|_ZGVZN?K?St|_ZTS|_init$|_fini$|_edata$|_end$|__bss_start$)' \
    | c++filt | sort -u
}
linux_to_llp64() { perl -pe 's/(?<!long )\blong\b(?! long)(?! double)/long long/g; s/(\d)ul\b/$1ull/g; s/(\d)l\b/$1ll/g' | sort -u; }
exports_ok=1
for lib in "${libs[@]}"; do
  so="$(find "$ref" -name "lib$lib.so" -print -quit)"
  dll="$(find "$build" -name "lib$lib.dll" -not -path "$ref/*" -print -quit)"
  if [ -z "$so" ] || [ -z "$dll" ]; then echo "missing library: $lib (so: '$so', dll: '$dll')" >&2; exports_ok=0; continue; fi
  nm -D --defined-only "$so" | awk '{print $NF}' | kit_symbols | linux_to_llp64 >"$ref/$lib.linux"
  x86_64-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' \
    | sed -n 's/^\s*\[ *[0-9]*\] //p' | kit_symbols >"$ref/$lib.windows"
  if diff -u "$ref/$lib.linux" "$ref/$lib.windows" >"$ref/$lib.diff"; then
    echo "$lib: $(wc -l <"$ref/$lib.linux") exports, the same on both" >&2
  else
    echo "$lib: exports differ (- Linux only, + Windows only):" >&2; cat "$ref/$lib.diff" >&2; exports_ok=0
  fi
done
# The DLLs and the tool import nothing beyond the system's DLLs and the kit's own:
# the C and C++ runtimes are linked in.
for bin in "$build"/bin/lib*.dll "$build"/bin/modelq.exe; do
  extra="$(x86_64-w64-mingw32-objdump -p "$bin" | sed -n 's/^\s*DLL Name: //p' \
           | grep -Eiv '^(kernel32|advapi32|msvcrt|user32|ntdll|ucrtbase|api-ms-win-.*|libqfmt|libqacs|libOrvane\..*|libmodelq)\.dll$' || true)"
  if [ -n "$extra" ]; then echo "$(basename "$bin") imports unexpected DLLs: $extra" >&2; exports_ok=0; fi
done
[ "$exports_ok" = 1 ] || { echo "export check failed" >&2; exit 1; }

step "fresh Wine prefix with mapped COM ports"
run="$build/wine-run"
export WINEPREFIX="$run/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -k >/dev/null 2>&1 || true
rm -rf "$run"
mkdir -p "$run"
pids=()
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1
wineserver -w

# COM42: the port under test; COM43: its far end, which the tests drive;
# COM44: a port whose far end echoes every byte on the Linux side.
socat pty,raw,echo=0,link="$run/com42" pty,raw,echo=0,link="$run/com43" >"$run/socat-pair.log" 2>&1 &
pids+=($!)
socat pty,raw,echo=0,link="$run/com44" exec:cat >"$run/socat-echo.log" 2>&1 &
pids+=($!)
# COM45: the virtual board, a Linux program on a pseudo-terminal of its own.
"$ref/tools/sim/modelq-sim" >"$run/sim.port" 2>"$run/sim.log" &
pids+=($!)
for _ in $(seq 50); do [ -s "$run/sim.port" ] && break; sleep 0.1; done
[ -s "$run/sim.port" ] || { echo "the virtual board did not start:" >&2; cat "$run/sim.log" >&2; exit 1; }
ln -s "/dev/$(head -n1 "$run/sim.port")" "$run/com45"
for link in com42 com43 com44 com45; do
  for _ in $(seq 50); do [ -e "$run/$link" ] && break; sleep 0.1; done
  [ -e "$run/$link" ] || { echo "socat did not create $run/$link" >&2; exit 1; }
  wine reg add 'HKLM\Software\Wine\Ports' /v "${link^^}" /d "$run/$link" /f >/dev/null 2>&1
done
# The server reads the port mapping when it starts.
wineserver -k
wineserver -w
# Warm-up with its output redirected: the Wine server and services started
# here must not inherit CTest's pipes, or CTest waits for them forever.
wineserver -p >/dev/null 2>&1
wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' >"$run/serialcomm.txt" 2>/dev/null </dev/null
grep -q COM42 "$run/serialcomm.txt" || { echo "COM42 is not listed in the prefix:" >&2; cat "$run/serialcomm.txt" >&2; exit 1; }

step "Windows suite under Wine"
export QACS_TEST_PORT=COM42 QACS_TEST_PEER=COM43 QACS_TEST_ECHO=COM44 QACS_TEST_PORTS_REQUIRED=1
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
grep -h "Wine does not enforce" "$build/Testing/Temporary/LastTest.log" 2>/dev/null | sort -u | sed 's/^/note: /' >&2 || true

step "the tool under Wine against the virtual board on COM45"
tool="$(find "$build" -name modelq.exe -not -path "$ref/*" -print -quit)"
[ -n "$tool" ] || { echo "modelq.exe was not built" >&2; exit 1; }
wine "$tool" --port COM45 info </dev/null
echo "Windows suite passed" >&2

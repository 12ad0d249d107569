#!/usr/bin/env bash
# Cross-builds the kit for Windows x64 (preset "windows") and runs its test
# suite under Wine in a fresh prefix, with real COM ports: socat pseudo-terminal
# pairs mapped into the prefix. Then makes the Windows packages (the NSIS
# installer and the ZIP) and takes the installer round the way a Windows
# developer would: silent install, the installed tool on the virtual board, a
# C program built against the installed kit with MinGW and with an
# MSVC-compatible compiler, silent uninstall. Each step prints its wall time.
# Exits non-zero when anything fails.
#
#   MODELQ_WINDOWS_BUILD  build directory (default: the preset's build/windows)
#   MODELQ_SOURCE_DIR     source tree (default: this checkout)
#   MODELQ_JOBS           parallel build and test jobs (default: the number of cores)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
src="${MODELQ_SOURCE_DIR:-$root}"
build="${MODELQ_WINDOWS_BUILD:-$src/build/windows}"
jobs="${MODELQ_JOBS:-$(nproc 2>/dev/null || echo 2)}"

"$root/scripts/deps.sh" windows

# Steps and their wall times, printed at the end, also when a step fails.
times=()
current=""
begin=0
started="$(date +%s)"
step_done() {
  [ -n "$current" ] && times+=("$(printf '%4ds  %s' "$(($(date +%s) - begin))" "$current")")
  current=""
}
step() {
  step_done
  current="$*"
  begin="$(date +%s)"
  printf '\n== %s\n' "$*" >&2
}
pids=()
finish() {
  local status=$?
  wineserver -k >/dev/null 2>&1 || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  step_done
  if ((${#times[@]})); then
    printf '\n== step times\n' >&2
    printf '  %s\n' "${times[@]}" >&2
    printf '  total %ds\n' "$(($(date +%s) - started))" >&2
  fi
  return "$status"
}
trap finish EXIT

step "cross build ($build)"
cmake --preset windows -S "$src" -B "$build" >/dev/null
cmake --build "$build" -j "$jobs"

step "exports of the DLLs against the Linux libraries"
ref="$build/linux-exports"
# (The same Linux build gives the virtual board for the tool's run below.)
cmake -S "$src" -B "$ref" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMODELQ_BUILD_TESTS=OFF \
      -DMODELQ_BUILD_TOOLS=ON -DMODELQ_BUILD_BENCH=OFF >/dev/null
libs=(qfmt qacs Orvane.Kinetrix.ModelQ Orvane.Libraries.Standard modelq modelqc)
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
  dll="$build/bin/lib$lib.dll"  # not the copies in the packages' staging folders
  [ -f "$dll" ] || dll=""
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
for bin in "$build"/bin/lib*.dll "$build"/bin/modelq.exe "$build"/bin/modelq-serve.dll; do
  extra="$(x86_64-w64-mingw32-objdump -p "$bin" | sed -n 's/^\s*DLL Name: //p' \
           | grep -Eiv '^(kernel32|advapi32|msvcrt|user32|ntdll|ucrtbase|api-ms-win-.*|ws2_32|mswsock|libqfmt|libqacs|libOrvane\..*|libmodelq)\.dll$' || true)"
  if [ -n "$extra" ]; then echo "$(basename "$bin") imports unexpected DLLs: $extra" >&2; exports_ok=0; fi
done
# The tool loads the dashboard's module for `serve` only: the sockets are the module's.
if x86_64-w64-mingw32-objdump -p "$build/bin/modelq.exe" | grep -Eiq 'DLL Name: (ws2_32|mswsock)\.dll'; then
  echo "modelq.exe imports the dashboard's socket DLLs" >&2
  exports_ok=0
fi
[ "$exports_ok" = 1 ] || { echo "export check failed" >&2; exit 1; }

step "MSVC import libraries of the C libraries"
# Each is a real import library, as lld-link and MSVC's linker read it: short
# import members that name the DLL and one function each (a MinGW .dll.a holds
# ordinary objects instead), for exactly the functions that the DLL exports.
for lib in qfmt qacs modelqc; do
  implib="$(find "$build" -path "$build/package" -prune -o -name "$lib.lib" -print -quit)"
  [ -f "$implib" ] || { echo "$lib.lib was not built" >&2; exit 1; }
  llvm-readobj "$implib" | awk -v want="lib$lib.dll" '
    /^File: / { file = substr($0, 7) }
    /^Format: / { imp = ($2 == "COFF-import-file") }
    imp && /^Symbol: __imp_/ {
      if (file != want) { print "member of " file " in the import library of " want > "/dev/stderr"; bad = 1 }
      print substr($2, 7)
    }
    END { exit bad }' | sort >"$ref/$lib.msvc"
  if diff -u "$ref/$lib.windows" "$ref/$lib.msvc" >"$ref/$lib.msvc.diff"; then
    echo "$lib.lib: $(wc -l <"$ref/$lib.msvc") import members, the DLL's exports" >&2
  else
    echo "$lib.lib does not import the DLL's exports (- DLL only, + import library only):" >&2
    cat "$ref/$lib.msvc.diff" >&2
    exit 1
  fi
done

step "fresh Wine prefix with mapped COM ports"
run="$build/wine-run"
export WINEPREFIX="$run/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -k >/dev/null 2>&1 || true
rm -rf "$run"
mkdir -p "$run"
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
tool="$build/bin/modelq.exe"
[ -f "$tool" ] || { echo "modelq.exe was not built" >&2; exit 1; }
wine "$tool" --port COM45 info </dev/null

step "the C interface under Wine against the virtual board on COM45"
# The C test program, built for Windows: the cases that need no board of
# their own kind (a silent board, one that answers errors, a hang-up run on
# Linux, where the test starts its own boards).
wine "$build/bin/capi_test.exe" --port COM45 </dev/null | tr -d '\r'

step "the dashboard under Wine (modelq.exe serve on COM45, the page in Linux's Chromium)"
/usr/bin/python3 "$src/tests/windows/serve_wine.py" --tool "$tool" --port COM45

step "packages: NSIS installer and ZIP"
pkg="$build/package"
rm -rf "$pkg"
cpack --config "$build/CPackConfig.cmake" -B "$pkg" >"$run/cpack.log" 2>&1 || { cat "$run/cpack.log" >&2; exit 1; }
installer=("$pkg"/modelq-*-win64.exe)
archive=("$pkg"/modelq-*-win64.zip)
[ -f "${installer[0]}" ] && [ -f "${archive[0]}" ] || { echo "cpack made no installer or ZIP:" >&2; ls "$pkg" >&2; exit 1; }
ls -l "${installer[0]}" "${archive[0]}" >&2

step "silent install under Wine"
# Into a folder of its own, with a space in its name, as from a Windows
# command prompt: NSIS takes /D= only last and unquoted.
inst_win='C:\Tools\ModelQ kit'
inst="$WINEPREFIX/drive_c/Tools/ModelQ kit"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ModelQ'
vendor_key='HKLM\Software\ModelQ host kit team'
wine cmd /c "$(winepath -w "${installer[0]}") /S /D=$inst_win" </dev/null
# A 64-bit installer writes the 64-bit registry view, where this query looks.
wine reg query "$uninstall_key" >"$run/uninstall-key.txt" 2>/dev/null </dev/null \
  || { echo "the installer registered no uninstaller" >&2; exit 1; }
uninstall_string="$(sed -n 's/^ *UninstallString *REG_SZ *//p' "$run/uninstall-key.txt" | tr -d '\r')"
[ "$uninstall_string" = "\"$inst_win\\Uninstall.exe\"" ] \
  || { echo "unexpected UninstallString: $uninstall_string" >&2; exit 1; }
for f in Uninstall.exe bin/modelq.exe bin/modelq-serve.dll bin/libqfmt.dll bin/libqacs.dll bin/libOrvane.Kinetrix.ModelQ.dll \
         bin/libOrvane.Libraries.Standard.dll bin/libmodelq.dll bin/libmodelqc.dll bin/ModelQ.dll \
         include/qfmt.h include/qacs.h include/modelq/modelq.h include/modelq/modelq_names.h \
         include/modelq/Board.hpp include/Orvane/Kinetrix/ModelQ.hpp include/Orvane/Libraries/Standard.hpp \
         lib/qfmt.lib lib/qacs.lib lib/modelqc.lib lib/libmodelqc.dll.a lib/pkgconfig/modelqc.pc lib/libqfmt.dll.a lib/libqacs.dll.a lib/libOrvane.Kinetrix.ModelQ.dll.a \
         lib/libOrvane.Libraries.Standard.dll.a lib/libmodelq.dll.a lib/cmake/ModelQ/ModelQConfig.cmake \
         lib/pkgconfig/qfmt.pc lib/pkgconfig/qacs.pc lib/pkgconfig/modelq.pc share/doc/modelq/README.md \
         share/doc/modelq/windows.md; do
  [ -f "$inst/$f" ] || { echo "the installed kit lacks $f" >&2; exit 1; }
done
# The .NET assembly is the one the build made (Mono's compiler, in the build tree).
cmp "$build/dotnet/ModelQ.dll" "$inst/bin/ModelQ.dll" || { echo "the installed ModelQ.dll is not the built one" >&2; exit 1; }
# The ZIP holds the same tree, without the uninstaller.
(cd "$inst" && find . -type f ! -name Uninstall.exe | sed 's|^\./||' | sort) >"$run/installed.txt"
unzip -Z1 "${archive[0]}" | grep -v '/$' | sed 's|^[^/]*/||' | sort >"$run/zip.txt"
diff -u "$run/installed.txt" "$run/zip.txt" >&2 || { echo "the ZIP and the installed tree differ (- installed, + ZIP)" >&2; exit 1; }
echo "installed $(wc -l <"$run/installed.txt") files and the uninstaller; the ZIP holds the same" >&2
version="$(wine "$inst_win\\bin\\modelq.exe" --version </dev/null | tr -d '\r')"
[[ "$version" =~ ^modelq\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "installed modelq.exe --version: '$version'" >&2; exit 1; }
echo "$version" >&2
wine "$inst_win\\bin\\modelq.exe" --port COM45 info </dev/null

# The consumer programs run with the installed bin folder on their PATH.
consumer="$src/tests/windows/consumer"
board_info() {
  local out
  out="$(WINEPATH="$inst_win\\bin" wine "$1" COM45 </dev/null | tr -d '\r')" || { echo "$out" >&2; return 1; }
  echo "$out" >&2
  grep -Eq '^mode 0x0[0-4]$' <<<"$out" && grep -Eq '^firmware version 0x[0-9A-F]{8}$' <<<"$out" \
    || { echo "$1 did not print the mode and the firmware version" >&2; return 1; }
}
# The link line of a program (board_info.exe unless named) names `lib`, an
# import library of the installed kit.
links_with() { ninja -C "$1" -t commands "${3:-board_info.exe}" | tail -n1 | grep -qF "$inst/lib/$2"; }
# capi_info.exe, over the C interface, prints the board's type, firmware and mode.
capi_info() {
  local out
  out="$(WINEPATH="$inst_win\\bin" wine "$1" COM45 </dev/null | tr -d '\r')" || { echo "$out" >&2; return 1; }
  echo "$out" >&2
  grep -Eq '^type KR/T$' <<<"$out" && grep -Eq '^mode [A-Z][a-z]+ mode$' <<<"$out" \
    || { echo "$1 did not print the type and the mode" >&2; return 1; }
}

step "MSVC-target C program (clang-cl, lld-link) against the installed kit"
cmake -S "$consumer" -B "$run/msvc" -G Ninja --toolchain "$consumer/clang-msvc.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DBOARD_INFO_WITHOUT_CRT=ON "-DCMAKE_PREFIX_PATH=$inst" >"$run/msvc.log" 2>&1 \
  && cmake --build "$run/msvc" >>"$run/msvc.log" 2>&1 || { cat "$run/msvc.log" >&2; exit 1; }
for l in qacs.lib qfmt.lib; do
  links_with "$run/msvc" "$l" || { echo "the MSVC build did not link $l of the installed kit" >&2; exit 1; }
done
board_info "$run/msvc/board_info.exe"
links_with "$run/msvc" modelqc.lib capi_info.exe || { echo "the MSVC build did not link modelqc.lib of the installed kit" >&2; exit 1; }
capi_info "$run/msvc/capi_info.exe"

step "MinGW C programs against the installed kit (CMake package, pkg-config)"
cmake -S "$consumer" -B "$run/mingw" -G Ninja -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc "-DCMAKE_PREFIX_PATH=$inst" >"$run/mingw.log" 2>&1 \
  && cmake --build "$run/mingw" >>"$run/mingw.log" 2>&1 || { cat "$run/mingw.log" >&2; exit 1; }
for l in libqacs.dll.a libqfmt.dll.a; do
  links_with "$run/mingw" "$l" || { echo "the MinGW build did not link $l of the installed kit" >&2; exit 1; }
done
board_info "$run/mingw/board_info.exe"
links_with "$run/mingw" libmodelqc.dll.a capi_info.exe || { echo "the MinGW build did not link libmodelqc.dll.a" >&2; exit 1; }
capi_info "$run/mingw/capi_info.exe"
# pkg-config escapes the space of the folder with a backslash, which eval reads.
pcflags="$(PKG_CONFIG_PATH="$inst/lib/pkgconfig" pkg-config --cflags --libs qacs)"
eval "x86_64-w64-mingw32-gcc -std=c11 -O2 $(printf '%q' "$consumer/board_info.c") $pcflags \
      -o $(printf '%q' "$run/board_info_pc.exe")"
board_info "$run/board_info_pc.exe"
# The C++ libraries too, from a MinGW program of the same kind as the kit's
# (the -posix compilers, the runtimes linked in): one call into each of the
# five libraries.
cmake -S "$src/tests/install/consumer" -B "$run/mingw-cxx" -G Ninja -DCMAKE_SYSTEM_NAME=Windows \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix \
      -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix -DCMAKE_EXE_LINKER_FLAGS=-static \
      "-DCMAKE_PREFIX_PATH=$inst" >"$run/mingw-cxx.log" 2>&1 \
  && cmake --build "$run/mingw-cxx" >>"$run/mingw-cxx.log" 2>&1 || { cat "$run/mingw-cxx.log" >&2; exit 1; }
out="$(WINEPATH="$inst_win\\bin" wine "$run/mingw-cxx/consumer.exe" </dev/null | tr -d '\r')"
[ "$out" = ok ] || { echo "the C++ consumer printed: $out" >&2; exit 1; }
echo "C++ consumer of the five libraries: $out" >&2

step "silent uninstall under Wine"
# The uninstaller, the program that its registered command names, starts a
# copy of itself from the temporary folder and returns at once; the copy
# removes the kit. Wait a bounded time for the folder and the registry keys
# to go.
uninstaller="${uninstall_string#\"}"
wine "${uninstaller%\"}" /S </dev/null
returned=$SECONDS
deadline=$((SECONDS + 60))
until [ ! -e "$inst" ] && ! wine reg query "$uninstall_key" >/dev/null 2>&1 </dev/null \
      && ! wine reg query "$vendor_key" >/dev/null 2>&1 </dev/null; do
  if ((SECONDS >= deadline)); then
    echo "after 60 s the uninstaller has not removed the kit:" >&2
    [ -e "$inst" ] && (cd "$inst" && find . >&2)
    wine reg query "$uninstall_key" >&2 </dev/null || true
    wine reg query "$vendor_key" >&2 </dev/null || true
    exit 1
  fi
  sleep 0.2
done
echo "the install folder and the registry keys are gone $((SECONDS - returned)) s after the uninstaller returned" >&2
step_done
echo "Windows suite passed" >&2

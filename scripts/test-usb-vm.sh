#!/usr/bin/env bash
# The USB bridge path on a real kernel. Boots a small virtual machine (QEMU,
# software emulation) with Debian's kernel and four emulated USB serial bridges
# (vendor 0403, product 6001) on an emulated xHCI controller; the guest's own
# serial driver binds to them and their serial lines end at virtual boards
# (modelq-sim) on host pseudo-terminals. Inside, tests/usbvm/guest_test.cpp
# runs the kit against them and asks the host to unplug and replug bridges;
# the host judges its report, QEMU's trace of the vendor requests that reached
# the emulated chips, and what the boards saw. Checks: docs/bridge.md.
#
# The kernel package is downloaded once into build/usbvm/kernel (nothing is
# installed on the host); each run's files are in build/usbvm/run.
#
#   MODELQ_JOBS       parallel build jobs (default: the cores, at most 4)
#   USBVM_TIME_LIMIT  seconds that QEMU may run (default 240)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/default
cache=build/usbvm/kernel
run=build/usbvm/run
limit=${USBVM_TIME_LIMIT:-240}  # a hard limit on QEMU: a guest that does not come up fails the run

# Bridges, by USB serial number (also their QEMU device ids): two that lead to
# boards answering with the serial number given, one whose serial number does
# not fit a listing entry (16 characters), and one whose board answers nothing.
bridge_a=MQ1234 board_a=1234
bridge_b=MQ5678 board_b=5678
bridge_long=MQ0123456789ABCD
bridge_silent=MQ9999 board_silent=9999
# Plugged only late in the run: bridges with nothing behind them that take the
# ttys up to ttyUSB9, then the eleventh adapter, whose tty is ttyUSB10.
bridge_eleventh=MQ2468 board_eleventh=2468
fillers=(MQF1 MQF2 MQF3 MQF4 MQF5 MQF6 MQF7 MQF8 MQF9 MQF10)
modules=(usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio)
# What the guest reports, in its order.
guest_checks=(bridges-attached port-listing bridge-listing long-serial-unlisted port-names port-details open latency-timer
              exclusive frames second-bridge hardware-reset no-thread no-file-left default-boot tty-after-pins unplug-during-request replug
              tool-only-bridge tool-serial tool-change-needs-board
              eleventh-attached eleventh-listing eleventh-open eleventh-refusals eleventh-board tool-eleventh)

say() { echo "usb-vm: $*"; }
die() { say "$*" >&2; exit 1; }
stage_start=$SECONDS
stage() {  # ends the stage running since the last call
    say "stage $1: $((SECONDS - stage_start)) s"
    stage_start=$SECONDS
}

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# ---------------------------------------------------------------- packages, build
scripts/deps.sh usbvm
cores=$(nproc 2>/dev/null || echo 2)
[ -f "$build/build.ninja" ] || cmake --preset default
cmake --build --preset default -j "${MODELQ_JOBS:-$((cores < 4 ? cores : 4))}" --target modelq modelq-sim usbvm_guest_test
stage build

# ---------------------------------------------------------------- guest kernel
# The image package that linux-image-amd64 depends on, e.g. linux-image-6.1.0-59-amd64.
kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null | awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }'
}
sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
package=$(kernel_package)
if [ -z "$package" ]; then
    $sudo apt-get update -qq
    package=$(kernel_package)
fi
[ -n "$package" ] || die "cannot tell which kernel package linux-image-amd64 depends on"
kernel=$cache/$package
if [ ! -f "$kernel/ready" ]; then
    rm -rf "$kernel"
    mkdir -p "$kernel/deb"
    chmod 777 "$kernel/deb"  # apt downloads as its own unprivileged user
    if ! (cd "$kernel/deb" && apt-get download -qq "$package"); then
        $sudo apt-get update -qq
        (cd "$kernel/deb" && apt-get download -qq "$package") || die "cannot download $package"
    fi
    wanted=(./boot/vmlinuz-*)
    for m in "${modules[@]}"; do wanted+=("./lib/modules/*/kernel/drivers/usb/*/$m.ko"); done
    dpkg-deb --fsys-tarfile "$kernel"/deb/*.deb | tar -x -C "$kernel" --wildcards "${wanted[@]}"
    rm -rf "$kernel/deb"
    touch "$kernel/ready"
fi
vmlinuz=$(echo "$kernel"/boot/vmlinuz-*)
[ -f "$vmlinuz" ] || die "no kernel image in $kernel"
stage "kernel ($package)"

# ---------------------------------------------------------------- initramfs
rm -rf "$run"
root=$run/root
mkdir -p "$root"/{bin,lib,lib64,lib/modules,proc,sys,dev,tmp}
busybox=/bin/busybox
[[ $(ldd "$busybox" 2>&1 || true) == *"not a dynamic executable"* ]] || die "$busybox is not the static busybox (busybox-static)"
cp "$busybox" "$root/bin/busybox"
for m in "${modules[@]}"; do cp "$kernel"/lib/modules/*/kernel/drivers/usb/*/"$m.ko" "$root/lib/modules/"; done
programs=("$build/tests/usbvm/usbvm_guest_test" "$build/tools/cli/modelq")
for program in "${programs[@]}"; do
    cp "$program" "$root/bin/"
    # Every shared library that ldd names, beside the others in /lib; the loader where binaries look for it.
    while read -r lib; do
        case $lib in
            */ld-linux*) cp -L "$lib" "$root/lib64/" ;;
            /*) cp -L "$lib" "$root/lib/" ;;
        esac
    done < <(ldd "$program" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }')
done
cat >"$root/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin LD_LIBRARY_PATH=/lib
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for m in ${modules[*]}; do insmod /lib/modules/\$m.ko || echo "fail modules: insmod \$m"; done
usbvm_guest_test --talking $bridge_a=$board_a --talking $bridge_b=$board_b --unlisted $bridge_long --silent $bridge_silent \\
    --eleventh $bridge_eleventh=$board_eleventh --fillers $(IFS=,; echo "${fillers[*]}")
echo "guest-exit \$?"
poweroff -f
EOF
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet) >"$run/initrd.cpio"
stage initramfs

# ---------------------------------------------------------------- boards on the host
declare -A chardev_of board_pid
start_board() {  # name serial [options]: a virtual board; sets port_NAME to its /dev/pts/N
    local name=$1 serial=$2
    shift 2
    "$build/tools/sim/modelq-sim" --serial "$serial" "$@" >"$run/board-$name.out" 2>"$run/board-$name.log" &
    pids+=($!)
    board_pid[$name]=$!
    local waited=0
    until [ -s "$run/board-$name.out" ]; do
        ((waited++ < 100)) || die "the virtual board $name did not start: $(cat "$run/board-$name.log")"
        sleep 0.05
    done
    printf -v "port_$name" '/dev/%s' "$(head -n1 "$run/board-$name.out")"
}
start_board a "$board_a"
start_board b "$board_b"
start_board silent "$board_silent" --silent
start_board eleventh "$board_eleventh"
chardev_of=([$bridge_a]=ca [$bridge_b]=cb [$bridge_long]=clong [$bridge_silent]=csilent [$bridge_eleventh]=celeventh)
for f in "${fillers[@]}"; do chardev_of[$f]=c$f; done
stage boards

# ---------------------------------------------------------------- the guest's run
console=$run/console.log
trace=$run/trace.log
qmp_socket=$run/qmp.sock
# The bridges with their serial lines: a host pseudo-terminal each, /dev/null for the long serial number's.
usb=(-device qemu-xhci,id=xhci
     -chardev "serial,id=ca,path=$port_a" -device "usb-serial,id=$bridge_a,chardev=ca,serial=$bridge_a"
     -chardev "serial,id=cb,path=$port_b" -device "usb-serial,id=$bridge_b,chardev=cb,serial=$bridge_b"
     -chardev "file,id=clong,path=/dev/null" -device "usb-serial,id=$bridge_long,chardev=clong,serial=$bridge_long"
     -chardev "serial,id=csilent,path=$port_silent"
     -device "usb-serial,id=$bridge_silent,chardev=csilent,serial=$bridge_silent"
     -chardev "serial,id=celeventh,path=$port_eleventh")
# (A usb-serial device attaches only once its character device is open, which a null one never is.)
for f in "${fillers[@]}"; do usb+=(-chardev "file,id=c$f,path=/dev/null"); done
# Software emulation: under KVM a guest kernel was seen to hang right after decompression.
timeout -k 5 "$limit" qemu-system-x86_64 -accel tcg -m 512 -nodefaults -no-user-config -display none -no-reboot \
    -serial "file:$console" -kernel "$vmlinuz" -initrd "$run/initrd.cpio" \
    -append "console=ttyS0 panic=-1 quiet" -qmp "unix:$qmp_socket,server=on,wait=off" \
    -trace usb_serial_handle_control -trace usb_serial_unsupported_control -D "$trace" "${usb[@]}" &
qemu=$!
pids+=("$qemu")

# QMP: one connection for the run; each command waits for its answer.
waited=0
until [ -S "$qmp_socket" ]; do
    ((waited++ < 200)) || die "QEMU did not start (no QMP socket)"
    kill -0 "$qemu" 2>/dev/null || die "QEMU ended at once"
    sleep 0.05
done
coproc QMP { socat - "UNIX-CONNECT:$qmp_socket"; }
deleted=" "  # ids of the devices whose removal QEMU has finished
qmp_line() {  # reads one line from QMP into $line, noting removals; false after 20 s without one
    IFS= read -r -t 20 line <&"${QMP[0]}" || return 1
    if [[ $line == *'"DEVICE_DELETED"'* && $line =~ \"device\":\ *\"([^\"]*)\" ]]; then
        deleted+="${BASH_REMATCH[1]} "
    fi
}
qmp() {  # sends one command; false on an error answer or none
    printf '%s\n' "$1" >&"${QMP[1]}"
    local line
    while qmp_line; do
        case $line in
            *'"return"'*) return 0 ;;
            *'"error"'*) say "QMP: $line" >&2; return 1 ;;
        esac
    done
    return 1
}
unplug() {  # removes the bridge and waits until QEMU has let go of it and its serial line
    deleted=${deleted// $1 / }
    qmp "{\"execute\":\"device_del\",\"arguments\":{\"id\":\"$1\"}}" || return 1
    local line
    while [[ $deleted != *" $1 "* ]]; do qmp_line || return 1; done
}
plug() {
    qmp "{\"execute\":\"device_add\",\"arguments\":{\"driver\":\"usb-serial\",\"id\":\"$1\",\"chardev\":\"${chardev_of[$1]}\",\"serial\":\"$1\"}}"
}
IFS= read -r -t 20 _greeting <&"${QMP[0]}" || die "no QMP greeting"
qmp '{"execute":"qmp_capabilities"}' || die "QMP refused the capabilities"

# Follow the console: report lines go to the log, "host unplug|plug SERIAL" lines are acted upon.
actions=0
while IFS= read -r line; do
    line=${line%$'\r'}
    case $line in
        "host unplug "* | "host plug "*)
            action=${line#host } serial=${action#* } action=${action%% *}
            if [ -z "${chardev_of[$serial]:-}" ]; then
                say "the guest asked to $action an unknown bridge '$serial'" >&2
            else
                "$action" "$serial" || say "could not $action $serial" >&2
            fi
            actions=$((actions + 1))
            ;;
    esac
done < <(tail -n +1 -s 0.2 -F --pid="$qemu" "$console" 2>/dev/null)
qemu_status=0
wait "$qemu" || qemu_status=$?
stage "guest run ($actions plug actions)"

for name in a b silent eleventh; do kill -TERM "${board_pid[$name]}" 2>/dev/null || true; done
for name in a b silent eleventh; do wait "${board_pid[$name]}" 2>/dev/null || true; done

# ---------------------------------------------------------------- judging
failed=0
result() {  # name ok|fail detail
    [ "$2" = ok ] || failed=$((failed + 1))
    echo "$2 $1${3:+: $3}"
}
tr -d '\r' <"$console" >"$run/report.log"
if [ "$qemu_status" -eq 124 ] || [ "$qemu_status" -eq 137 ]; then
    result guest fail "QEMU stopped after the time limit of $limit s; last console lines: $(tail -n 5 "$run/report.log" | tr '\n' '|')"
elif ! grep -qx done "$run/report.log"; then
    result guest fail "the guest did not finish its run (QEMU status $qemu_status); last console lines: $(tail -n 5 "$run/report.log" | tr '\n' '|')"
else
    result guest ok "QEMU status $qemu_status"
fi
if modules_failed=$(grep -E '^fail modules' "$run/report.log"); then
    result modules fail "${modules_failed//$'\n'/; }"
fi
for check in "${guest_checks[@]}"; do
    line=$(grep -E "^(ok|fail) $check(:|$)" "$run/report.log" | head -n1 || true)
    case $line in
        "ok $check"*) result "$check" ok "${line#ok $check: }" ;;
        "fail $check"*) result "$check" fail "${line#fail $check: }" ;;
        *) result "$check" fail "not reported by the guest" ;;
    esac
done

# The pin sequences stopped at their first request, which the emulated chip
# refused: set bit mode (vendor request 0x0B, type 0x40) with mode 0x20 and
# the reset mask 0xF1, then the default-boot mask 0xF5. No other mask reached it.
refused=$({ grep -o 'unsupported/bogus control 0x400b, value 0x[0-9a-f]*' "$trace" || true; } | awk '{ print $NF }' | tr '\n' ' ')
reached=$(grep -c 'usb_serial_handle_control .* got control 0x400b,' "$trace" 2>/dev/null || true)
if [ "$refused" = "0x20f1 0x20f5 " ] && [ "$reached" -eq 2 ]; then
    result trace-bit-mode ok "refused: $refused"
else
    result trace-bit-mode fail "bit-mode requests refused: '$refused', received: $reached (want 0x20f1 0x20f5, 2)"
fi
# The latency timer request: the guest primed 16 ms, QacsOpen then set 1 ms.
latency=$({ grep -o 'got control 0x4009, value 0x[0-9a-f]*' "$trace" || true; } | awk '{ print $NF }' | tr '\n' ' ')
if [[ " $latency" == *" 0x10 0x1 "* ]]; then
    result trace-latency ok "latency timer requests: $latency"
else
    result trace-latency fail "latency timer requests: '$latency' (want 0x10 followed by 0x1)"
fi
# The silent board took the request that was pending at the unplug, and answered nothing.
silent_board=$(grep -o 'stopped after [0-9]* frames received, [0-9]* replies' "$run/board-silent.log" || true)
if [[ $silent_board =~ after\ ([1-9][0-9]*)\ frames\ received,\ 0\ replies ]]; then
    result silent-board ok "$silent_board"
else
    result silent-board fail "'$silent_board' (want at least 1 frame received, 0 replies)"
fi
stage judging

say "total: $SECONDS s"
if ((failed)); then
    say "$failed checks failed; console: $console, trace: $trace, boards: $run/board-*.log"
    exit 1
fi
say "all checks passed"

"""Request/reply round trips on one virtual board (modelq-sim), three ways, in the same run:

- pyserial: the ModeGet frame written and its reply read and checked by hand,
  the way a script without the kit does it (the baseline);
- modelq: Board.mode() of the Python package;
- C++: modelq::Board::Request of the client library (a child process).

Each way runs ROUNDS times COUNT round trips, interleaved; the figures are
the medians per round trip, wall time and the process's CPU time.
"""

import argparse
import statistics
import subprocess
import time

import serial

import modelq


def pyserial_loop(port, count):
    line = serial.Serial("/dev/" + port, 115200, timeout=0.5)
    try:
        frame_id = 0

        def mode():
            nonlocal frame_id
            frame_id = (frame_id + 1) & 0xFF
            frame = bytes([0x02, frame_id, 1, 0x06])
            line.write(frame + bytes([sum(frame[1:]) & 0xFF]))
            reply = line.read(6)
            if (len(reply) != 6 or reply[0] != 0x02 or reply[1] != frame_id or reply[3] != 0x86
                    or sum(reply[1:5]) & 0xFF != reply[5]):
                raise RuntimeError(f"bad reply {reply.hex()}")
            return reply[4]

        return timed(mode, count)
    finally:
        line.close()


def modelq_loop(port, count):
    with modelq.Board(port=port) as board:
        return timed(board.mode, count)


def cpp_loop(program, port, count):
    out = subprocess.run([program, port, str(count), str(count // 10)], check=True, capture_output=True, text=True)
    wall, cpu = map(float, out.stdout.split())
    return wall, cpu


def timed(call, count):
    for _ in range(count // 10):
        call()
    cpu = time.process_time()
    start = time.perf_counter()
    for _ in range(count):
        call()
    wall = time.perf_counter() - start
    return wall * 1e6 / count, (time.process_time() - cpu) * 1e6 / count


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sim", required=True, help="the modelq-sim program")
    parser.add_argument("--cpp", required=True, help="the C++ request loop program")
    parser.add_argument("--count", type=int, default=5000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    sim = subprocess.Popen([args.sim], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        port = sim.stdout.readline().strip()
        runs = {"pyserial": [], "modelq": [], "C++": []}
        for _ in range(args.rounds):
            runs["pyserial"].append(pyserial_loop(port, args.count))
            runs["modelq"].append(modelq_loop(port, args.count))
            runs["C++"].append(cpp_loop(args.cpp, port, args.count))
    finally:
        sim.terminate()
        sim.wait()

    median = {name: (statistics.median(w for w, _ in r), statistics.median(c for _, c in r)) for name, r in runs.items()}
    print(f"ModeGet round trips on modelq-sim ({port}), {args.rounds} x {args.count}, medians per round trip:")
    print(f"{'':10} {'wall us':>9} {'CPU us':>9}")
    for name, (wall, cpu) in median.items():
        print(f"{name:10} {wall:9.2f} {cpu:9.2f}")
    wall, cpu = median["modelq"]
    checks = [
        ("wall time, modelq / pyserial", wall / median["pyserial"][0], 1.0),
        ("CPU time, modelq / pyserial", cpu / median["pyserial"][1], 2 / 3),
        ("wall time, modelq / C++", wall / median["C++"][0], 1.3),
    ]
    failed = False
    for what, ratio, limit in checks:
        ok = ratio <= limit
        failed |= not ok
        print(f"{what:30} {ratio:6.3f}  (at most {limit:.3f}) {'ok' if ok else 'OVER'}")
    return 1 if failed else 0


if __name__ == "__main__":
    raise SystemExit(main())

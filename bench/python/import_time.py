"""Start-up of a Python process that imports the package, against one that imports pyserial, in the same run.

    import_time.py [--runs N] [--python PATH]

Each way a whole process of the interpreter: ``-c pass`` (the interpreter
alone), ``-c 'import serial'`` (the baseline), ``-c 'import modelq'``, and
the import with the first enum used and with every enum built (printed, not
held to a limit), run in turn N times each (interleaved, so that a change of the
machine's load falls on all three). Prints the median wall time and CPU
time (user + system, of the child) of each way and the ratio of modelq to
pyserial against its limit; exits with 1 when the ratio is over it.
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import time

LIMIT = 1.5  # import modelq against import serial, wall time

WAYS = [("python3 -c pass", "pass"), ("import serial", "import serial"), ("import modelq", "import modelq"),
        # The enums are built when first used: the first costs the import of enum.
        ("+ modelq.Mode", "import modelq; modelq.Mode"),
        ("+ all 15 enums", "import modelq; modelq.ENUMS")]


def run_once(python, code):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run([python, "-c", code], check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=40)
    parser.add_argument("--python", default=sys.executable)
    args = parser.parse_args()
    for _, code in WAYS:  # warm: the files in the page cache, the byte code there
        run_once(args.python, code)
    figures = {name: ([], []) for name, _ in WAYS}
    for _ in range(args.runs):
        for name, code in WAYS:
            wall, cpu = run_once(args.python, code)
            figures[name][0].append(wall)
            figures[name][1].append(cpu)
    medians = {name: (statistics.median(w) * 1e3, statistics.median(c) * 1e3) for name, (w, c) in figures.items()}
    print(f"{args.runs} runs each, interleaved; medians of whole processes ({args.python}, "
          f"load {os.getloadavg()[0]:.1f})")
    print(f"{'way':<18} {'wall ms':>8} {'CPU ms':>8}")
    for name, (wall, cpu) in medians.items():
        print(f"{name:<18} {wall:8.2f} {cpu:8.2f}")
    base, ours = medians["import serial"], medians["import modelq"]
    ratio = ours[0] / base[0]
    print(f"import modelq / import serial: wall {ratio:.2f} (limit {LIMIT}), CPU {ours[1] / base[1]:.2f}; "
          f"beyond the bare interpreter: {ours[0] - medians['python3 -c pass'][0]:.2f} ms against "
          f"{base[0] - medians['python3 -c pass'][0]:.2f} ms")
    return 0 if ratio <= LIMIT else 1


if __name__ == "__main__":
    sys.exit(main())

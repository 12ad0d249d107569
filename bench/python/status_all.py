"""The status of 16 virtual boards (modelq-sim, one process each) from one Python thread, in the same run:

- one board: Board.status() of one board (one round trip's time: its seven
  requests are under way together);
- in turn: Board.status() of each of the 16 boards, one after the other;
- together: modelq.status_all() of the 16 boards, every request of every
  board under way at once.

Each way runs ROUNDS times COUNT calls, interleaved; the figures are the
medians per call, wall time and the process's CPU time.
"""

import argparse
import statistics
import subprocess
import time

import modelq


def timed(call, count):
    call()
    cpu = time.process_time()
    start = time.perf_counter()
    for _ in range(count):
        call()
    return (time.perf_counter() - start) / count, (time.process_time() - cpu) / count


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sim", required=True, help="the modelq-sim program")
    parser.add_argument("--boards", type=int, default=16)
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    sims = [subprocess.Popen([args.sim], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            for _ in range(args.boards)]
    boards = []
    try:
        boards = [modelq.Board(port=s.stdout.readline().strip()) for s in sims]
        ways = {
            "one board": lambda: boards[0].status(),
            "in turn": lambda: [b.status() for b in boards],
            "together": lambda: modelq.status_all(boards),
        }
        figures = {name: [] for name in ways}
        for _ in range(args.rounds):
            for name, call in ways.items():
                figures[name].append(timed(call, args.count))
        one = statistics.median(w for w, _ in figures["one board"])
        print(f"status of {args.boards} boards, {args.rounds} rounds of {args.count} calls (medians per call)")
        for name, values in figures.items():
            wall = statistics.median(w for w, _ in values)
            cpu = statistics.median(c for _, c in values)
            print(f"  {name:10} {wall * 1e6:9.1f} us wall ({wall / one:5.2f} x one board)  {cpu * 1e6:9.1f} us CPU")
    finally:
        for b in boards:
            b.close()
        for s in sims:
            s.terminate()
            s.wait()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Runs the shell examples of the docs as printed, against the virtual board.

    shell_examples.py SOURCE_DIR PAGE...

An example is a code block of a page with lines that begin with "$ ": each
such line is a command, the lines below it until the next are what it
prints. The commands run in order, one block after another, in a fresh
folder, with the built programs on PATH as the README says. A block right
after the comment `<!-- example: not run ... -->` is left out (it needs
hardware, or runs until stopped).

A command `modelq-sim ...` whose printed output begins with its port (pts/N)
is a virtual board that keeps running: it is started in the background, and
the port it prints takes the place of the page's port in the rest of the
block; `kill %1` stops it as the shell would, and the end of the block
stops any still running. Every line that a page prints
under a command must come out of it, compared after the port and every
number are masked (times, temperatures and ports differ from run to run),
and a line with "..." or "…" is an abbreviation that is not compared. A
command shown with no output must exit with 0.
"""

import os
import re
import signal
import subprocess
import sys
import tempfile

NOT_RUN = re.compile(r"<!--\s*example: not run")
NUMBER = re.compile(r"\d+(\.\d+)?")
PORT = re.compile(r"pts/\d+")


def blocks(text):
    """The code blocks of a page with their commands: (line number, lines)."""
    lines = text.splitlines()
    found, i = [], 0
    while i < len(lines):
        line = lines[i]
        fenced = line.startswith("```")
        if fenced or (line.startswith("    ") and (i == 0 or not lines[i - 1].strip())):
            start, body = i, []
            if fenced:
                i += 1
                while i < len(lines) and not lines[i].startswith("```"):
                    body.append(lines[i])
                    i += 1
            else:
                while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                    body.append(lines[i][4:])
                    i += 1
                i -= 1
            before = next((l for l in reversed(lines[:start]) if l.strip()), "")
            if any(l.startswith("$ ") for l in body) and not NOT_RUN.search(before):
                found.append((start + 1, [l.rstrip() for l in body]))
        i += 1
    return found


def commands(body):
    """The commands of a block, each with the lines shown below it."""
    out = []
    for line in body:
        if line.startswith("$ "):
            out.append((line[2:], []))
        elif out and line.strip():
            out[-1][1].append(line)
    return out


def masked(line):
    return NUMBER.sub("0", PORT.sub("pts/N", line)).rstrip()


def run_block(where, body, env, folder):
    failures, boards, ports = [], [], {}

    def local(command):
        for shown, real in ports.items():
            command = command.replace(shown, real)
        return command

    try:
        for command, shown in commands(body):
            cmd = local(command)
            if re.match(r"modelq-sim\b", cmd) and shown and PORT.fullmatch(shown[0].strip()):
                board = subprocess.Popen(cmd.rstrip(" &"), shell=True, cwd=folder, env=env,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                         start_new_session=True)
                boards.append(board)
                real = board.stdout.readline().strip()
                if not PORT.fullmatch(real):
                    failures.append(f"{where}: `{command}` printed no port: {real!r}")
                    return failures
                ports[shown[0].strip()] = real
                said = board.stderr.readline()
                for line in shown[1:]:
                    if masked(line) != masked(said):
                        failures.append(f"{where}: `{command}` said {said.strip()!r}, the page {line!r}")
                continue
            if re.fullmatch(r"kill %\d+", cmd.strip()) and boards:
                # The shell's job: the board started last, stopped as kill does.
                board = boards.pop()
                os.killpg(board.pid, signal.SIGTERM)
                said = board.communicate(timeout=10)[1]
                got = {masked(l) for l in said.splitlines()}
                for line in shown:
                    if masked(line) not in got:
                        failures.append(f"{where}: `{command}`: the board did not say {line!r}: {said!r}")
                continue
            result = subprocess.run(cmd, shell=True, cwd=folder, env=env, capture_output=True, text=True,
                                    timeout=60)
            got = {masked(l) for l in (result.stdout + result.stderr).splitlines()}
            if not shown and result.returncode != 0:
                failures.append(f"{where}: `{command}` exited with {result.returncode}:\n{result.stderr}")
            for line in shown:
                if "..." in line or "…" in line:
                    continue
                if masked(local(line)) not in got:
                    failures.append(f"{where}: `{command}` did not print {line!r}; it printed:\n"
                                    f"{result.stdout}{result.stderr}")
    finally:
        for board in boards:
            os.killpg(board.pid, signal.SIGTERM)
            board.communicate(timeout=10)
    return failures


def main():
    source, pages = sys.argv[1], sys.argv[2:]
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join(os.environ["MODELQ_PROGRAM_DIRS"].split(";") + [env.get("PATH", "")])
    failures, ran, examples = [], 0, 0
    with tempfile.TemporaryDirectory(prefix="modelq-docs-") as folder:
        for page in pages:
            with open(os.path.join(source, page), encoding="utf-8") as f:
                text = f.read()
            for line, body in blocks(text):
                examples += 1
                ran += len(commands(body))
                failures += run_block(f"{page}:{line}", body, env, folder)
    for failure in failures:
        print(failure)
    print(f"{ran} commands of {examples} examples run, {len(failures)} lines that differ from the page")
    return 1 if failures or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())

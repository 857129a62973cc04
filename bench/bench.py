#!/usr/bin/env python3
"""Runs tarvik on a fixed set of specifications at fixed bounds and reports,
for each run, the wall time, tarvik's own CPU time, the CPU time of its
children (the z3 runs), tarvik's peak resident memory and the number of
states per level.

Run by hand (it is not part of `make test`); a whole run takes a while. Build
a release binary first, for example

    cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build build-release --target tarvik
    bench/bench.py --tarvik build-release/tarvik > bench/results-new.txt

Given `--previous FILE` (the output of an earlier run), every figure is
followed by its ratio to the same figure in that file (new / old; below 1 is
better for times and memory).

Linux only: the figures are read from /proc while tarvik runs and once it has
ended, before it is reaped.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TICKS = os.sysconf("SC_CLK_TCK")

# (name, specification in bench/, bound)
CASES = [
    ("simple-80", "simple.tarvik", 80),
    ("simple-120", "simple.tarvik", 120),
    ("simple-160", "simple.tarvik", 160),
    ("doubling-10", "doubling.tarvik", 10),
    ("doubling-11", "doubling.tarvik", 11),
    ("doubling-12", "doubling.tarvik", 12),
    ("signed-pairs-3", "signed-pairs.tarvik", 3),
    ("wide-3", "wide.tarvik", 3),
]

FIELDS = ["wall_s", "own_cpu_s", "child_cpu_s", "peak_rss_mb"]


def proc_times(pid):
    """(own CPU, CPU of waited-for children) in seconds, from /proc."""
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    # The command name may hold blanks; the fields after it are numbers.
    fields = stat[stat.rindex(")") + 2:].split()
    utime, stime, cutime, cstime = (int(x) for x in fields[11:15])
    return (utime + stime) / TICKS, (cutime + cstime) / TICKS


def peak_rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run_case(tarvik, spec, bound, limit):
    with tempfile.TemporaryFile() as out:
        start = time.monotonic()
        proc = subprocess.Popen([tarvik, spec, str(bound)], stdout=out,
                                stderr=subprocess.STDOUT, cwd=HERE)
        peak = 0
        timed_out = False
        while True:
            # Not reaped yet: /proc still describes the ended process.
            ended = os.waitid(os.P_PID, proc.pid,
                              os.WEXITED | os.WNOHANG | os.WNOWAIT)
            if ended is not None:
                break
            peak = max(peak, peak_rss_kb(proc.pid))
            if limit and time.monotonic() - start > limit and not timed_out:
                timed_out = True
                proc.kill()
            time.sleep(0.02)
        wall = time.monotonic() - start
        own, children = proc_times(proc.pid)
        status = proc.wait()
        out.seek(0)
        text = out.read().decode("utf-8", "replace")
    levels = re.findall(r"^(\d+) states\.$", text, re.M)
    lines = [l for l in text.splitlines() if l]
    if timed_out:
        verdict = f"stopped after {limit:.0f} s"
    elif status != 0:
        verdict = f"exit status {status}"
    else:
        verdict = next((l for l in lines
                        if l.startswith(("No privacy", "Privacy violation",
                                         "No more"))), lines[-1] if lines else "")
    return {
        "wall_s": wall,
        "own_cpu_s": own,
        "child_cpu_s": children,
        "peak_rss_mb": peak / 1024,
        "levels": compact(levels),
        "verdict": verdict,
    }


def compact(levels):
    """The counts in order, a run of k equal counts n written n*k."""
    runs = []
    for n in levels:
        if runs and runs[-1][0] == n:
            runs[-1][1] += 1
        else:
            runs.append([n, 1])
    return ",".join(n if k == 1 else f"{n}*{k}" for n, k in runs) or "-"


def read_previous(path):
    previous = {}
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            parts = line.split("|")
            if len(parts) < 7:
                continue
            name = parts[0].strip()
            try:
                values = [float(p.split()[0]) for p in parts[1:5]]
            except (ValueError, IndexError):
                continue
            previous[name] = dict(zip(FIELDS, values))
            previous[name]["levels"] = parts[5].strip()
    return previous


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tarvik", default=os.path.join(HERE, "..", "build", "tarvik"),
                        help="the tarvik binary (default: build/tarvik)")
    parser.add_argument("--previous", help="output of an earlier run to compare with")
    parser.add_argument("--only", action="append",
                        help="run only the named case (repeatable)")
    parser.add_argument("--spec", help="run this specification instead of the fixed set")
    parser.add_argument("--bound", type=int, default=1, help="the bound for --spec")
    parser.add_argument("--limit", type=float, default=1800,
                        help="stop a run after this many seconds (default 1800; 0: never)")
    args = parser.parse_args()

    tarvik = os.path.abspath(args.tarvik)
    previous = read_previous(args.previous) if args.previous else {}
    commit = subprocess.run(["git", "-C", HERE, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    print(f"# tarvik {tarvik} (commit {commit or 'unknown'}), {time.strftime('%Y-%m-%d %H:%M')}")
    print("# case | wall s | own CPU s | children CPU s | peak RSS MB | states per level | verdict")
    cases = CASES
    if args.spec:
        spec = os.path.abspath(args.spec)
        cases = [(f"{os.path.basename(spec)}-{args.bound}", spec, args.bound)]
    for name, spec, bound in cases:
        if args.only and name not in args.only:
            continue
        r = run_case(tarvik, spec, bound, args.limit)
        old = previous.get(name)
        cells = []
        for field in FIELDS:
            cell = f"{r[field]:.2f}"
            if old and old[field] > 0:
                cell += f" ({r[field] / old[field]:.2f}x)"
            cells.append(cell)
        levels = r["levels"]
        if old and old["levels"] != levels:
            levels += f" (was {old['levels']})"
        print(f"{name} | " + " | ".join(cells) + f" | {levels} | {r['verdict']}", flush=True)


if __name__ == "__main__":
    sys.exit(main())

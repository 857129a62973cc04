#!/usr/bin/env python3
"""Runs two tarvik binaries over the same corpus and lists every run whose
standard output, standard error or exit status differs.

The corpus: every example at bounds 1 to 4, every golden case with its own
arguments, the bench specifications at bounds 1 and 2, and every
specification in the folders given with --extra at bounds 1 and 2. A run
that passes --timeout seconds is ended and recorded as "timeout"; two
timeouts count as equal.

    scripts/differential.py --old /tmp/old/tarvik --new build/tarvik

The old binary's results can be kept with --save FILE and reused with
--load FILE, so that a series of changes is compared against one baseline
without running it again.
"""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CASES = os.path.join(ROOT, "tests", "app", "cases")


def corpus(extra_folders):
    runs = []
    examples = os.path.join(ROOT, "examples")
    for name in sorted(os.listdir(examples)):
        if name.endswith(".tarvik"):
            for bound in range(1, 5):
                runs.append((ROOT, ["examples/" + name, str(bound)]))
    for name in sorted(os.listdir(CASES)):
        if not name.endswith(".out"):
            continue
        stem = name[: -len(".out")]
        args_file = os.path.join(CASES, stem + ".args")
        if os.path.exists(args_file):
            with open(args_file, encoding="utf-8") as f:
                args = f.read().split("\n")
            if args and args[-1] == "":
                args.pop()
        else:
            args = [stem + ".tarvik"]
        runs.append((CASES, args))
    bench = os.path.join(ROOT, "bench")
    for name in sorted(os.listdir(bench)):
        if name.endswith(".tarvik"):
            for bound in (1, 2):
                runs.append((ROOT, ["bench/" + name, str(bound)]))
    for folder in extra_folders:
        folder = os.path.abspath(folder)
        for name in sorted(os.listdir(folder)):
            if name.endswith(".tarvik"):
                for bound in (1, 2):
                    runs.append((folder, [name, str(bound)]))
    return runs


def run(binary, cwd, args, timeout):
    try:
        done = subprocess.run([binary] + args, cwd=cwd, capture_output=True, timeout=timeout)
        return {"out": done.stdout.decode("utf-8", "replace"),
                "err": done.stderr.decode("utf-8", "replace"),
                "status": done.returncode}
    except subprocess.TimeoutExpired:
        return {"out": "timeout", "err": "", "status": None}


def key(cwd, args):
    return os.path.relpath(cwd, ROOT) + " :: " + " ".join(args)


def run_all(binary, runs, timeout, jobs):
    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = {pool.submit(run, os.path.abspath(binary), cwd, args, timeout): key(cwd, args)
                   for cwd, args in runs}
        for future in concurrent.futures.as_completed(futures):
            results[futures[future]] = future.result()
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--old")
    parser.add_argument("--new", required=True)
    parser.add_argument("--extra", action="append", default=[])
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--save")
    parser.add_argument("--load")
    options = parser.parse_args()

    runs = corpus(options.extra)
    if options.load:
        with open(options.load, encoding="utf-8") as f:
            old = json.load(f)
    else:
        old = run_all(options.old, runs, options.timeout, options.jobs)
    if options.save:
        with open(options.save, "w", encoding="utf-8") as f:
            json.dump(old, f)
    new = run_all(options.new, runs, options.timeout, options.jobs)

    differing = 0
    for cwd, args in runs:
        k = key(cwd, args)
        if k not in old:
            print("not in the baseline:", k)
            differing += 1
            continue
        if old[k] != new[k]:
            differing += 1
            print("DIFFERS:", k)
            for field in ("status", "out", "err"):
                if old[k][field] != new[k][field]:
                    print("  %s old: %r" % (field, str(old[k][field])[-300:]))
                    print("  %s new: %r" % (field, str(new[k][field])[-300:]))
    print("%d runs, %d differ" % (len(runs), differing))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())

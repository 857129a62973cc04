#!/usr/bin/env python3
"""Runs two tarvik binaries over the same corpus and lists every run whose
standard output, standard error or exit status differs.

The corpus: every example at bounds 1 to 4, every golden case with its own
arguments, the bench specifications at bounds 1 and 2, and every
specification in the folders given with --extra at the bounds of --bounds
(1 and 2 by default). --only-extra leaves out the project's own files. A
run that passes --timeout seconds is ended and recorded as "timeout"; two
timeouts count as equal. --memory limits each run's address space, in MiB.

    scripts/differential.py --old /tmp/old/tarvik --new build/tarvik

Either side's results can be kept with --save-old / --save-new FILE and
reused with --load-old / --load-new FILE, so that a series of changes is
compared against one baseline without running it again (--save and --load
are the old side's). --classify adds the outcome of every run on both sides,
one of the classes below, and a table of them:

    violation, no violation, no more states   the run answered
    load-time error                           the file was refused
    stop                                      the exploration stopped on a
                                              situation it does not support
    solver error, out of memory, timeout      the run did not answer

It lists every run that answered on the old side and did not on the new,
every violation that the old side found and the new did not, and, over the
runs with the same verdict, the ratio of the new side's states (all levels
together) to the old side's: median, 90th percentile and worst.
"""

import argparse
import concurrent.futures
import json
import os
import re
import resource
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CASES = os.path.join(ROOT, "tests", "app", "cases")

ANSWERS = ("violation", "no violation", "no more states")
CLASSES = ANSWERS + ("load-time error", "stop", "solver error", "out of memory", "timeout")
# Messages of the exploration's own stops, as opposed to a refused file.
STOP_PATTERN = re.compile(r"^(Analysis\.|Reachability\.|LazyIntruder\.|Verification\.|ComposeChecks\.|The key )")


def specifications(folder):
    return sorted(name for name in os.listdir(folder) if name.endswith(".tarvik"))


def corpus(extra_folders, bounds, only_extra):
    runs = []
    if not only_extra:
        for name in specifications(os.path.join(ROOT, "examples")):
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
        for name in specifications(os.path.join(ROOT, "bench")):
            for bound in (1, 2):
                runs.append((ROOT, ["bench/" + name, str(bound)]))
    for folder in extra_folders:
        folder = os.path.abspath(folder)
        for name in specifications(folder):
            for bound in bounds:
                runs.append((folder, [name, str(bound)]))
    return runs


def limit_memory(mebibytes):
    if not mebibytes:
        return None

    def apply():
        size = mebibytes * 1024 * 1024
        resource.setrlimit(resource.RLIMIT_AS, (size, size))

    return apply


def run(binary, cwd, args, timeout, memory):
    started = time.monotonic()
    try:
        done = subprocess.run([binary] + args, cwd=cwd, capture_output=True, timeout=timeout,
                              preexec_fn=limit_memory(memory))
        return {"out": done.stdout.decode("utf-8", "replace"),
                "err": done.stderr.decode("utf-8", "replace"),
                "status": done.returncode,
                "seconds": round(time.monotonic() - started, 3)}
    except subprocess.TimeoutExpired:
        return {"out": "timeout", "err": "", "status": None, "seconds": timeout}


def classify(result):
    if result["status"] is None:
        return "timeout"
    out, err = result["out"], result["err"]
    if result["status"] == 0:
        if "Privacy violation found" in out:
            return "violation"
        if "No privacy violation found" in out:
            return "no violation"
        if "No more reachable states" in out:
            return "no more states"
    if "Out of memory" in err or result["status"] < 0:
        return "out of memory"
    if "SMT solver" in err:
        return "solver error"
    if STOP_PATTERN.match(err):
        return "stop"
    return "load-time error"


def states(result):
    """All states of the levels the run printed."""
    return sum(int(n.replace(",", "")) for n in re.findall(r"^(\d+) states\.$", result["out"], re.M))


def key(cwd, args):
    return os.path.relpath(cwd, ROOT) + " :: " + " ".join(args)


def run_all(binary, runs, options):
    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        futures = {pool.submit(run, os.path.abspath(binary), cwd, args, options.timeout, options.memory): key(cwd, args)
                   for cwd, args in runs}
        for future in concurrent.futures.as_completed(futures):
            results[futures[future]] = future.result()
    return results


def side(binary, load, save, runs, options):
    if load:
        with open(load, encoding="utf-8") as f:
            results = json.load(f)
    elif binary:
        results = run_all(binary, runs, options)
    else:
        return None
    if save:
        with open(save, "w", encoding="utf-8") as f:
            json.dump(results, f)
    return results


def same_text(a, b):
    return all(a[field] == b[field] for field in ("status", "out", "err"))


def percentile(sorted_values, fraction):
    index = min(len(sorted_values) - 1, max(0, int(round(fraction * (len(sorted_values) - 1)))))
    return sorted_values[index]


def report_classes(keys, old, new):
    table = {}
    lost_answers, lost_violations, ratios = [], [], []
    for k in keys:
        was, now = classify(old[k]), classify(new[k])
        table[(was, now)] = table.get((was, now), 0) + 1
        if was in ANSWERS and now not in ANSWERS:
            lost_answers.append((k, was, now))
        if was == "violation" and now != "violation":
            lost_violations.append((k, now))
        if was == now and was in ANSWERS and states(old[k]):
            ratios.append((states(new[k]) / states(old[k]), k, states(old[k]), states(new[k]),
                           old[k]["seconds"], new[k]["seconds"]))

    print("\nOutcomes (rows: old, columns: new)")
    used = [c for c in CLASSES if any(c in pair for pair in table)]
    width = max(len(c) for c in used) + 2
    print("".ljust(width) + "".join(c.rjust(width) for c in used))
    for was in used:
        print(was.ljust(width) + "".join(str(table.get((was, now), "")).rjust(width) for now in used))

    print("\nAnswered before, not now: %d" % len(lost_answers))
    for k, was, now in lost_answers:
        print("  %s: %s -> %s (%.1f s -> %.1f s)" % (k, was, now, old[k]["seconds"], new[k]["seconds"]))
    print("Violations lost: %d" % len(lost_violations))
    for k, now in lost_violations:
        print("  %s: violation -> %s" % (k, now))
    if ratios:
        ratios.sort()
        values = [r[0] for r in ratios]
        print("States, new / old, over %d runs with the same verdict: median %.2f, 90th percentile %.2f, worst %.2f"
              % (len(values), percentile(values, 0.5), percentile(values, 0.9), values[-1]))
        for ratio, k, was, now, was_s, now_s in reversed(ratios[-10:]):
            print("  %.2f  %s: %d -> %d states, %.1f s -> %.1f s" % (ratio, k, was, now, was_s, now_s))
    return len(lost_answers) + len(lost_violations)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--old")
    parser.add_argument("--new")
    parser.add_argument("--extra", action="append", default=[])
    parser.add_argument("--bounds", default="1,2", help="bounds of the --extra specifications, e.g. 1,2")
    parser.add_argument("--only-extra", action="store_true")
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--memory", type=int, default=0, help="address-space limit of each run, in MiB")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--save", "--save-old", dest="save_old")
    parser.add_argument("--load", "--load-old", dest="load_old")
    parser.add_argument("--save-new")
    parser.add_argument("--load-new")
    parser.add_argument("--classify", action="store_true")
    options = parser.parse_args()

    bounds = [int(b) for b in options.bounds.split(",")]
    runs = corpus(options.extra, bounds, options.only_extra)
    old = side(options.old, options.load_old, options.save_old, runs, options)
    new = side(options.new, options.load_new, options.save_new, runs, options)
    if old is None or new is None:
        # One side alone: its results are only kept, for a later comparison.
        return 0 if (old or new) and (options.save_old or options.save_new) else "give both sides, or save one"

    differing = 0
    compared = []
    for cwd, args in runs:
        k = key(cwd, args)
        if k not in old or k not in new:
            print("not in both results:", k)
            differing += 1
            continue
        compared.append(k)
        if not same_text(old[k], new[k]):
            differing += 1
            print("DIFFERS:", k)
            for field in ("status", "out", "err"):
                if old[k][field] != new[k][field]:
                    print("  %s old: %r" % (field, str(old[k][field])[-300:]))
                    print("  %s new: %r" % (field, str(new[k][field])[-300:]))
    print("%d runs, %d differ" % (len(runs), differing))
    if options.classify:
        return 1 if report_classes(compared, old, new) else 0
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())

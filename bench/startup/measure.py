#!/usr/bin/env python3
"""Start-up of the program beside a bare web view window, inside tests/e2e/hermetic.sh.

The bare window runs twice: as WebKit starts it by default, and with WebKit's sandbox on, which the
program turns on where the machine allows it; the second is the like-for-like baseline.

For each of them, RUNS times (taking turns, after one warm-up start each): the time from exec to the
page's load event as the stand-in site sees it (the page posts it on load; the site stamps it with
the same monotonic clock), then, after the page has settled, the memory of the process and all its
descendants (the web view's helper processes): summed VmRSS and summed Pss. Prints the medians and
the ratios program / bare web view.
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from harness import Run, descendants, wait_for  # noqa: E402


def memory_kib(pid):
    """Summed VmRSS and Pss, in KiB, of pid and its descendants."""
    rss = pss = 0
    for each in descendants(pid):
        try:
            with open(f"/proc/{each}/status") as f:
                rss += next((int(line.split()[1]) for line in f if line.startswith("VmRSS:")), 0)
            with open(f"/proc/{each}/smaps_rollup") as f:
                pss += next((int(line.split()[1]) for line in f if line.startswith("Pss:")), 0)
        except OSError:
            pass
    return rss, pss


def tree_names(pid):
    names = []
    for each in descendants(pid):
        try:
            with open(f"/proc/{each}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names


def end_tree(process):
    for each in reversed(descendants(process.pid)):
        try:
            os.kill(each, signal.SIGKILL)
        except ProcessLookupError:
            pass
    process.wait(timeout=10)


def one_start(run, command, settle):
    loads_before = len(run.requests("POST", "/e2e/loaded"))
    started = time.monotonic()
    process = subprocess.Popen(command, env=run.environment(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        loads = wait_for("the page's load", lambda: len(run.requests("POST", "/e2e/loaded")) > loads_before
                         and run.requests("POST", "/e2e/loaded"), 60, interval=0.01)
        load_time = loads[loads_before]["t"] - started
        time.sleep(settle)
        rss, pss = memory_kib(process.pid)
        one_start.names[" ".join(command)] = tree_names(process.pid)
    finally:
        end_tree(process)
    time.sleep(0.5)
    return load_time, rss, pss


one_start.names = {}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--settle", type=float, default=3.0, help="seconds between the load and the memory reading")
    args = parser.parse_args()

    run = Run(args.program)
    run.start_site({})
    url = f"https://{run.web_host}/community-games"
    bare = os.path.abspath(args.bare)
    commands = {"pelmora": [os.path.abspath(args.program)], "bare web view": [bare, url],
                "bare, sandboxed": [bare, "--sandbox", url]}
    samples = {name: [] for name in commands}
    try:
        for name, command in commands.items():
            one_start(run, command, 1.0)  # warm-up: caches, fonts, the site's first handshake
        for _ in range(args.runs):
            for name, command in commands.items():
                samples[name].append(one_start(run, command, args.settle))
    finally:
        run.finish()

    medians = {}
    for name, values in samples.items():
        medians[name] = [statistics.median(column) for column in zip(*values)]
        load, rss, pss = medians[name]
        print(f"{name:16} load {load * 1000:7.0f} ms   RSS {rss / 1024:7.1f} MiB   PSS {pss / 1024:7.1f} MiB"
              f"   (median of {len(values)}; loads {', '.join(f'{v[0] * 1000:.0f}' for v in values)} ms)")
        names = one_start.names.get(" ".join(commands[name]), [])
        print(f"{'':16} processes: {', '.join(names)}")
    ours = medians["pelmora"]
    for name in ("bare web view", "bare, sandboxed"):
        bare = medians[name]
        print(f"ratios pelmora / {name}: load {ours[0] / bare[0]:.3f}   RSS {ours[1] / bare[1]:.3f}"
              f"   PSS {ours[2] / bare[2]:.3f}   (goal: each <= 1.05)")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""End-to-end scenarios: the built program against the stand-in site on a private display.

    scenarios.py SCENARIO PROGRAM      (inside tests/e2e/hermetic.sh)

Exit status 0 when the scenario holds, 1 with the reason on standard error otherwise.
"""
import sys
import time
import traceback

from harness import PRODUCT_NAME, Failure, Run, check, wait_for

SCENARIOS = {}


def scenario(function):
    SCENARIOS[function.__name__] = function
    return function


@scenario
def startup(run):
    run.start_site({})
    program = run.start_program()
    window = run.main_window(program.pid)
    check(run.window_title(window) == PRODUCT_NAME, f"window title {run.window_title(window)!r}")
    check(run.window_size(window) == (1280, 820), f"window size {run.window_size(window)}")
    run.page_load(run.web_host)
    first = run.requests("GET", "/community-games")[0]
    check(first["host"] == run.web_host, f"the first page came from {first['host']}")
    time.sleep(1)  # let the page paint
    run.screenshot("window.png")
    check(program.poll() is None, f"the program ended with status {program.returncode}")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in SCENARIOS:
        print(__doc__ + "\nscenarios: " + ", ".join(SCENARIOS), file=sys.stderr)
        return 2
    run = Run(sys.argv[2])
    try:
        SCENARIOS[sys.argv[1]](run)
        print(f"{sys.argv[1]}: passed")
        return 0
    except Failure as failure:
        print(f"{sys.argv[1]}: FAILED: {failure}", file=sys.stderr)
        try:
            run.screenshot("failure.png")
        except Exception:  # the display may be the thing that failed
            pass
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        run.finish()


if __name__ == "__main__":
    sys.exit(main())

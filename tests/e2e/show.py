#!/usr/bin/env python3
"""The program against the stand-in site, for watching by hand (inside tests/e2e/hermetic.sh).

    show.py [--screenshots] [--check] PROGRAM

The page gets a button per command and registers for notifications by itself once it has loaded,
so the push stand-in's greetings arrive a few seconds later; the update serves a do-nothing
installer, after which the program starts again. Links that the program opens are printed here
instead of going to a browser. Ends when no copy of the program runs any more (the tray's second
item), after an hour, or on Ctrl+C.

--screenshots  saves the screen in the run's folder: window.png once the page has loaded,
               notifications.png once the first notifications are up, screen.png every 10 s.
--check        ends by itself once the window, the tray icon and the notifications are seen:
               status 0, or 1 with the reason.
"""
import argparse
import json
import os
import sys
import time

sys.dont_write_bytecode = True

from harness import PUSH_PATH, Failure, Run, check, processes_of, sha256_of, tool, wait_for  # noqa: E402

GREETINGS = [{"title": "\u0645\u0631\u062d\u0628\u0627", "body": f"notification {i} from the push stand-in"}
             for i in (1, 2, 3)]


def start(run):
    installer = os.path.join(run.work, "demo-installer.exe")
    with open(installer, "w") as f:
        f.write("#!/bin/sh\nexit 0\n" + "# padding\n" * 15000)
    os.chmod(installer, 0o755)
    download = "/downloads/pelmora-setup-demo.exe"
    web = run.web_host
    register = {"invoke": "pelmora_register_background",
                "args": {"token": "demo-session-token", "installationId": "demo-installation-0001"}}
    run.start_site({
        "plans": {web: [[dict(register, id="register")]]},
        "buttons": [
            {"label": "pelmora_app_version", "invoke": "pelmora_app_version"},
            {"label": "shell version", "invoke": "plugin:app|version"},
            dict(register, label="register for notifications"),
            {"label": "open the login page", "invoke": "pelmora_open_external", "args": {"url": f"https://{web}/login"}},
            {"label": "open another page (refused)", "invoke": "pelmora_open_external",
             "args": {"url": f"https://{web}/account"}},
            {"label": "install an update", "invoke": "pelmora_install_windows_update",
             "args": {"url": f"https://{web}{download}", "sha256": sha256_of(installer)}},
            {"label": "go to another host (every call refused)",
             "navigate": f"https://{run.other_host}/community-games"},
        ],
        # One reply with greetings; later polls find nothing new.
        "polls": [{"status": 200, "body": json.dumps({"notifications": GREETINGS}, ensure_ascii=False)}],
        "downloads": {download: installer},
    })
    return run.start_program()


class Screenshots:
    """The moments worth a picture, each taken once, and the whole screen every 10 s."""

    def __init__(self, run):
        self.run = run
        self.taken = set()
        self.next_screen = time.monotonic() + 10

    def take(self, name):
        try:
            path = self.run.screenshot(name)
        except Failure as failure:
            print(f"no screenshot: {failure}", flush=True)
            return
        if name not in self.taken:
            print(f"screenshot: {path}", flush=True)
        self.taken.add(name)

    def tick(self, loaded, notified_at):
        if loaded and "window.png" not in self.taken:
            time.sleep(1)  # let the page paint
            self.take("window.png")
        # dunst shows a notification a moment after the program hands it over.
        if notified_at and time.monotonic() > notified_at + 2 and "notifications.png" not in self.taken:
            self.take("notifications.png")
        if time.monotonic() > self.next_screen:
            self.take("screen.png")
            self.next_screen = time.monotonic() + 10


def check_demo(run, program):
    """What a person is promised to see: the page in the window, the tray icon, the greetings."""
    window = run.main_window(program.pid, timeout=60)
    run.page_load(run.web_host, timeout=60)
    run.tray_icon(program.pid, timeout=60)
    results = run.wait_results(["register"], 60)
    check(results["register"]["ok"] and results["register"]["value"] is True,
          f"the page's registration gave {results['register']}")
    run.wait_request("the first poll", 60, count=2, method="POST", path=PUSH_PATH, host=run.push_host)
    expected = [(n["title"], n["body"]) for n in GREETINGS]
    wait_for("the greetings on the screen",
             lambda: int(tool("dunstctl", "count", "displayed").strip() or 0) >= len(expected), 30, interval=0.3)
    time.sleep(1)
    run.screenshot("notifications.png")
    check(run.visible_windows(program.pid) == [window], "the window went away")
    shown = run.shown_notifications()
    check(shown == expected, f"dunst showed {shown}, expected {expected}")


def watch(run, screenshots):
    seen_requests = seen_links = 0
    loaded = False
    notified_at = None
    deadline = time.monotonic() + 3600
    while processes_of(run.program) and time.monotonic() < deadline:
        requests = run.requests()
        for entry in requests[seen_requests:]:
            path = entry["path"]
            if path == "/e2e/loaded" and entry["host"] == run.web_host:
                loaded = True
            poll = path == PUSH_PATH and '"windows-poll"' in entry.get("body", "")
            if poll and notified_at is not None:
                continue
            if poll:
                notified_at = time.monotonic()
            if path == PUSH_PATH or path.startswith("/downloads/") or path == "/e2e/result":
                print(f"site: {entry['method']} {entry['host']}{path} {entry.get('body', '')[:200]}", flush=True)
            if poll:
                print("(the polls that follow every 4 s are not printed)", flush=True)
        seen_requests = len(requests)
        links = run.xdg_open_calls()
        for call in links[seen_links:]:
            print(f"xdg-open (recorded, not opened): {' '.join(call)}", flush=True)
        seen_links = len(links)
        if screenshots:
            screenshots.tick(loaded, notified_at)
        time.sleep(0.5)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--screenshots", action="store_true")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("program")
    args = parser.parse_args()
    run = Run(args.program)
    try:
        program = start(run)
        if args.check:
            check_demo(run, program)
            print("demo: the page in the window, the tray icon and the notifications are up", flush=True)
            return 0
        print(f"pelmora runs on display {os.environ.get('DISPLAY')} against the stand-in site; the page registers "
              "for notifications by itself and the first ones come a few seconds later. The tray menu's "
              "second item ends it (or Ctrl+C here).", flush=True)
        watch(run, Screenshots(run) if args.screenshots else None)
    except Failure as failure:
        print(f"demo: FAILED: {failure}", file=sys.stderr, flush=True)
        try:
            run.screenshot("failure.png")
        except Exception:  # the display may be the thing that failed
            pass
        return 1
    except KeyboardInterrupt:
        pass
    finally:
        run.finish()
    return 0


if __name__ == "__main__":
    sys.exit(main())

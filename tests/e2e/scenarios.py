#!/usr/bin/env python3
"""End-to-end scenarios: the built program against the stand-in site on a private display.

    scenarios.py SCENARIO PROGRAM      (inside tests/e2e/hermetic.sh)

Exit status 0 when the scenario holds, 1 with the reason on standard error otherwise.
"""
import json
import os
import sys
import time
import traceback

sys.dont_write_bytecode = True  # keep the source folder clean

from harness import PRODUCT_NAME, PUSH_PATH, Failure, Run, check, processes_of, sha256_of, wait_for  # noqa: E402

SCENARIOS = {}


def scenario(function):
    SCENARIOS[function.__name__] = function
    return function


@scenario
def startup(run):
    run.start_site({})
    # The program reads no arguments: none of these may change what it does.
    program = run.start_program(arguments=["--help", "--display=:4242", f"https://{run.other_host}/"])
    window = run.main_window(program.pid)
    check(run.window_title(window) == PRODUCT_NAME, f"window title {run.window_title(window)!r}")
    check(run.window_size(window) == (1280, 820), f"window size {run.window_size(window)}")
    run.page_load(run.web_host)
    first = run.requests("GET", "/community-games")[0]
    check(first["host"] == run.web_host, f"the first page came from {first['host']}")
    time.sleep(1)  # let the page paint
    run.screenshot("window.png")
    check(program.poll() is None, f"the program ended with status {program.returncode}")


@scenario
def versions(run):
    run.start_site({"plans": {run.web_host: [[
        {"id": "app", "invoke": "pelmora_app_version", "args": {"unexpected": 1}},
        {"id": "shell", "invoke": "plugin:app|version"},
    ]]}})
    run.start_program()
    results = run.wait_results(["app", "shell"], 40)
    check(results["app"]["ok"] and results["app"]["value"] == "1.0.0", f"pelmora_app_version gave {results['app']}")
    check(results["shell"]["ok"] and results["shell"]["value"] == "1.0.3", f"the shell's version gave {results['shell']}")


@scenario
def other_host_refused(run):
    # The same page on another host name: the grants cover only the web host over https.
    run.start_site({"plans": {
        run.web_host: [[{"navigate": f"https://{run.other_host}/community-games"}]],
        run.other_host: [[{"id": "app", "invoke": "pelmora_app_version"},
                          {"id": "open", "invoke": "pelmora_open_external",
                           "args": {"url": f"https://{run.web_host}/login"}}]],
    }})
    run.start_program()
    results = run.wait_results(["app", "open"], 40, host=run.other_host)
    for key, command in (("app", "pelmora_app_version"), ("open", "pelmora_open_external")):
        expected = {"id": key, "ok": False, "value": f"Command {command} not allowed by ACL"}
        check(results[key] == expected, f"{command} from {run.other_host} gave {results[key]}")
    time.sleep(1)
    check(run.xdg_open_calls() == [], f"a refused call opened a link: {run.xdg_open_calls()}")


def expected_shown(notification):
    return (notification["title"][:160], notification["body"][:500])


@scenario
def push_notifications(run):
    token, installation = "e2e-session-token-0001", "e2e-installation-0001"
    notifications = [{"title": "\u062a" * 200, "body": "".join(chr(0x41 + i % 26) for i in range(600))},
                     {"title": "\U0001F3B2" * 170, "body": "one die, many faces"}]
    notifications += [{"title": f"\u0625\u0634\u0639\u0627\u0631 {i}", "body": f"body {i}"} for i in range(3, 26)]
    run.start_site({
        "plans": {run.web_host: [[
            # Long enough for a cycle of the loop to pass unregistered.
            {"sleep_ms": 5000},
            {"id": "register", "invoke": "pelmora_register_background",
             "args": {"token": f" \u00a0{token}\n", "installationId": f"  {installation}\u3000"}},
        ]]},
        "polls": [{"status": 200, "body": json.dumps({"notifications": notifications}, ensure_ascii=False)}],
    })
    run.start_program()
    results = run.wait_results(["register"], 40)
    check(results["register"]["ok"] and results["register"]["value"] is True, f"registration gave {results['register']}")

    pushes = run.requests("POST", PUSH_PATH, run.push_host)
    check(len(pushes) == 1, f"{len(pushes)} requests to the push service before the registration's answer")
    register = pushes[0]
    check(register["body"] == json.dumps({"action": "native-register", "deviceToken": installation,
                                          "installationId": installation, "platform": "windows"},
                                         separators=(",", ":")), f"registration body {register['body']!r}")
    polls = run.wait_request("two polls", 60, count=3, method="POST", path=PUSH_PATH, host=run.push_host)[1:]
    for poll in [register] + polls:
        headers = {k.lower(): v for k, v in poll["headers"]}
        check(headers.get("x-community-token") == token, f"token header {headers.get('x-community-token')!r}")
        check(headers.get("content-type") == "application/json", f"content type {headers.get('content-type')!r}")
    for poll in polls:
        check(poll["body"] == f'{{"action":"windows-poll","installationId":"{installation}"}}',
              f"poll body {poll['body']!r}")
    # The exact schedule is pinned by the loop's unit tests; here the order, the lower bound and an
    # upper bound far above anything a busy machine adds to the 4 s wait.
    first_wait = polls[0]["t"] - register["t"]
    check(0 < first_wait <= 30, f"the first poll came {first_wait:.1f} s after the registration")
    period = polls[1]["t"] - polls[0]["t"]
    check(period >= 3.9, f"two polls {period:.1f} s apart")

    run.screenshot("notifications.png")
    shown = run.shown_notifications()
    expected = [expected_shown(n) for n in notifications[:20]]
    check(shown == expected, f"dunst showed {len(shown)} notifications: {shown[:3]}...; expected {len(expected)}")


@scenario
def open_external(run):
    run.start_site({"plans": {run.web_host: [[
        {"id": "login", "invoke": "pelmora_open_external",
         "args": {"url": f" HTTPS://{run.web_host.upper()}/login?next=games#top\n"}},
        {"id": "elsewhere", "invoke": "pelmora_open_external", "args": {"url": f"https://{run.web_host}/account"}},
    ]]}})
    run.start_program()
    results = run.wait_results(["login", "elsewhere"], 40)
    check(results["login"]["ok"] and results["login"]["value"] is True, f"the login link gave {results['login']}")
    check(results["elsewhere"] == {"id": "elsewhere", "ok": False, "value": "EXTERNAL_URL_NOT_ALLOWED"},
          f"a link outside the login pages gave {results['elsewhere']}")
    wait_for("xdg-open", run.xdg_open_calls, 40)
    time.sleep(1)
    calls = run.xdg_open_calls()
    check(calls == [[f"https://{run.web_host}/login?next=games#top"]], f"xdg-open was called with {calls}")


def write_installer(run, record):
    """A stand-in installer: records its arguments, then pads itself past the smallest accepted size."""
    path = os.path.join(run.work, "test-installer.exe")
    script = ("#!/bin/sh\n"
              f"printf '%s\\n' \"$@\" > '{record}'\n"
              "exit 0\n")
    with open(path, "w") as f:
        f.write(script + ("# padding\n" * 15000))
    os.chmod(path, 0o755)
    return path


@scenario
def update(run):
    record = os.path.join(run.work, "installer-arguments.txt")
    installer = write_installer(run, record)
    download = "/downloads/pelmora-setup-e2e.exe"
    run.start_site({
        "plans": {run.web_host: [[{"id": "update", "invoke": "pelmora_install_windows_update",
                                   "args": {"url": f"https://{run.web_host}{download}",
                                            "sha256": sha256_of(installer).upper()}}]]},
        "downloads": {download: installer},
    })
    program = run.start_program()
    wait_for("the program to end", lambda: program.poll() is not None, 60)
    check(program.returncode == 0, f"the program ended with status {program.returncode}")
    fetched = run.requests("GET", download, run.web_host)
    check(len(fetched) == 1, f"{len(fetched)} downloads")
    accept = {k.lower(): v for k, v in fetched[0]["headers"]}.get("accept")
    check(accept == "application/octet-stream", f"download Accept {accept!r}")
    saved = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"Pelmora-Update-1.0.0-{program.pid}.exe")
    check(os.path.exists(saved) and sha256_of(saved) == sha256_of(installer), f"no exact copy at {saved}")

    wait_for("the installer", lambda: os.path.exists(record), 60)
    with open(record) as f:
        arguments = f.read().splitlines()
    check(arguments == ["/S"], f"the installer ran with {arguments}")
    run.page_load(run.web_host, visit=2, timeout=60)
    again = [pid for pid in processes_of(run.program) if pid != program.pid]
    check(again, "the program was not started again")


@scenario
def tray_close_and_quit(run):
    run.start_site({})
    # The program reads no arguments: none of these may change what it does.
    program = run.start_program(arguments=["--help", "--display=:4242", f"https://{run.other_host}/"])
    window = run.main_window(program.pid)
    run.page_load(run.web_host)
    run.close_window(window)
    wait_for("the window to hide", lambda: not run.visible_windows(program.pid), 30)
    time.sleep(0.5)
    check(program.poll() is None, f"closing the window ended the program ({program.returncode})")

    menu = run.open_tray_menu(program.pid)
    time.sleep(0.5)
    run.screenshot("tray-menu.png")
    run.choose_menu_item(menu, 0, 2)
    shown = run.main_window(program.pid, timeout=30)
    check(shown == window, "another window came back")
    time.sleep(0.5)
    run.screenshot("window-shown-again.png")

    # Hidden again, the right button opens the same menu; its second item ends the program.
    run.close_window(window)
    wait_for("the window to hide", lambda: not run.visible_windows(program.pid), 30)
    menu = run.open_tray_menu(program.pid, button=3)
    run.choose_menu_item(menu, 1, 2)
    wait_for("the program to end", lambda: program.poll() is not None, 30)
    check(program.returncode == 0, f"the program ended with status {program.returncode}")


# Navigations that start and are then dropped, so that no new document replaces the calling one:
# (path on the other host, milliseconds before the page stops it).
DROPPED_NAVIGATIONS = {
    "stopped": ("/community-games?delay_ms=8000", 100),
    "no_content": ("/e2e/no-content", None),
    "attachment": ("/e2e/attachment", None),
}


def dropped_navigation(run, caller_allowed, how):
    """A page starts a navigation to the other kind of host, which is dropped; its later calls are
    still judged by its own URL."""
    target_path, stop_after = DROPPED_NAVIGATIONS[how]
    caller = run.web_host if caller_allowed else run.other_host
    target = run.other_host if caller_allowed else run.web_host
    login = f"https://{run.web_host}/login?after={how}"
    start = {"start_navigation": f"https://{target}{target_path}"}
    if stop_after is not None:
        start["stop_after_ms"] = stop_after
    steps = [start, {"sleep_ms": 1500},
             {"id": "app", "invoke": "pelmora_app_version"},
             {"id": "open", "invoke": "pelmora_open_external", "args": {"url": login}}]
    plans = {caller: [steps]}
    if not caller_allowed:
        plans[run.web_host] = [[{"navigate": f"https://{run.other_host}/community-games"}]]
    run.start_site({"plans": plans})
    run.start_program()
    results = run.wait_results(["app", "open"], 40, host=caller)
    if caller_allowed:
        check(results["app"]["ok"] and results["app"]["value"] == "1.0.0",
              f"after a dropped navigation ({how}) the allowed page's call gave {results['app']}")
        check(results["open"]["ok"] and results["open"]["value"] is True,
              f"after a dropped navigation ({how}) the allowed page's link gave {results['open']}")
        wait_for("xdg-open", run.xdg_open_calls, 15)
        check(run.xdg_open_calls() == [[login]], f"xdg-open was called with {run.xdg_open_calls()}")
    else:
        for key, command in (("app", "pelmora_app_version"), ("open", "pelmora_open_external")):
            expected = {"id": key, "ok": False, "value": f"Command {command} not allowed by ACL"}
            check(results[key] == expected,
                  f"after a dropped navigation ({how}) {command} from {run.other_host} gave {results[key]}")
        time.sleep(1)
        check(run.xdg_open_calls() == [], f"a refused call opened a link: {run.xdg_open_calls()}")


for _how in DROPPED_NAVIGATIONS:
    for _allowed, _who in ((False, "foreign"), (True, "allowed")):
        SCENARIOS[f"{_who}_page_dropped_navigation_{_how}"] = \
            lambda run, allowed=_allowed, how=_how: dropped_navigation(run, allowed, how)


@scenario
def foreign_page_leaving_for_allowed_host(run):
    """Calls of a foreign page while it is being replaced by a page of the allowed host, and from its
    pagehide and unload handlers, are never admitted."""
    def login(via):
        return {"invoke": "pelmora_open_external", "args": {"url": f"https://{run.web_host}/login?via={via}"}}
    run.start_site({"plans": {
        run.web_host: [[{"navigate": f"https://{run.other_host}/community-games"}]],
        run.other_host: [[
            {"on_leave": {"pagehide": login("pagehide"), "unload": login("unload")}},
            {"start_navigation": f"https://{run.web_host}/community-games?delay_ms=2500"},
            dict(login("pending"), id="pending", times=20, interval_ms=100),
        ]],
    }})
    run.start_program()
    run.page_load(run.web_host, visit=2)
    time.sleep(2)
    check(run.xdg_open_calls() == [], f"a call of the page being left opened a link: {run.xdg_open_calls()}")
    pending = [r for key, r in run.results(run.other_host).items() if key.startswith("pending-")]
    check(pending, "no call made during the navigation was answered")
    refused = {"ok": False, "value": "Command pelmora_open_external not allowed by ACL"}
    for result in pending:
        check({"ok": result["ok"], "value": result["value"]} == refused, f"a call during the navigation gave {result}")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in SCENARIOS:
        print(__doc__ + "\nscenarios: " + ", ".join(SCENARIOS), file=sys.stderr)
        return 2
    run = Run(sys.argv[2])
    try:
        SCENARIOS[sys.argv[1]](run)
        run.check_no_toolkit_complaints()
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

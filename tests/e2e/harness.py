"""What the end-to-end scenarios share: the stand-in site, the program, the display, dunst.

Runs inside tests/e2e/hermetic.sh, which provides the namespaces, the certificates and the display
and names them in E2E_* variables. Every wait is bounded; a failed check raises Failure.
"""
import hashlib
import json
import os
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PRODUCT_NAME = "بلمورا"
PUSH_PATH = "/functions/v1/community-social-push"
# What GLib's logger prints for a toolkit critical or warning, e.g. "(pelmora:106): Gdk-CRITICAL **: ...".
TOOLKIT_COMPLAINT = re.compile(r"\b(Gtk|Gdk|GLib|GLib-GObject)-(CRITICAL|WARNING) \*\*")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, timeout, interval=0.1):
    """Calls probe until it gives a true value, for at most `timeout` seconds; gives that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"gave up after {timeout:g} s waiting for {what}")
        time.sleep(interval)


def tool(*args, timeout=10, check_status=True):
    done = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    if check_status and done.returncode != 0:
        raise Failure(f"{' '.join(args)} failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout


def descendants(pid):
    """pid and every process below it, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        found.append(current)
        queue.extend(children.get(current, []))
    return found


def processes_of(executable):
    """Ids of the running processes whose executable is `executable`."""
    real = os.path.realpath(executable)
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == real:
                    found.append(int(entry))
            except OSError:
                pass
    return found


class Run:
    """One scenario's run: its folder, the stand-in site, the program and what they recorded."""

    def __init__(self, program):
        self.program = os.path.abspath(program)
        self.work = os.environ["E2E_WORK"]
        self.web_host = os.environ["E2E_WEB_HOST"]
        self.push_host = os.environ["E2E_PUSH_HOST"]
        self.other_host = os.environ["E2E_OTHER_HOST"]
        self.record_path = os.path.join(self.work, "requests.jsonl")
        self.bin = os.path.join(self.work, "bin")
        os.makedirs(self.bin, exist_ok=True)
        self.site = None
        self.started = []
        self.logs = []
        self.xdg_open_log = os.path.join(self.work, "xdg-open.jsonl")
        self._write_recording_xdg_open()

    # --- the stand-in site -------------------------------------------------------------------

    def start_site(self, config):
        config = dict(config, web_host=self.web_host, push_host=self.push_host, other_host=self.other_host)
        path = os.path.join(self.work, "site.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(config, f, ensure_ascii=False, indent=1)
        ready = os.path.join(self.work, "site.ready")
        log = open(os.path.join(self.work, "site.log"), "w")
        self.site = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "stand_in_site.py"), "--config", path, "--record", self.record_path,
             "--cert", os.environ["E2E_CERT"], "--key", os.environ["E2E_KEY"], "--ready", ready],
            stdout=log, stderr=subprocess.STDOUT)
        wait_for("the stand-in site to listen", lambda: os.path.exists(ready) or self.site.poll() is not None, 10)
        check(self.site.poll() is None, "the stand-in site did not start; see site.log")

    def requests(self, method=None, path=None, host=None):
        try:
            with open(self.record_path, encoding="utf-8") as f:
                entries = [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []
        return [e for e in entries
                if (method is None or e["method"] == method)
                and (path is None or e["path"].split("?")[0] == path)
                and (host is None or e["host"] == host)]

    def wait_request(self, what, timeout, count=1, **match):
        return wait_for(what, lambda: len(self.requests(**match)) >= count and self.requests(**match), timeout)

    def results(self, host=None):
        """The page's command results by step id, in the order they came."""
        found = {}
        for entry in self.requests("POST", "/e2e/result", host):
            value = json.loads(entry["body"])
            found[value["id"]] = value
        return found

    def wait_results(self, ids, timeout, host=None):
        return wait_for(f"the page's results {ids}",
                        lambda: all(i in self.results(host) for i in ids) and self.results(host), timeout)

    def page_load(self, host, visit=1, timeout=40):
        """Waits until the page on `host` has loaded `visit` times (its load event reached the site)."""
        return self.wait_request(f"page load {visit} on {host}", timeout, count=visit,
                                 method="POST", path="/e2e/loaded", host=host)[visit - 1]

    # --- the program ---------------------------------------------------------------------------

    def environment(self):
        env = dict(os.environ)
        env["PATH"] = self.bin + os.pathsep + env.get("PATH", "")
        env["LANG"] = env["LC_ALL"] = "C.UTF-8"
        return env

    def start_program(self, name="program", arguments=()):
        log = os.path.join(self.work, f"{name}.log")
        self.logs.append(log)
        out = open(log, "w")
        process = subprocess.Popen([self.program, *arguments], stdout=out, stderr=subprocess.STDOUT, env=self.environment(),
                                   start_new_session=True)
        self.started.append(process)
        return process

    def check_no_toolkit_complaints(self):
        """Fails on any GTK, GDK or GLib critical or warning in the output of the programs started."""
        for log in self.logs:
            with open(log, encoding="utf-8", errors="replace") as f:
                found = [line.rstrip("\n") for line in f if TOOLKIT_COMPLAINT.search(line)]
            check(not found, f"{os.path.basename(log)} has toolkit complaints: {found[:3]}")

    def _write_recording_xdg_open(self):
        path = os.path.join(self.bin, "xdg-open")
        with open(path, "w") as f:
            f.write("#!/usr/bin/env python3\n"
                    "import json, sys\n"
                    f"with open({self.xdg_open_log!r}, 'a') as f:\n"
                    "    f.write(json.dumps(sys.argv[1:]) + '\\n')\n")
        os.chmod(path, 0o755)

    def xdg_open_calls(self):
        try:
            with open(self.xdg_open_log) as f:
                return [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def finish(self):
        """Ends the program (every copy, restarted ones too) and the site."""
        for pid in processes_of(self.program):
            for each in reversed(descendants(pid)):
                try:
                    os.kill(each, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        for process in self.started:
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        if self.site and self.site.poll() is None:
            self.site.terminate()
            self.site.wait(timeout=5)

    # --- the display ---------------------------------------------------------------------------

    def visible_windows(self, pid):
        """Ids of the window manager's client windows of process `pid` (hidden windows are not listed)."""
        listing = tool("wmctrl", "-l", "-p", check_status=False)
        found = []
        for line in listing.splitlines():
            parts = line.split(None, 4)
            if len(parts) >= 3 and parts[2] == str(pid):
                found.append(int(parts[0], 16))
        return found

    def main_window(self, pid, timeout=30):
        return wait_for("the program's window", lambda: (self.visible_windows(pid) or [None])[0], timeout)

    def window_title(self, window):
        out = tool("xprop", "-id", str(window), "-notype", "_NET_WM_NAME")
        return json.loads(out.split("=", 1)[1].strip())

    def window_size(self, window):
        info = tool("xwininfo", "-id", str(window))
        fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
        return int(fields["Width"]), int(fields["Height"])

    def close_window(self, window):
        # Through the window manager, which sends WM_DELETE_WINDOW: the title bar's close button.
        tool("wmctrl", "-i", "-c", hex(window))

    def _windows(self):
        """Every window on the display, as (id, x, y, width, height), from the root's tree."""
        found = []
        for line in tool("xwininfo", "-root", "-tree").splitlines():
            parts = line.split()
            if parts and parts[0].startswith("0x"):
                x, y = parts[-1].lstrip("+").split("+")[:2]
                size = parts[-2].split("+")[0].split("x")
                found.append((int(parts[0], 16), int(x), int(y), int(size[0]), int(size[1])))
        return found

    def _property(self, window, name):
        out = tool("xprop", "-id", str(window), "-notype", name, check_status=False)
        return out.split("=", 1)[1].strip() if "=" in out else None

    def tray_icon(self, pid, timeout=20):
        """The program's icon in the XEmbed tray: (x, y, width, height) of its embedded window."""
        def probe():
            for window, x, y, width, height in self._windows():
                if self._property(window, "_XEMBED_INFO") and self._property(window, "_NET_WM_PID") == str(pid) \
                        and width > 1 and height > 1:
                    return (x, y, width, height)
            return None
        return wait_for("the program's tray icon", probe, timeout, interval=0.3)

    def popup_menu(self, pid, timeout=10):
        """The program's open pop-up menu: (x, y, width, height)."""
        def probe():
            for window, x, y, width, height in self._windows():
                if width > 1 and height > 1 and self._property(window, "_NET_WM_PID") == str(pid) and \
                        "POPUP_MENU" in (self._property(window, "_NET_WM_WINDOW_TYPE") or "") and \
                        "IsViewable" in tool("xwininfo", "-id", str(window)):
                    return (x, y, width, height)
            return None
        return wait_for("the tray menu", probe, timeout, interval=0.2)

    def click(self, x, y, button=1):
        tool("xdotool", "mousemove", "--sync", str(x), str(y))
        time.sleep(0.2)
        tool("xdotool", "click", str(button))

    def open_tray_menu(self, pid, button=1):
        x, y, width, height = self.tray_icon(pid)
        self.click(x + width // 2, y + height // 2, button)
        return self.popup_menu(pid)

    def choose_menu_item(self, menu, index, count):
        """Clicks item `index` (from 0) of a menu of `count` items of equal height."""
        x, y, width, height = menu
        self.click(x + width // 2, y + (2 * index + 1) * height // (2 * count))

    def screenshot(self, name):
        path = os.path.join(self.work, name)
        tool("import", "-window", "root", path, timeout=30)
        return path

    # --- dunst ---------------------------------------------------------------------------------

    def shown_notifications(self):
        """Every notification dunst has shown, oldest first, as (summary, body)."""
        for _ in range(50):
            tool("dunstctl", "close-all")
            if tool("dunstctl", "count", "displayed").strip() == "0" and \
                    tool("dunstctl", "count", "waiting").strip() == "0":
                break
            time.sleep(0.1)
        history = json.loads(tool("dunstctl", "history"))["data"][0]
        history.sort(key=lambda n: n["id"]["data"])
        return [(n["summary"]["data"], n["body"]["data"]) for n in history]


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()

#!/usr/bin/env python3
"""The program against the stand-in site, for watching by hand (inside tests/e2e/hermetic.sh).

    show.py PROGRAM

The page gets a button per command. Registering makes the push stand-in answer the first polls with
a few notifications; the update serves a do-nothing installer, after which the program starts again.
Links that the program opens are printed here instead of going to a browser. Ends when no copy of
the program runs any more (the tray's second item), or after an hour.
"""
import json
import os
import sys
import time

sys.dont_write_bytecode = True

from harness import PUSH_PATH, Run, processes_of, sha256_of  # noqa: E402


def main():
    run = Run(sys.argv[1])
    installer = os.path.join(run.work, "demo-installer.exe")
    with open(installer, "w") as f:
        f.write("#!/bin/sh\nexit 0\n" + "# padding\n" * 15000)
    os.chmod(installer, 0o755)
    download = "/downloads/pelmora-setup-demo.exe"
    greetings = [{"title": "\u0645\u0631\u062d\u0628\u0627", "body": f"notification {i} from the push stand-in"}
                 for i in (1, 2, 3)]
    web = run.web_host
    run.start_site({
        "buttons": [
            {"label": "pelmora_app_version", "invoke": "pelmora_app_version"},
            {"label": "shell version", "invoke": "plugin:app|version"},
            {"label": "register for notifications", "invoke": "pelmora_register_background",
             "args": {"token": "demo-session-token", "installationId": "demo-installation-0001"}},
            {"label": "open the login page", "invoke": "pelmora_open_external", "args": {"url": f"https://{web}/login"}},
            {"label": "open another page (refused)", "invoke": "pelmora_open_external",
             "args": {"url": f"https://{web}/account"}},
            {"label": "install an update", "invoke": "pelmora_install_windows_update",
             "args": {"url": f"https://{web}{download}", "sha256": sha256_of(installer)}},
            {"label": "go to another host (every call refused)",
             "navigate": f"https://{run.other_host}/community-games"},
        ],
        "polls": [{"status": 200, "body": json.dumps({"notifications": greetings}, ensure_ascii=False)}] * 2,
        "downloads": {download: installer},
    })
    run.start_program()
    print(f"pelmora runs on display {os.environ.get('DISPLAY')}; its tray menu's second item ends it.", flush=True)
    seen_requests = seen_links = 0
    deadline = time.monotonic() + 3600
    try:
        while processes_of(run.program) and time.monotonic() < deadline:
            requests = run.requests()
            for entry in requests[seen_requests:]:
                if entry["path"] == PUSH_PATH or entry["path"].startswith("/downloads/") or entry["path"] == "/e2e/result":
                    print(f"site: {entry['method']} {entry['host']}{entry['path']} {entry.get('body', '')[:200]}",
                          flush=True)
            seen_requests = len(requests)
            links = run.xdg_open_calls()
            for call in links[seen_links:]:
                print(f"xdg-open (recorded, not opened): {' '.join(call)}", flush=True)
            seen_links = len(links)
            time.sleep(0.5)
    except KeyboardInterrupt:
        pass
    finally:
        run.finish()
    return 0


if __name__ == "__main__":
    sys.exit(main())

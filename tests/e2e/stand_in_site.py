#!/usr/bin/env python3
"""A stand-in for the program's web host and push service, for end-to-end runs.

One HTTPS server (standard library only) answers every host name that the run maps to loopback:

  GET  /community-games      the test page (community-games.html), for any host
  GET  /e2e/plan             what the page on this host does on this visit (steps and buttons)
  POST /e2e/result           one command result from the page: {"id", "ok", "value"}
  POST /e2e/loaded           the page's load event (timestamped like every request)
  GET  /login, /login.html   a small page
  GET  /downloads/...        files named in the configuration
  GET  /e2e/no-content       204, no body: a navigation that leaves the page where it is
  GET  /e2e/attachment       a small file sent as an attachment: a navigation that becomes a download
  GET  ...?delay_ms=N        any of these, answered N ms late
  POST <push path>           on the push host: registration and polls, answered from the configuration

Every request is appended to the record file as one JSON line: monotonic time, host, method, path,
headers (in order), body (text, or base64 when it is not UTF-8). Scenarios read that file.

Configuration (JSON file given with --config):
  plans:         {host: [visit 1 steps, visit 2 steps, ...]}; a step is {"id", "invoke", "args"},
                 {"navigate": url} or {"sleep_ms": n}; visits beyond the list get no steps
  buttons:       [{"label", "invoke", "args"}] shown on every page, for trying commands by hand
  register:      {"status", "body"} answer to "native-register" (default 200, "{}")
  polls:         [{"status", "body"}] answers to "windows-poll" in turn; afterwards `poll_default`
  poll_default:  {"status", "body"} (default 200, {"notifications":[]})
  downloads:     {path: file}
"""
import argparse
import base64
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time

PUSH_PATH = "/functions/v1/community-social-push"
HERE = os.path.dirname(os.path.abspath(__file__))


class Site:
    def __init__(self, config, record_path):
        self.config = config
        self.record_path = record_path
        self.lock = threading.Lock()
        self.visits = {}
        self.polls = 0
        with open(os.path.join(HERE, "community-games.html"), "rb") as page:
            self.page = page.read()

    def record(self, entry):
        line = json.dumps(entry, ensure_ascii=False) + "\n"
        with self.lock, open(self.record_path, "a", encoding="utf-8") as out:
            out.write(line)

    def plan_for(self, host):
        with self.lock:
            visit = self.visits.get(host, 0)
            self.visits[host] = visit + 1
        visits = self.config.get("plans", {}).get(host, [])
        steps = visits[visit] if visit < len(visits) else []
        return {"visit": visit + 1, "steps": steps, "buttons": self.config.get("buttons", [])}

    def next_poll_answer(self):
        with self.lock:
            index = self.polls
            self.polls += 1
        polls = self.config.get("polls", [])
        if index < len(polls):
            return polls[index]
        return self.config.get("poll_default", {"status": 200, "body": '{"notifications":[]}'})


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "stand-in"

    def log_message(self, *_):
        pass

    @property
    def site(self):
        return self.server.site

    def host_name(self):
        return (self.headers.get("Host") or "").split(":")[0].lower()

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def log_request_entry(self, body):
        entry = {
            "t": time.monotonic(),
            "wall": time.time(),
            "host": self.host_name(),
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
        }
        try:
            entry["body"] = body.decode("utf-8")
        except UnicodeDecodeError:
            entry["body_base64"] = base64.b64encode(body).decode("ascii")
        self.site.record(entry)

    def answer(self, status, body, content_type="text/plain; charset=utf-8"):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        self.log_request_entry(b"")
        path, _, query = self.path.partition("?")
        delay = [int(v) for k, v in (p.partition("=")[::2] for p in query.split("&")) if k == "delay_ms"]
        if delay:
            time.sleep(delay[0] / 1000)
        if path == "/community-games":
            self.answer(200, self.site.page, "text/html; charset=utf-8")
        elif path == "/e2e/plan":
            self.answer(200, json.dumps(self.site.plan_for(self.host_name())), "application/json")
        elif path in ("/login", "/login.html"):
            self.answer(200, "<!doctype html><meta charset=utf-8><title>login</title><p>stand-in login page",
                        "text/html; charset=utf-8")
        elif path.startswith("/downloads/") and path in self.site.config.get("downloads", {}):
            with open(self.site.config["downloads"][path], "rb") as f:
                self.answer(200, f.read(), "application/octet-stream")
        elif path == "/e2e/no-content":
            self.send_response(204)
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
        elif path == "/e2e/attachment":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition", 'attachment; filename="e2e.bin"')
            self.send_header("Content-Length", "4")
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(b"e2e\n")
        elif path == "/favicon.ico":
            self.answer(404, "")
        else:
            self.answer(404, "not here")

    do_HEAD = do_GET

    def do_POST(self):
        body = self.read_body()
        self.log_request_entry(body)
        path = self.path.split("?")[0]
        if path in ("/e2e/result", "/e2e/loaded"):
            self.answer(204, "")
        elif path == PUSH_PATH and self.host_name() == self.site.config.get("push_host"):
            try:
                action = json.loads(body).get("action")
            except (ValueError, AttributeError):
                action = None
            if action == "native-register":
                reply = self.site.config.get("register", {"status": 200, "body": "{}"})
            elif action == "windows-poll":
                reply = self.site.next_poll_answer()
            else:
                reply = {"status": 400, "body": "unknown action"}
            self.answer(reply.get("status", 200), reply.get("body", ""), "application/json")
        else:
            self.answer(404, "not here")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    tls = None

    # The handshake runs in the connection's own thread, so one slow client holds up no other.
    def finish_request(self, request, client_address):
        try:
            request = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            super().finish_request(request, client_address)
        finally:
            request.close()

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if not isinstance(error, (ConnectionError, ssl.SSLError, TimeoutError)):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--config", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--cert", required=True, help="certificate chain (PEM)")
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--ready", help="file written once the server listens")
    args = parser.parse_args()

    with open(args.config, encoding="utf-8") as f:
        config = json.load(f)
    server = Server(("0.0.0.0", args.port), Handler)
    server.site = Site(config, args.record)
    server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server.tls.load_cert_chain(args.cert, args.key)
    if args.ready:
        with open(args.ready, "w") as f:
            f.write(str(os.getpid()))
    print(f"stand-in site listening on port {args.port}", file=sys.stderr, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""A stand-in for the vendor web API, for tests (Python standard library only).

    vendor_standin.py [--port-file FILE] [--cert CERT --key KEY] [--script FILE]
                      [--exit-on-eof]

Listens on 127.0.0.1 on a free port and prints that port on the first line of
its standard output (and writes it to --port-file when given). With --cert and
--key it speaks HTTPS. It runs until it receives SIGTERM or, with
--exit-on-eof, until its standard input reaches end of file, so a test that
holds a pipe to its standard input never leaves it behind.

Point the application at it with OVIK_VENDOR_ORIGIN=http://127.0.0.1:PORT (or
https://127.0.0.1:PORT with OVIK_VENDOR_CA_BUNDLE naming the test CA).

Every request outside /_standin/ is logged and answered from the script: a list
of rules, tried in order, the first that matches answering. A rule is a JSON
object:

    {"method": "POST", "path": "/api/v1/app/device",   # both optional: any
     "status": 200,                                      # default 200
     "json": {...} | "raw": "text",                     # body; none when absent
     "headers": {"Name": "value"},                       # extra answer headers
     "times": 1}                                         # optional: then spent

An unmatched request is answered 599 with {"message": "no scripted answer for
METHOD PATH"}, so a missing rule shows in the failing test's text.

Control endpoints (not logged):
    POST /_standin/rules   body: a JSON list of rules, appended to the script
    POST /_standin/reset   clears the script and the log
    GET  /_standin/log     the log: a JSON list of {"method", "path",
                           "headers": [[name, value], ...], "body": text}

--script FILE loads a list of rules at start.
"""

import argparse
import json
import os
import signal
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
RULES = []
LOG = []


def matches(rule, method, path):
    if rule.get("times", 1) <= 0:
        return False
    if "method" in rule and rule["method"] != method:
        return False
    if "path" in rule and rule["path"] != path:
        return False
    return True


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, format, *args):  # quiet
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def send(self, status, body=None, headers=None, content_type="application/json"):
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        if body is not None:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body is not None:
            self.wfile.write(body)

    def control(self, method, body):
        global RULES, LOG
        if method == "POST" and self.path == "/_standin/rules":
            rules = json.loads(body or b"[]")
            with LOCK:
                RULES.extend(rules)
            return self.send(204)
        if method == "POST" and self.path == "/_standin/reset":
            with LOCK:
                RULES = []
                LOG = []
            return self.send(204)
        if method == "GET" and self.path == "/_standin/log":
            with LOCK:
                text = json.dumps(LOG).encode()
            return self.send(200, text)
        return self.send(404, b'{"message": "unknown control endpoint"}')

    def handle_any(self):
        method = self.command
        body = self.read_body()
        if self.path.startswith("/_standin/"):
            return self.control(method, body)
        with LOCK:
            LOG.append({
                "method": method,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
            })
            rule = next((r for r in RULES if matches(r, method, self.path)), None)
            if rule is not None and "times" in rule:
                rule["times"] -= 1
        if rule is None:
            text = json.dumps({"message": f"no scripted answer for {method} {self.path}"}).encode()
            return self.send(599, text)
        answer = None
        if "json" in rule:
            answer = json.dumps(rule["json"]).encode()
        elif "raw" in rule:
            answer = rule["raw"].encode()
        self.send(rule.get("status", 200), answer, rule.get("headers"))

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--script")
    parser.add_argument("--exit-on-eof", action="store_true")
    args = parser.parse_args()
    if args.script:
        with open(args.script) as f:
            RULES.extend(json.load(f))

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(f"{port}\n")
        os.rename(tmp, args.port_file)
    print(port, flush=True)

    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        except OSError:
            pass
        os._exit(0)

    if args.exit_on_eof:
        threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()

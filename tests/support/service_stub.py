#!/usr/bin/env python3
"""A stand-in for the maker's online service on loopback, for tests (standard library only).

    service_stub.py --routes ROUTES.json --log REQUESTS.jsonl --port-file PORT
                    [--tls DIR] [--host 127.0.0.1]

--tls DIR makes a certificate for 127.0.0.1 and localhost in DIR (cert.pem, key.pem; the
client trusts cert.pem, e.g. through CURL_CA_BUNDLE) and serves HTTPS; without it plain HTTP.
The chosen port is written to PORT once the server listens.

ROUTES.json maps a path (query left out) to what it answers; it is read again for every
request, so a test changes the answers by rewriting it:

    {"/v1/event": {"status": 200, "body": "{\"ok\":true}", "headers": {"content-type": "application/json"}},
     "/files/a.tar.gz": {"file": "/tmp/x/a.tar.gz"},
     "/flaky": {"fail_first": 1, "fail_status": 404, "status": 200, "body": "ok"},
     "/moved": {"status": 302, "headers": {"location": "http://127.0.0.1:1/"}},
     "/slow": {"delay_ms": 500, "status": 503}}

A path without a route answers 404. Every request is appended to REQUESTS.jsonl before it
is answered: method, target, path, query, headers (lower-case names), body (as text, bad
bytes replaced), body_size, body_sha256, peer.
"""

import argparse
import hashlib
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse


def make_certificate(folder):
    os.makedirs(folder, exist_ok=True)
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=quillomare test service",
         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class Stub(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, routes, log):
        super().__init__(address, Handler)
        self.routes_path = routes
        self.log_path = log
        self.lock = threading.Lock()
        self.seen = {}  # requests per path so far

    def route(self, path):
        try:
            with open(self.routes_path, encoding="utf-8") as f:
                return json.load(f).get(path)
        except (OSError, ValueError):
            return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # curl's Expect: 100-continue is answered

    def log_message(self, *args):
        pass

    def answer(self):
        parts = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("content-length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        server = self.server
        with server.lock:
            count = server.seen.get(parts.path, 0) + 1
            server.seen[parts.path] = count
            entry = {
                "method": self.command, "target": self.path, "path": parts.path, "query": parts.query,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"), "body_size": len(body),
                "body_sha256": hashlib.sha256(body).hexdigest(), "peer": self.client_address[0],
            }
            with open(server.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry, sort_keys=True) + "\n")
        route = server.route(parts.path)
        if route and route.get("delay_ms"):
            time.sleep(route["delay_ms"] / 1000)
        headers = {}
        if route is None:
            status, payload = 404, b'{"error":"no route"}'
        elif count <= int(route.get("fail_first", 0)):
            status, payload = int(route.get("fail_status", 503)), b""
        else:
            status = int(route.get("status", 200))
            headers = route.get("headers", {})
            if "file" in route:
                with open(route["file"], "rb") as f:
                    payload = f.read()
            else:
                payload = route.get("body", "").encode("utf-8")
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)
        self.close_connection = True

    do_GET = do_POST = do_PUT = do_HEAD = answer


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--routes", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--tls")
    p.add_argument("--host", default="127.0.0.1")
    a = p.parse_args()
    server = Stub((a.host, 0), a.routes, a.log)
    if a.tls:
        cert, key = make_certificate(a.tls)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    open(a.log, "a").close()
    tmp = a.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, a.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())

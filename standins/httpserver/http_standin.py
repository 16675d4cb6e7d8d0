#!/usr/bin/python3
"""Scripted HTTP and HTTPS test server for the web client's tests.

Started by a test (under Wine, through CreateProcess of /usr/bin/python3), it connects back to the
test's control port, says where it listens, and then follows commands, one JSON object a line:

  {"op": "script", "path": "/p", "raw": HEX, "after": "close" | "stall",
   "fill": N, "trickle": HEX, "interval_ms": MS, "hold": true}
      The next requests for path /p (query ignored) are answered with exactly these bytes, then
      the connection is closed; "stall" answers nothing and holds the connection open. After
      raw: "fill" sends N bytes "x", "trickle" sends its bytes one at a time, each after
      interval_ms; "hold" keeps the connection open afterwards instead of closing it.
  {"op": "records", "path": "/p"}
      What arrived for /p: request line, every header line in order, body (all hex), and
      whether it came over TLS.
  {"op": "quit"}

Each command is answered with one JSON line. The server ends when the control connection closes,
so it never outlives its test. With --tls it makes a test CA, a server certificate it signed
(DNS:localhost) and a self-signed one in --dir with openssl, serves both over TLS, and deletes
the keys when it ends. The test trusts ca.pem in its Wine prefix while it runs.
"""
import argparse
import http.server
import json
import os
import shutil
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time

STALL_LIMIT = 60.0
LIFETIME_LIMIT = 900.0


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.scripts = {}
        self.records = {}
        self.stop = threading.Event()


STATE = State()


def hexs(b):
    return b.hex()


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """HTTP/1.1 without console lines; every method goes to _serve; a connection that breaks
    ends its request quietly. The web API stand-in serves with it too."""
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError, socket.timeout, OSError):
            self.close_connection = True

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self._serve
        raise AttributeError(name)


class Handler(QuietHandler):
    def _read_body(self):
        te = self.headers.get("Transfer-Encoding", "")
        if te.lower() == "chunked":
            out = b""
            while True:
                line = self.rfile.readline()
                size = int(line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return out
                out += self.rfile.read(size)
                self.rfile.readline()
        n = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(n) if n > 0 else b""

    def _serve(self):
        body = self._read_body()
        path = self.path.split("?", 1)[0]
        record = {
            "request_line": hexs(self.requestline.encode("latin-1", "replace")),
            "headers": [[hexs(k.encode("latin-1", "replace")), hexs(v.encode("latin-1", "replace"))]
                        for k, v in self.headers.raw_items()],
            "body": hexs(body),
            "tls": isinstance(self.connection, ssl.SSLSocket),
        }
        with STATE.lock:
            STATE.records.setdefault(path, []).append(record)
            script = STATE.scripts.get(path)
        self.close_connection = True
        if script is None:
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
            self.wfile.flush()
            return
        if script["after"] == "stall":
            STATE.stop.wait(STALL_LIMIT)
            return
        self.wfile.write(bytes.fromhex(script["raw"]))
        fill = script.get("fill", 0)
        chunk = b"x" * 65536
        while fill > 0:
            n = min(fill, len(chunk))
            self.wfile.write(chunk[:n])
            fill -= n
        self.wfile.flush()
        interval = script.get("interval_ms", 0) / 1000.0
        for b in bytes.fromhex(script.get("trickle", "")):
            if STATE.stop.wait(interval):
                return
            self.wfile.write(bytes([b]))
            self.wfile.flush()
        if script.get("hold"):
            STATE.stop.wait(STALL_LIMIT)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, ctx=None, handler=None):
        self.ctx = ctx
        super().__init__(("127.0.0.1", 0), handler or Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the worker thread, so a client that breaks it off (a refused
        # certificate) never holds up the accept loop.
        if self.ctx is not None:
            try:
                request.settimeout(30)
                request = self.ctx.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certs(d, tag):
    os.makedirs(d, exist_ok=True)
    days = "2"
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", days, "-subj", "/CN=QS webclient test CA " + tag,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=localhost", cwd=d)
    with open(os.path.join(d, "server.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-set_serial", str(int.from_bytes(os.urandom(8), "big")), "-days", days,
            "-extfile", "server.ext", "-out", "server.pem", cwd=d)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "self.key", "-out", "self.pem",
            "-days", days, "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", cwd=d)


def tls_context(d, name):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(d, name + ".pem"), os.path.join(d, name + ".key"))
    return ctx


def start(server):
    t = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
    t.start()
    return server


def answer(cmd):
    op = cmd.get("op")
    if op == "script":
        with STATE.lock:
            STATE.scripts[cmd["path"]] = {"raw": cmd.get("raw", ""), "after": cmd.get("after", "close"),
                                          "fill": int(cmd.get("fill", 0)), "trickle": cmd.get("trickle", ""),
                                          "interval_ms": int(cmd.get("interval_ms", 0)),
                                          "hold": bool(cmd.get("hold", False))}
        return {"ok": True}
    if op == "records":
        with STATE.lock:
            return {"ok": True, "records": list(STATE.records.get(cmd["path"], []))}
    return {"ok": False, "error": "unknown op"}


def arguments():
    ap = argparse.ArgumentParser()
    ap.add_argument("--control", type=int, required=True)
    ap.add_argument("--dir")
    ap.add_argument("--tls", action="store_true")
    ap.add_argument("--tag", default=str(os.getpid()))
    return ap.parse_args()


def run_control(a, open_servers, answer, on_stop=None):
    """Connects back to the test's control port, opens the servers (open_servers(servers, ready)
    appends each one it started and fills the ready line), sends the ready line, answers each
    command line with answer(cmd) until "quit" or the connection ends, then stops everything and
    ends the process."""
    control = socket.create_connection(("127.0.0.1", a.control), timeout=30)
    control.settimeout(None)
    servers = []
    ready = {"ready": True}
    try:
        open_servers(servers, ready)
    except Exception as e:  # tell the test why instead of leaving it to time out
        ready = {"ready": False, "error": repr(e)}
    # Nothing outlives a lost test: a hard cap besides the control connection.
    threading.Timer(LIFETIME_LIMIT, lambda: os._exit(3)).start()

    f = control.makefile("rwb")
    f.write((json.dumps(ready) + "\n").encode())
    f.flush()
    try:
        for line in f:
            line = line.strip()
            if not line:
                continue
            cmd = json.loads(line)
            if cmd.get("op") == "quit":
                f.write(b'{"ok": true}\n')
                f.flush()
                break
            f.write((json.dumps(answer(cmd)) + "\n").encode())
            f.flush()
    except (OSError, ValueError):
        pass
    if on_stop is not None:
        on_stop()
    for s in servers:
        s.shutdown()
        s.server_close()
    if a.dir and a.tls:
        shutil.rmtree(a.dir, ignore_errors=True)
    os._exit(0)


def main():
    a = arguments()

    def open_servers(servers, ready):
        servers.append(start(Server()))
        ready["http"] = servers[0].server_address[1]
        if a.tls:
            make_certs(a.dir, a.tag)
            servers.append(start(Server(tls_context(a.dir, "server"))))
            servers.append(start(Server(tls_context(a.dir, "self"))))
            ready["https"] = servers[1].server_address[1]
            ready["https_self"] = servers[2].server_address[1]

    run_control(a, open_servers, answer, STATE.stop.set)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Stand-in for the web API server: the game list and the speed-log report, on 127.0.0.1.

Started by a test (under Wine, through CreateProcess of /usr/bin/python3), it connects back to the
test's control port, says where it listens, and then follows commands, one JSON object a line:

  {"op": "script", "route": "game-list" | "game-addr", "answers": [ANSWER, ...]}
      The next requests of the route get these answers in order; the last one repeats.
      ANSWER: {"status": 200, "body": HEX, "content_type": "application/json",
               "cut": N        send the headers for the whole body, then only N bytes, and close
               "pad_to": N     blanks after the body up to N bytes (still the same JSON)
               "stall": true   answer nothing (until released or the server ends)
               "hold": true    answer only after a "release" of the route}
  {"op": "release", "route": R}   lets the held and stalled requests of R go on
  {"op": "records", "route": R}   what arrived for R: method, target (path and query), header
                                  lines in order, body (all hex), TLS or not
  {"op": "quit"}

Routes are found by the end of the path (".../client/game-list", ".../client/game-addr"); any
other path gets 404 and is recorded under "other". The server ends with its control connection.
With --tls it also serves HTTPS for localhost with a test CA made by the web client's test server
(http_standin.py beside this file), which the test trusts in its prefix while it runs.
"""
import os
import ssl
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_standin  # noqa: E402  the server, TLS and control loop of the web client's test server

HOLD_LIMIT = 60.0


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.answers = {}
        self.records = {}
        self.released = {}
        self.stop = threading.Event()

    def release_event(self, route):
        with self.lock:
            return self.released.setdefault(route, threading.Event())


STATE = State()


def route_of(path):
    p = path.split("?", 1)[0]
    for r in ("game-list", "game-addr"):
        if p.endswith("/client/" + r):
            return r
    return "other"


class Handler(http_standin.QuietHandler):
    def _serve(self):
        n = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(n) if n > 0 else b""
        route = route_of(self.path)
        record = {
            "method": self.command,
            "target": self.path.encode("latin-1", "replace").hex(),
            "headers": [[k.encode("latin-1", "replace").hex(), v.encode("latin-1", "replace").hex()]
                        for k, v in self.headers.raw_items()],
            "body": body.hex(),
            "tls": isinstance(self.connection, ssl.SSLSocket),
        }
        with STATE.lock:
            STATE.records.setdefault(route, []).append(record)
            queue = STATE.answers.get(route, [])
            answer = queue.pop(0) if len(queue) > 1 else (queue[0] if queue else None)
        self.close_connection = True
        if route == "other" or answer is None:
            self._send(404, b'{"code":404}', "application/json", None)
            return
        if answer.get("stall") or answer.get("hold"):
            STATE.release_event(route).wait(HOLD_LIMIT)
            if answer.get("stall"):
                return
        body = bytes.fromhex(answer.get("body", ""))
        body += b" " * max(0, int(answer.get("pad_to", 0)) - len(body))
        self._send(answer.get("status", 200), body,
                   answer.get("content_type", "application/json"), answer.get("cut"))

    def _send(self, status, body, content_type, cut):
        head = "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (
            status, "OK" if status == 200 else "Status", content_type, len(body))
        self.wfile.write(head.encode("latin-1") + (body if cut is None else body[:cut]))
        self.wfile.flush()


def answer(cmd):
    op = cmd.get("op")
    route = cmd.get("route", "")
    if op == "script":
        with STATE.lock:
            STATE.answers[route] = list(cmd.get("answers", []))
            STATE.released[route] = threading.Event()
        return {"ok": True}
    if op == "release":
        STATE.release_event(route).set()
        return {"ok": True}
    if op == "records":
        with STATE.lock:
            return {"ok": True, "records": list(STATE.records.get(route, []))}
    return {"ok": False, "error": "unknown op"}


def main():
    a = http_standin.arguments()

    def open_servers(servers, ready):
        servers.append(http_standin.start(http_standin.Server(handler=Handler)))
        ready["http"] = servers[0].server_address[1]
        if a.tls:
            http_standin.make_certs(a.dir, a.tag)
            ctx = http_standin.tls_context(a.dir, "server")
            servers.append(http_standin.start(http_standin.Server(ctx, handler=Handler)))
            ready["https"] = servers[1].server_address[1]
            ready["ca"] = os.path.join(a.dir, "ca.pem")

    def on_stop():
        STATE.stop.set()
        for ev in list(STATE.released.values()):
            ev.set()

    http_standin.run_control(a, open_servers, answer, on_stop)


if __name__ == "__main__":
    main()

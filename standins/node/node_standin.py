#!/usr/bin/python3
"""Stand-in acceleration node for the node link's tests.

Written from the wire format alone (its own frame codec over zlib's Adler-32 and the AES of
python3-cryptography), so a fault that the engine's packer and parser share still shows here.

It listens on 127.0.0.1 at the node port + 10000 (a free port unless --node-port names one; the
ready line gives the node port a start parameter must then carry), answers logins, time extensions
and domain resolutions with scripted codes and values, pushes any frame, and records every frame it
receives with its time and deciphered body.

Control: one JSON object a line, each answered with one JSON line. With --control PORT it connects
back to the test's port (the test runs under Wine and cannot wait on a Linux child's output);
otherwise it listens on a control port of its own and prints the ready line on stdout. The ready
line is {"ready": true, "node": N, "node_svr_port": N - 10000, "control": C}. It ends when the
control connection closes, so it never outlives its test.

Frame specs (answers, pushes), every key optional:
  msg_id, answer_flag, serial, user_id, version, ext_hex
  body (text, UTF-8) or body_hex (raw bytes); enciphered unless "encrypted" is false
  encrypted_flag   the header's byte 5 when it should differ from what was done to the body
  corrupt          "magic" | "checksum" | "length_long" (length above 65400) | "length_short"
                   (length below 22 + ext_len) | "length_over" (length beyond the bytes sent)
Answer actions add: withhold, delay_ms, serial_delta, then ("close" | "reset" | "stop_reading"),
  extra (frame specs written in the same write after the answer), split (list of chunk sizes, or
  "bytes"), split_gap_ms.

Ops:
  rule {msg_id, actions: [action...], default: action | null, reset: bool}
      Answers to the frames of msg_id: the queued one-shot actions first, then the default.
      Built-in defaults: 1000 -> {"code":0,"virtual_ip":"10.8.0.2"}, 1004 -> {"code":0},
      1008 -> {"code":0,"ip":"1.2.3.4"}; any other id gets no answer.
  push {frames: [frame...], conn: "last" | "all" | n, split, split_gap_ms, then, repeat}
      The frames in one write (repeat: the list that many times over, each frame sealed once).
  conn {action: "close" | "reset" | "stop_reading" | "resume_reading", conn}
  listen {mode: "accept" | "refuse" | "hang"}   hang: the accept queue is kept full, so a new
      connection's handshake never completes.
  on_eof {mode: "close" | "hold"}   what the node does when a client ends its sending side.
  records {since}        -> {"records": [...], "next": n}
  wait {kind, msg_id, conn, count, since, timeout_ms, tail, brief}  (brief: no bodies)
      -> {"ok": found, "records": [...] (the last tail of them when tail is given), "found": n}
      kind: "frame", "bad_frame", "accept", "eof", "closed".
  bench {mode: "off" | "answer" | "echo"}   answer: every request frame gets a canned answer of
      the request's size (serial patched, nothing deciphered or recorded); echo: every frame is
      written back as it came.
  codec_rate {size, seconds} -> frames packed and unpacked per second by this codec.
  reset                  built-in answers, accepting, on_eof close, bench off, every connection
                         reset; -> {"next": n}, the index of the next record.
  quit
"""
import argparse
import json
import os
import secrets
import socket
import string
import struct
import sys
import threading
import time
import zlib

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

MAGIC = 0xAB53
HEAD = struct.Struct(">HHBBHHHIH")  # magic, msg_id, answer, encrypted, serial, version, length, user, ext_len
HEAD_LEN = 18
LIMIT = 65400
LIFETIME_LIMIT = 1800.0
ALNUM = (string.ascii_uppercase + string.ascii_lowercase + string.digits).encode()

DEFAULT_ANSWERS = {
    1000: {"body": json.dumps({"code": 0, "virtual_ip": "10.8.0.2"}, separators=(",", ":"))},
    1004: {"body": json.dumps({"code": 0}, separators=(",", ":"))},
    1008: {"body": json.dumps({"code": 0, "ip": "1.2.3.4"}, separators=(",", ":"))},
}


class Codec:
    def __init__(self, key):
        self.key = key

    def seal(self, plain):
        iv = bytes(secrets.choice(ALNUM) for _ in range(16))
        p = padding.PKCS7(128).padder()
        data = p.update(plain) + p.finalize()
        e = Cipher(algorithms.AES(self.key), modes.CBC(iv)).encryptor()
        return iv + e.update(data) + e.finalize()

    def open(self, sealed):
        if len(sealed) < 16 or (len(sealed) - 16) % 16 != 0 or len(sealed) == 16:
            return None
        d = Cipher(algorithms.AES(self.key), modes.CBC(sealed[:16])).decryptor()
        data = d.update(sealed[16:]) + d.finalize()
        u = padding.PKCS7(128).unpadder()
        try:
            return u.update(data) + u.finalize()
        except ValueError:
            return None

    def frame(self, fields, defaults=None):
        s = dict(defaults or {})
        s.update(fields)
        if "body_hex" in s:
            body = bytes.fromhex(s["body_hex"])
        else:
            body = s.get("body", "").encode("utf-8") if isinstance(s.get("body", ""), str) else b""
        encrypted = s.get("encrypted", True)
        if encrypted:
            body = self.seal(body)
        flag = s.get("encrypted_flag", 1 if encrypted else 0)
        ext = bytes.fromhex(s.get("ext_hex", ""))
        length = HEAD_LEN + len(ext) + len(body) + 4
        corrupt = s.get("corrupt", "")
        length_field = length
        if corrupt == "length_long":
            length_field = LIMIT + 1
        elif corrupt == "length_short":
            length_field = 21 + len(ext)
        elif corrupt == "length_over":
            length_field = min(length + 100, LIMIT)
        magic = 0x1234 if corrupt == "magic" else MAGIC
        head = HEAD.pack(magic, s.get("msg_id", 0) & 0xFFFF, s.get("answer_flag", 0) & 0xFF, flag & 0xFF,
                         s.get("serial", 0) & 0xFFFF, s.get("version", 2) & 0xFFFF, length_field & 0xFFFF,
                         s.get("user_id", 0) & 0xFFFFFFFF, len(ext))
        data = head + ext + body
        check = zlib.adler32(data) & 0xFFFFFFFF
        if corrupt == "checksum":
            check ^= 1
        return data + struct.pack(">I", check)


class Conn:
    def __init__(self, node, sock, cid):
        self.node = node
        self.sock = sock
        self.cid = cid
        self.send_lock = threading.Lock()
        self.reading = threading.Event()
        self.reading.set()
        self.closed = False

    def write(self, data, split=None, gap_ms=0):
        chunks = [data]
        if split == "bytes":
            chunks = [data[i:i + 1] for i in range(len(data))]
        elif isinstance(split, list) and split:
            chunks, pos = [], 0
            for n in split:
                if pos >= len(data):
                    break
                chunks.append(data[pos:pos + n])
                pos += n
            if pos < len(data):
                chunks.append(data[pos:])
        with self.send_lock:
            try:
                for i, c in enumerate(chunks):
                    if i and gap_ms:
                        time.sleep(gap_ms / 1000.0)
                    self.sock.sendall(c)
            except OSError:
                pass

    def close(self, reset=False):
        if self.closed:
            return
        self.closed = True
        try:
            if reset:
                # Linger 0 turns the close into a reset; the read shutdown only wakes our reader.
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.sock.shutdown(socket.SHUT_RD)
            else:
                self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.reading.set()
        self.node.record({"kind": "closed", "conn": self.cid, "reset": reset})

    def after(self, then):
        if then == "close":
            self.close()
        elif then == "reset":
            self.close(reset=True)
        elif then == "stop_reading":
            self.reading.clear()

    def recv_exact(self, n):
        out = b""
        while len(out) < n:
            self.reading.wait()
            if self.closed:
                return None
            try:
                chunk = self.sock.recv(n - len(out))
            except OSError:
                return None
            if not chunk:
                return out if out else b""
            out += chunk
        return out

    def run(self):
        node = self.node
        while not self.closed:
            head = self.recv_exact(HEAD_LEN)
            if head is None or self.closed:
                break
            if len(head) < HEAD_LEN:
                if head:
                    node.record({"kind": "bad_frame", "conn": self.cid, "reason": "short header"})
                node.record({"kind": "eof", "conn": self.cid})
                if node.on_eof == "close":
                    self.close()
                else:
                    self.reading.clear()  # hold: keep the socket, read nothing more
                    while not self.closed:
                        self.reading.wait(0.2)
                break
            magic, msg_id, answer, enc, serial, version, length, user, ext_len = HEAD.unpack(head)
            if magic != MAGIC or length > LIMIT or length < 22 + ext_len:
                node.record({"kind": "bad_frame", "conn": self.cid, "reason": "header",
                             "head_hex": head.hex()})
                self.close()
                break
            rest = self.recv_exact(length - HEAD_LEN)
            if self.closed:
                break
            if rest is None or len(rest) < length - HEAD_LEN:
                node.record({"kind": "bad_frame", "conn": self.cid, "reason": "truncated"})
                node.record({"kind": "eof", "conn": self.cid})
                self.close()
                break
            frame = head + rest
            mode = node.bench_mode
            if mode == "echo":
                self.write(frame)
                continue
            if mode == "answer" and answer:
                self.write(node.canned(len(frame), serial))
                continue
            check_ok = zlib.adler32(frame[:-4]) & 0xFFFFFFFF == struct.unpack(">I", frame[-4:])[0]
            ext = frame[HEAD_LEN:HEAD_LEN + ext_len]
            body = frame[HEAD_LEN + ext_len:-4]
            plain = node.codec.open(body) if enc else body
            rec = {"kind": "frame", "conn": self.cid, "msg_id": msg_id, "answer_flag": answer,
                   "encrypted": enc, "serial": serial, "version": version, "length": length,
                   "user_id": user, "ext_len": ext_len, "ext_hex": ext.hex(), "body_hex": body.hex(),
                   "decrypt_ok": plain is not None, "plain_hex": (plain or b"").hex(),
                   "checksum_ok": check_ok}
            node.record(rec)
            if not check_ok:
                node.record({"kind": "bad_frame", "conn": self.cid, "reason": "checksum"})
                self.close()
                break
            action = node.take_action(msg_id)
            if action is not None:
                node.answer(self, action, msg_id, answer, serial, user)


class Node:
    def __init__(self, key, node_port):
        self.codec = Codec(key)
        self.lock = threading.Condition()
        self.records = []
        self.t0 = time.monotonic()
        self.rules = {}
        self.conns = []
        self.next_cid = 1
        self.on_eof = "close"
        self.bench_mode = "off"
        self.canned_cache = {}
        self.mode = "accept"
        self.hang_socks = []
        self.holder = None  # holds the port while the node refuses connections
        self.accept_lock = threading.Lock()
        self.listener = self._listen(node_port)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept_loop, daemon=True).start()

    @staticmethod
    def _bound(port, reuse_addr=True):
        # SO_REUSEPORT: the listener and the holder of a refusing port share the port for a moment.
        # The holder goes without SO_REUSEADDR: with it, any socket that also sets it (Wine's do)
        # could bind the held port by number, since the holder does not listen.
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if reuse_addr:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        s.bind(("127.0.0.1", port))
        return s

    def _listen(self, port):
        s = self._bound(port)
        s.listen(8)
        s.settimeout(0.05)
        return s

    def record(self, rec):
        with self.lock:
            rec["i"] = len(self.records)
            rec["t"] = time.monotonic() - self.t0
            self.records.append(rec)
            self.lock.notify_all()

    def accept_loop(self):
        while True:
            with self.lock:
                mode, listener = self.mode, self.listener
            if mode != "accept" or listener is None:
                time.sleep(0.02)
                continue
            with self.accept_lock:
                if self.mode != "accept":
                    continue
                try:
                    sock, _ = listener.accept()
                except socket.timeout:
                    continue
                except OSError:
                    time.sleep(0.02)
                    continue
            sock.settimeout(None)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.lock:
                conn = Conn(self, sock, self.next_cid)
                self.next_cid += 1
                self.conns.append(conn)
            self.record({"kind": "accept", "conn": conn.cid, "peer_port": sock.getpeername()[1]})
            threading.Thread(target=conn.run, daemon=True).start()

    def set_listen(self, mode):
        with self.lock:
            old = self.mode
            self.mode = mode
        with self.accept_lock:
            pass  # an accept under way has ended: none follows unless the mode is accept
        for s in self.hang_socks:
            s.close()
        self.hang_socks = []
        if mode == "refuse":
            with self.lock:
                listener, self.listener = self.listener, None
            if listener is not None:
                # The port stays bound while refused (a socket that never listens): given back, it
                # could be taken by another program's server before the listening comes back.
                self.holder = self._bound(self.port, reuse_addr=False)
                # shutdown stops the listening at once; a close alone waits for the accept loop's
                # poll to let go, and a connect could still complete meanwhile.
                try:
                    listener.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                listener.close()
        else:
            with self.lock:
                if self.listener is None:
                    self.listener = self._listen(self.port)
                    if self.holder is not None:
                        self.holder.close()
                        self.holder = None
            if mode == "hang":
                # Fill the accept queue; the kernel then drops every further SYN.
                for _ in range(12):
                    c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                    c.setblocking(False)
                    try:
                        c.connect_ex(("127.0.0.1", self.port))
                    except OSError:
                        pass
                    self.hang_socks.append(c)
                time.sleep(0.2)  # the queued handshakes complete on the loopback in microseconds
            elif old == "hang":
                # Drop what queued up meanwhile.
                while True:
                    try:
                        s, _ = self.listener.accept()
                        s.close()
                    except OSError:
                        break
        return {"ok": True}

    def pick(self, which):
        with self.lock:
            live = [c for c in self.conns if not c.closed]
            if which in (None, "last"):
                return live[-1:]
            if which == "all":
                return live
            return [c for c in live if c.cid == which]

    def take_action(self, msg_id):
        with self.lock:
            rule = self.rules.get(msg_id)
            if rule is None:
                return DEFAULT_ANSWERS.get(msg_id)
            if rule["actions"]:
                return rule["actions"].pop(0)
            return rule["default"]

    def answer(self, conn, action, msg_id, answer_flag, serial, user):
        def go():
            if action.get("withhold"):
                if action.get("then"):
                    conn.after(action["then"])
                return
            defaults = {"msg_id": msg_id + 1, "answer_flag": answer_flag,
                        "serial": (serial + action.get("serial_delta", 0)) & 0xFFFF, "user_id": user}
            fields = {k: v for k, v in action.items()
                    if k not in ("delay_ms", "serial_delta", "then", "extra", "split", "split_gap_ms")}
            data = self.codec.frame(fields, defaults)
            for extra in action.get("extra", []):
                data += self.codec.frame(extra)
            conn.write(data, action.get("split"), action.get("split_gap_ms", 0))
            if action.get("then"):
                conn.after(action["then"])

        delay = action.get("delay_ms", 0)
        if delay:
            threading.Timer(delay / 1000.0, go).start()
        else:
            go()

    def canned(self, size, serial):
        base = self.canned_cache.get(size)
        if base is None:
            # A sealed body whose frame has the request's size (as far as whole blocks allow), so
            # the requester deciphers its answer as it would a real one.
            plain = b"a" * max(0, size - 22 - 32)
            base = bytearray(self.codec.frame({"body_hex": plain.hex(), "answer_flag": 1}))
            self.canned_cache[size] = base
        data = bytearray(base)
        struct.pack_into(">H", data, 6, serial)
        struct.pack_into(">I", data, len(data) - 4, zlib.adler32(bytes(data[:-4])) & 0xFFFFFFFF)
        return bytes(data)

    def wait(self, cmd):
        kind = cmd.get("kind", "frame")
        count = cmd.get("count", 1)
        since = cmd.get("since", 0)
        deadline = time.monotonic() + cmd.get("timeout_ms", 5000) / 1000.0

        found = []
        pos = since

        def scan():
            # Incremental: each wake-up looks only at the records that came since the last one.
            nonlocal pos
            for r in self.records[pos:]:
                if r["kind"] != kind:
                    continue
                if "msg_id" in cmd and r.get("msg_id") != cmd["msg_id"]:
                    continue
                if "conn" in cmd and r.get("conn") != cmd["conn"]:
                    continue
                found.append(r)
            pos = len(self.records)

        tail = cmd.get("tail", 0)
        with self.lock:
            while True:
                scan()
                done = len(found) >= count
                left = deadline - time.monotonic()
                if done or left <= 0:
                    out = found[-tail:] if tail else found
                    if cmd.get("brief"):
                        out = [{k: v for k, v in r.items() if not k.endswith("_hex")} for r in out]
                    return {"ok": done, "records": out, "found": len(found)}
                self.lock.wait(left)

    def codec_rate(self, size, seconds):
        body = os.urandom(size)
        n = 0
        start = time.perf_counter()
        while time.perf_counter() - start < seconds:
            frame = self.codec.frame({"body_hex": body.hex(), "msg_id": 1000, "answer_flag": 1})
            _, _, _, _, _, _, length, _, ext_len = HEAD.unpack_from(frame)
            assert zlib.adler32(frame[:-4]) & 0xFFFFFFFF == struct.unpack(">I", frame[-4:])[0]
            assert self.codec.open(frame[HEAD_LEN + ext_len:length - 4]) == body
            n += 1
        return n / (time.perf_counter() - start)

    def command(self, cmd):
        op = cmd.get("op")
        if op == "rule":
            mid = cmd["msg_id"]
            with self.lock:
                if cmd.get("reset"):
                    self.rules.pop(mid, None)
                else:
                    self.rules[mid] = {"actions": list(cmd.get("actions", [])),
                                       "default": cmd.get("default", DEFAULT_ANSWERS.get(mid))}
            return {"ok": True}
        if op == "push":
            data = b"".join(self.codec.frame(f) for f in cmd.get("frames", [])) * cmd.get("repeat", 1)
            conns = self.pick(cmd.get("conn"))
            for c in conns:
                c.write(data, cmd.get("split"), cmd.get("split_gap_ms", 0))
                if cmd.get("then"):
                    c.after(cmd["then"])
            return {"ok": bool(conns), "conns": [c.cid for c in conns]}
        if op == "conn":
            conns = self.pick(cmd.get("conn"))
            for c in conns:
                a = cmd["action"]
                if a == "resume_reading":
                    c.reading.set()
                else:
                    c.after(a)
            return {"ok": bool(conns), "conns": [c.cid for c in conns]}
        if op == "listen":
            return self.set_listen(cmd["mode"])
        if op == "on_eof":
            self.on_eof = cmd["mode"]
            return {"ok": True}
        if op == "records":
            with self.lock:
                since = cmd.get("since", 0)
                return {"ok": True, "records": self.records[since:], "next": len(self.records)}
        if op == "wait":
            return self.wait(cmd)
        if op == "reset":
            # Between tests: built-in answers, accepting, closing on a client's end, no bench mode,
            # no connection left over.
            with self.lock:
                self.rules = {}
            self.on_eof = "close"
            self.bench_mode = "off"
            self.set_listen("accept")
            for c in self.pick("all"):
                c.close(reset=True)
            with self.lock:
                return {"ok": True, "next": len(self.records)}
        if op == "bench":
            self.bench_mode = cmd.get("mode", "off")
            return {"ok": True}
        if op == "codec_rate":
            return {"ok": True, "rate": self.codec_rate(cmd.get("size", 0), cmd.get("seconds", 1.0))}
        return {"ok": False, "error": "unknown op"}


def serve_control(node, f):
    for line in f:
        line = line.strip()
        if not line:
            continue
        try:
            cmd = json.loads(line)
        except ValueError:
            f.write(b'{"ok": false, "error": "bad json"}\n')
            f.flush()
            continue
        if cmd.get("op") == "quit":
            f.write(b'{"ok": true}\n')
            f.flush()
            return
        try:
            reply = node.command(cmd)
        except Exception as e:  # a bad command must not end the node under a running test
            reply = {"ok": False, "error": repr(e)}
        f.write((json.dumps(reply) + "\n").encode())
        f.flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--key", required=True, help="the 16-character node body key")
    ap.add_argument("--control", type=int, help="the test's control port to connect back to")
    ap.add_argument("--node-port", type=int, default=0, help="the port to listen on (node port + 10000)")
    a = ap.parse_args()
    key = a.key.encode("ascii")
    if len(key) != 16:
        sys.exit("the node body key must be 16 characters")

    threading.Timer(LIFETIME_LIMIT, lambda: os._exit(3)).start()
    try:
        node = Node(key, a.node_port)
        ready = {"ready": True, "node": node.port, "node_svr_port": node.port - 10000}
    except Exception as e:  # tell the test why instead of leaving it to time out
        node, ready = None, {"ready": False, "error": repr(e)}

    if a.control:
        control = socket.create_connection(("127.0.0.1", a.control), timeout=30)
        control.settimeout(None)
        ready["control"] = a.control
        f = control.makefile("rwb")
        f.write((json.dumps(ready) + "\n").encode())
        f.flush()
    else:
        ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        ls.bind(("127.0.0.1", 0))
        ls.listen(1)
        ready["control"] = ls.getsockname()[1]
        print(json.dumps(ready), flush=True)
        control, _ = ls.accept()
        ls.close()
        f = control.makefile("rwb")
    try:
        if node is not None:
            serve_control(node, f)
    except (OSError, ValueError):
        pass
    os._exit(0)


if __name__ == "__main__":
    main()

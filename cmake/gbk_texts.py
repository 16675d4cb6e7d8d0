#!/usr/bin/env python3
"""Writes a header of code-page 936 byte literals from a UTF-8 table.

Each non-empty line that is not a comment (#) reads `Name = text`; C escapes \\r, \\n, \\t,
\\\\ and \\" in the text are honoured. The header holds `inline constexpr char Name[]` with the
text's exact GBK bytes, so the build needs no source charset option and clang and gcc agree.
"""
import os
import sys

ESC = {"r": "\r", "n": "\n", "t": "\t", "\\": "\\", '"': '"'}


def unescape(s):
    out, i = [], 0
    while i < len(s):
        c = s[i]
        if c == "\\" and i + 1 < len(s) and s[i + 1] in ESC:
            out.append(ESC[s[i + 1]])
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def encode_936(text, where):
    # Python's gbk codec is Windows code page 936 except for the euro sign, which Windows keeps
    # at 0x80 (and the private-use areas, which no text of ours uses).
    out = bytearray()
    for ch in text:
        if ch == "\u20ac":
            out += b"\x80"
            continue
        try:
            out += ch.encode("gbk")
        except UnicodeEncodeError:
            sys.exit("%s: U+%04X has no code-page 936 form" % (where, ord(ch)))
    return bytes(out)


def literal(data):
    # Hex escapes split into separate literals so a following hex digit is not swallowed.
    return "".join('"\\x%02x"' % b for b in data) if data else '""'


def main(src, dst):
    namespace = None
    rows = []
    # utf-8-sig: an editor's byte-order mark must not become part of the first name.
    with open(src, encoding="utf-8-sig", newline="") as f:
        for n, line in enumerate(f, 1):
            # CRLF tables: the CR is line end, not the text's last byte.
            line = line.rstrip("\r\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if line.startswith("namespace "):
                namespace = line.split()[1]
                continue
            name, sep, text = line.partition(" = ")
            if not sep:
                sys.exit("%s:%d: expected 'Name = text'" % (src, n))
            rows.append((name.strip(), encode_936(unescape(text), "%s:%d" % (src, n))))
    # Written aside and renamed, so a failed run never leaves a half header that looks up to date.
    tmp = dst + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write("// Generated from %s; the texts as code-page 936 bytes.\n#pragma once\n\n" % src.split("/")[-1])
        if namespace:
            f.write("namespace %s {\n\n" % namespace)
        for name, data in rows:
            f.write("inline constexpr char %s[] = %s;\n" % (name, literal(data)))
        if namespace:
            f.write("\n}  // namespace %s\n" % namespace)
    os.replace(tmp, dst)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

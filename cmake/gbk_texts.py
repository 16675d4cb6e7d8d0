#!/usr/bin/env python3
"""Writes a header of code-page 936 byte literals from a UTF-8 table.

Each non-empty line that is not a comment (#) reads `Name = text`; C escapes \\r, \\n, \\t,
\\\\ and \\" in the text are honoured. The header holds `inline constexpr char Name[]` with the
text's exact GBK bytes, so the build needs no source charset option and clang and gcc agree.
"""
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


def literal(data):
    # Hex escapes split into separate literals so a following hex digit is not swallowed.
    return "".join('"\\x%02x"' % b for b in data) if data else '""'


def main(src, dst):
    namespace = None
    rows = []
    with open(src, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if line.startswith("namespace "):
                namespace = line.split()[1]
                continue
            name, sep, text = line.partition(" = ")
            if not sep:
                sys.exit("%s:%d: expected 'Name = text'" % (src, n))
            rows.append((name.strip(), unescape(text).encode("gbk")))
    with open(dst, "w", encoding="ascii") as f:
        f.write("// Generated from %s; the texts as code-page 936 bytes.\n#pragma once\n\n" % src.split("/")[-1])
        if namespace:
            f.write("namespace %s {\n\n" % namespace)
        for name, data in rows:
            f.write("inline constexpr char %s[] = %s;\n" % (name, literal(data)))
        if namespace:
            f.write("\n}  // namespace %s\n" % namespace)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

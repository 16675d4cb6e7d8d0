#!/usr/bin/env python3
"""Takes widl's duplicate binding-handle entry out of -Oif procedure format strings.

widl 7.0 describes an explicit handle_t parameter twice: in the procedure header as
FC_BIND_PRIMITIVE (as MIDL does) and again as an [in] FC_LONG parameter at the same stack
offset. Its client stubs then put 4 bytes of the handle value on the wire before the first real
parameter, and its server stubs read them back; MIDL-built peers send nothing for an explicit
primitive handle and fail such calls with 1783. This drops that parameter entry, lowers the
procedure's parameter count and moves every later procedure offset (the client stubs'
Format[n] references, the server's offset table and the format string size).

usage: msgrpc_fixstubs.py IN.c OUT.c
A stub without the duplicate (a widl that no longer emits it) is copied unchanged. The result is
walked byte by byte as -Oif procedure descriptions before it is written: any shape other than the
expected one (every procedure with an explicit primitive handle, no parameter left at the
handle's stack offset, counts, offsets and sizes that agree) fails the build instead of leaving
stubs that MIDL-built peers reject.
"""
import re
import sys

COMMENT = re.compile(r"/\*.*?\*/")
PROC_START = "static const MIDL_PROC_FORMAT_STRING __MIDL_ProcFormatString ="


def item_bytes(line):
    """The bytes one line of a format string stands for (little-endian shorts and longs)."""
    out = []
    for item in COMMENT.sub("", line).split(","):
        item = item.strip()
        if not item or item in ("{", "}"):
            continue
        m = re.fullmatch(r"NdrFc(Short|Long)\((0x[0-9a-fA-F]+|\d+)\)", item)
        if m:
            out += int(m.group(2), 0).to_bytes(2 if m.group(1) == "Short" else 4, "little")
        elif re.fullmatch(r"0x[0-9a-fA-F]+|\d+", item):
            out.append(int(item, 0) & 0xFF)
        else:
            raise ValueError("unexpected format item %r in %r" % (item, line))
    return out


def line_bytes(line):
    return len(item_bytes(line))


def short_value(line):
    m = re.search(r"NdrFcShort\((0x[0-9a-fA-F]+|\d+)\)", line)
    return int(m.group(1), 0) if m else None


def fix_proc_string(lines):
    """Returns (new lines, list of (old offset, removed bytes))."""
    out, removed = [], []
    offset = 0
    i = 0
    handle_offset = None
    params_line = None
    first_param_seen = True
    while i < len(lines):
        line = lines[i]
        if "(procedure " in line:
            handle_offset, params_line, first_param_seen = None, None, False
        if "FC_BIND_PRIMITIVE" in line:
            # FC_BIND_PRIMITIVE, its flag byte, then the handle's stack offset.
            handle_offset = short_value(lines[i + 2])
        if re.search(r"/\* \d+ params \*/", line):
            params_line = len(out)
        m = re.match(r"\s*/\* \d+ \(parameter (\w+)\) \*/", line)
        if m and not first_param_seen:
            first_param_seen = True
            block = lines[i + 1:i + 5]
            if (handle_offset is not None and params_line is not None and len(block) == 4
                    and short_value(block[0]) == 0x48 and short_value(block[1]) == handle_offset
                    and "FC_LONG" in block[2] and COMMENT.sub("", block[3]).strip() == "0x0,"):
                count_line = out[params_line]
                cm = re.match(r"(\s*)(0x[0-9a-fA-F]+)(,\s*/\* )(\d+)( params \*/.*)", count_line)
                if not cm:
                    raise ValueError("cannot read parameter count: %r" % count_line)
                n = int(cm.group(2), 16) - 1
                out[params_line] = "%s0x%02x%s%d%s" % (cm.group(1), n, cm.group(3), n, cm.group(5))
                size = sum(line_bytes(b) for b in block)
                removed.append((offset, size))
                i += 5
                continue
        offset += line_bytes(line)
        out.append(line)
        i += 1
    return out, removed


FC_BIND_PRIMITIVE = 0x32
OI_HAS_RPCFLAGS = 0x08
OI2_HAS_EXTENSIONS = 0x40
PARAM_SIZE = 6


class ShapeError(Exception):
    pass


def walk_procs(fmt):
    """(start offset, handle stack offset, declared count, parameter stack offsets) of every
    procedure of an -Oif procedure format string, which ends in one 0 byte."""
    def short(at):
        if at + 2 > len(fmt):
            raise ShapeError("format string ends inside a procedure")
        return fmt[at] | fmt[at + 1] << 8

    procs, pos = [], 0
    while pos < len(fmt) - 1:
        start = pos
        if pos + 2 > len(fmt):
            raise ShapeError("format string ends inside a procedure")
        handle_type, oi_flags = fmt[pos], fmt[pos + 1]
        pos += 2 + (4 if oi_flags & OI_HAS_RPCFLAGS else 0)
        if short(pos) != len(procs):
            raise ShapeError("procedure at %d has number %d, expected %d" % (start, short(pos), len(procs)))
        stack_size = short(pos + 2)
        pos += 4
        if handle_type != 0 or fmt[pos] != FC_BIND_PRIMITIVE:
            raise ShapeError("procedure at %d has no explicit primitive handle" % start)
        handle_offset = short(pos + 2)
        pos += 4 + 4  # handle description, client and server buffer sizes
        oi2_flags, count = fmt[pos], fmt[pos + 1]
        pos += 2
        if oi2_flags & OI2_HAS_EXTENSIONS:
            pos += fmt[pos]
        params = [short(pos + k * PARAM_SIZE + 2) for k in range(count)]
        pos += count * PARAM_SIZE
        if pos > len(fmt) - 1:
            raise ShapeError("procedure at %d runs past the format string" % start)
        if any(b <= a for a, b in zip(params, params[1:])) or any(o >= stack_size for o in params):
            raise ShapeError("procedure at %d has parameter stack offsets %r (stack size %d)" % (start, params, stack_size))
        procs.append((start, handle_offset, count, params))
    if pos != len(fmt) - 1 or fmt[-1] != 0:
        raise ShapeError("format string does not end after its last procedure")
    if not procs:
        raise ShapeError("no procedure")
    return procs


def check_result(text, fmt):
    """Raises ShapeError unless the written stub is what MIDL-built peers speak."""
    sizes = re.findall(r"#define PROC_FORMAT_STRING_SIZE (\d+)", text)
    if sizes != [str(len(fmt))]:
        raise ShapeError("PROC_FORMAT_STRING_SIZE %r, format string holds %d bytes" % (sizes, len(fmt)))
    procs = walk_procs(fmt)
    for start, handle_offset, _, params in procs:
        if handle_offset in params:
            raise ShapeError("procedure at %d still describes its binding handle as a parameter" % start)
    starts = [p[0] for p in procs]
    refs = [int(n) for n in re.findall(r"__MIDL_ProcFormatString\.Format\[(\d+)\]", text)]
    table = re.search(r"FormatStringOffsetTable\[\] =\n\{\n(.*?)\n\};", text, flags=re.S)
    if table:
        refs += [int(n) for n in re.findall(r"^\s*(\d+),", table.group(1), flags=re.M)]
    if sorted(refs) != starts:
        raise ShapeError("procedure references %r, procedures start at %r" % (refs, starts))


def main(src, dst):
    text = open(src, encoding="utf-8").read()
    start = text.find(PROC_START)
    if start < 0:
        raise SystemExit("%s: no procedure format string" % src)
    body_start = text.index("{\n    0,\n    {\n", start) + len("{\n    0,\n    {\n")
    body_end = text.index("\n    }\n};", body_start)
    lines = text[body_start:body_end].split("\n")
    new_lines, removed = fix_proc_string(lines)

    def moved(old):
        return old - sum(size for at, size in removed if at < old)

    # Renumber the offset comments of the procedure string itself.
    renumbered, offset = [], 0
    for line in new_lines:
        line = re.sub(r"^(\s*/\* )\d+( \((?:procedure|parameter) )", lambda m: "%s%d%s" % (m.group(1), offset, m.group(2)), line)
        renumbered.append(line)
        offset += line_bytes(line)

    text = text[:body_start] + "\n".join(renumbered) + text[body_end:]
    total = sum(size for _, size in removed)
    text = re.sub(r"#define PROC_FORMAT_STRING_SIZE (\d+)",
                  lambda m: "#define PROC_FORMAT_STRING_SIZE %d" % (int(m.group(1)) - total), text)
    text = re.sub(r"__MIDL_ProcFormatString\.Format\[(\d+)\]",
                  lambda m: "__MIDL_ProcFormatString.Format[%d]" % moved(int(m.group(1))), text)

    def fix_table(m):
        return re.sub(r"^(\s*)(\d+)(,)", lambda e: "%s%d%s" % (e.group(1), moved(int(e.group(2))), e.group(3)),
                      m.group(0), flags=re.M)

    text = re.sub(r"FormatStringOffsetTable\[\] =\n\{\n.*?\n\};", fix_table, text, flags=re.S)
    try:
        check_result(text, [b for line in renumbered for b in item_bytes(line)])
    except ShapeError as e:
        raise SystemExit("%s: widl's output is not of the expected shape: %s" % (src, e))
    with open(dst, "w", encoding="utf-8") as f:
        f.write(text)
    print("%s: %d duplicate handle entr%s removed" % (dst, len(removed), "y" if len(removed) == 1 else "ies"))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    main(sys.argv[1], sys.argv[2])

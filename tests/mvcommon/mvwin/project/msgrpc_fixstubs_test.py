"""The MsgRpc stub fix-up on widl's real output and on outputs of another shape.

usage: msgrpc_fixstubs_test.py FIXSTUBS.py CLIENT_WIDL.c SERVER_WIDL.c
A stub the fix-up cannot read as expected must fail the build and leave no output behind.
"""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT, CLIENT, SERVER = sys.argv[1:4]


def run(text):
    """(exit code, output text or None, messages) of the fix-up on text."""
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in.c"), os.path.join(d, "out.c")
        with open(src, "w", encoding="utf-8") as f:
            f.write(text)
        p = subprocess.run([sys.executable, SCRIPT, src, dst], capture_output=True, text=True)
        out = None
        if os.path.exists(dst):
            with open(dst, encoding="utf-8") as f:
                out = f.read()
        return p.returncode, out, p.stdout + p.stderr


class FixStubsTest(unittest.TestCase):
    def stubs(self):
        for path in (CLIENT, SERVER):
            with open(path, encoding="utf-8") as f:
                yield os.path.basename(path), f.read()

    def test_duplicates_go_and_a_fixed_stub_stays_as_it_is(self):
        for name, text in self.stubs():
            code, fixed, msg = run(text)
            self.assertEqual(0, code, name + msg)
            self.assertIn("2 duplicate handle entries removed", msg, name)
            self.assertNotIn("(parameter binding)", fixed, name)
            code, again, msg = run(fixed)
            self.assertEqual(0, code, name + msg)
            self.assertEqual(fixed, again, name)

    def test_other_shapes_fail_without_output(self):
        cases = [
            ("comment form", lambda t: t.replace("(parameter binding)", "(param binding)")),
            ("handle flags", lambda t: t.replace(
                "NdrFcShort(0x48),\t/* flags: in, base type */\n        NdrFcShort(0x0),",
                "NdrFcShort(0x2048),\t/* flags: in, base type */\n        NdrFcShort(0x0),")),
            ("size", lambda t: t.replace("#define PROC_FORMAT_STRING_SIZE ", "#define PROC_FORMAT_STRING_SIZE 1")),
            ("no explicit handle", lambda t: t.replace("0x32,\t/* FC_BIND_PRIMITIVE */", "0x31,")),
            ("unknown item", lambda t: t.replace("0x08,\t/* FC_LONG */", "FC_LONG,", 1)),
        ]
        for name, text in self.stubs():
            for what, mutate in cases:
                changed = mutate(text)
                self.assertNotEqual(text, changed, what)
                code, out, msg = run(changed)
                self.assertNotEqual(0, code, "%s, %s: %s" % (name, what, msg))
                self.assertIsNone(out, "%s, %s" % (name, what))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

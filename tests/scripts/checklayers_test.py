#!/usr/bin/env python3
"""The layer check on link edges: this build's own edges pass, and each kind of crossing fails.

    checklayers_test.py <check-layers> <source root> <build dir>
"""
import os
import subprocess
import sys
import tempfile

# Rows of qs_link_edges.txt: name, type, placing file, links, sources of the tree.
LOG = ('mv_log', 'STATIC_LIBRARY', 'mvcommon/src/log/log.cpp', 'qs_common;mv_text', 'mvcommon/src/log/log.cpp')
TEXT = ('mv_text', 'STATIC_LIBRARY', 'mvcommon/src/text/braceformat.cpp', 'qs_common', '')
SUPPORT = ('qs_test_support', 'STATIC_LIBRARY', 'tests/childprocess.cpp', 'qs_common', '')
LSP = ('talvik_lsp', 'INTERFACE_LIBRARY', 'standins/talvik_lsp', '/b/standins/talvik_lsp/libTalvik_lsp.a', '')
LSP_DLL = ('Talvik_lsp', 'SHARED_LIBRARY', 'standins/talvik_lsp/talvik_lsp.cpp', 'qs_common', '')
ENGINE = ('talvik_engine', 'STATIC_LIBRARY', 'src/acc/talvik/accapi.cpp', 'qs_common;talvik_lsp;mv_log',
          'src/acc/talvik/accapi.cpp')
RENDER = ('render_core', 'STATIC_LIBRARY', 'render/crashdump.cpp', 'qs_common;cef_layer', '')


def row(base, **changed):
    fields = dict(zip(('name', 'type', 'place', 'links', 'sources'), base))
    fields.update(changed)
    return fields


CASES = [
    # (what, rows, the fault expected, or None for a pass)
    ('the floors as built', [row(LOG), row(TEXT), row(ENGINE), row(LSP), row(LSP_DLL), row(RENDER)], None),
    ('a product library links the test support',
     [row(LOG, links='qs_common;mv_text;qs_test_support'), row(TEXT), row(SUPPORT)],
     'mv_log (log) may not link qs_test_support (tests)'),
    ('the ground floor links upward', [row(LOG), row(TEXT, links='qs_common;mv_log')],
     'mv_text (text) may not link mv_log (log)'),
    ('the engine compiles a test source',
     [row(ENGINE, sources='src/acc/talvik/accapi.cpp;tests/childprocess.cpp'), row(LOG), row(LSP), row(LSP_DLL)],
     'talvik_engine (engine) may not compile tests/childprocess.cpp (tests)'),
    ('a product library links the test framework', [row(LOG, links='qs_common;gtest')],
     'mv_log (log) may not link gtest (tests)'),
    ('a stand-in reached through its library file',
     [row(RENDER, links='qs_common;/b/standins/talvik_lsp/libTalvik_lsp.a'), row(LSP_DLL)],
     'render_core (render) may not link Talvik_lsp (standins)'),
    ('a target placed in no floor', [row(LOG, name='stray', place='')], 'target stray is in no unit'),
]


def main():
    script, root, build = sys.argv[1:4]
    failures = 0
    result = subprocess.run([sys.executable, script, '--root', root, build], capture_output=True, text=True)
    if result.returncode != 0:
        print('this build: expected a pass, got:\n' + result.stdout)
        failures += 1
    for what, rows, fault in CASES:
        with tempfile.TemporaryDirectory() as fake:
            with open(os.path.join(fake, 'qs_link_edges.txt'), 'w') as fh:
                for r in rows:
                    fh.write('\t'.join((r['name'], r['type'], r['place'], r['links'], r['sources'])) + '\n')
            result = subprocess.run([sys.executable, script, '--root', root, fake], capture_output=True, text=True)
        passed = result.returncode == 0
        if fault is None and not passed:
            print('%s: expected a pass, got:\n%s' % (what, result.stdout))
            failures += 1
        elif fault is not None and (passed or fault not in result.stdout):
            print('%s: expected "%s", got (exit %d):\n%s' % (what, fault, result.returncode, result.stdout))
            failures += 1
    print('%d of %d cases failed' % (failures, len(CASES) + 1))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())

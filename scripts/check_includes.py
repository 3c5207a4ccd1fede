#!/usr/bin/env python3
"""The house rules of #include, read from the sources of src/, tools/ and
include/ (tests, *_test.cpp, aside):

- no loop between folders (src/program includes src/platform, which must
  not include src/program again, directly or through another folder);
- no loop between the units of one folder, a unit being foo.h with foo.cpp;
- the front ends (src/program, src/cli, src/web, tools/) include no header
  of the conversion core's own folders (src/state, src/log, src/evaluator,
  src/stream, src/conversion): they reach the core through include/logtoevt.

    scripts/check_includes.py [ROOT]

Prints each breach and exits with 1 when there is one, else prints nothing
and exits with 0."""

import os
import re
import sys

SCANNED = ("src", "tools", "include")
FRONT_ENDS = ("src/program", "src/cli", "src/web", "tools")
CORE = ("src/state", "src/log", "src/evaluator", "src/stream", "src/conversion")

# KNOWN BREACHES of today, each to be removed by the change that mends it:
# keep these lists short, and empty them. A loop is excused when all its
# units are in one set here.
KNOWN_UNIT_LOOPS = []  # sets of units whose loop is excused, none left
KNOWN_CORE_INCLUDES = set()  # (including file, included header), none left

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def sources(root):
    for top in SCANNED:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if name.endswith((".h", ".cpp")) and not name.endswith("_test.cpp"):
                    yield os.path.relpath(os.path.join(folder, name), root)


def resolve(root, including, header):
    """The file an include names, relative to root; None for one outside the
    scanned folders (a test helper, a library's header)."""
    for base in (os.path.dirname(including), *SCANNED):
        path = os.path.normpath(os.path.join(base, header))
        if os.path.isfile(os.path.join(root, path)):
            return path
    return None


def folder_of(path):
    """src/program/x.cpp: src/program; tools/evtdump/x.h: tools/evtdump."""
    return os.path.dirname(path)


def unit_of(path):
    return os.path.splitext(path)[0]


def find_cycles(edges):
    """The strongly connected sets of more than one node (Tarjan's)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(edges.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = set()
            while True:
                top = stack.pop()
                on_stack.discard(top)
                group.add(top)
                if top == node:
                    break
            if len(group) > 1:
                found.append(group)

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return found


def is_under(path, folders):
    return any(path == f or path.startswith(f + "/") for f in folders)


def check(root):
    problems = []
    folder_edges, unit_edges, why = {}, {}, {}
    for path in sources(root):
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = f.read()
        for header in INCLUDE.findall(text):
            target = resolve(root, path, header)
            if target is None:
                continue
            a, b = folder_of(path), folder_of(target)
            if a != b:
                folder_edges.setdefault(a, set()).add(b)
                why.setdefault((a, b), f"{path} includes {target}")
            elif unit_of(path) != unit_of(target):
                unit_edges.setdefault(unit_of(path), set()).add(unit_of(target))
                why.setdefault((unit_of(path), unit_of(target)), f"{path} includes {target}")
            if is_under(path, FRONT_ENDS) and is_under(target, CORE) and (path, target) not in KNOWN_CORE_INCLUDES:
                problems.append(f"{path}: a front end includes the core's own header {target}")

    def describe(group, edges):
        return "; ".join(why[(a, b)] for a in sorted(group) for b in sorted(edges.get(a, ())) if b in group)

    for group in find_cycles(folder_edges):
        problems.append(f"folders that include each other: {', '.join(sorted(group))} ({describe(group, folder_edges)})")
    for group in find_cycles(unit_edges):
        if any(group <= known for known in KNOWN_UNIT_LOOPS):
            continue
        problems.append(f"files of one folder that include each other: {', '.join(sorted(group))} "
                        f"({describe(group, unit_edges)})")
    return problems


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    problems = check(root)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The house rules of #include, read from the sources of src/, tools/ and
include/ (tests, *_test.cpp, aside), against the layers that docs/layout.md
lists from the bottom up, one numbered line per layer, the core's marked
"(core)":

- an include only goes down: a folder includes the headers of its own
  folder and of the layers below its own, never those of another folder of
  its layer nor of a layer above; "..." and <...> includes alike;
- every folder has its layer;
- no folder outside the core includes a header of the core's own folders:
  they reach it through include/logtoevt;
- no loop between folders, nor between the units of one folder, a unit
  being foo.h with foo.cpp.

    scripts/check_includes.py [ROOT]

Prints each breach and exits with 1 when there is one, else prints nothing
and exits with 0."""

import fnmatch
import os
import re
import sys

SCANNED = ("src", "tools", "include")
LAYOUT = os.path.join("docs", "layout.md")

INCLUDE = re.compile(r'^\s*#\s*include\s*(["<])([^">]+)[">]', re.MULTILINE)
# "3. `src/log` (core)": a layer's number, its folders in backquotes, the mark.
LAYER_LINE = re.compile(r"^(\d+)\.\s+(.*)$", re.MULTILINE)
FOLDER_NAME = re.compile(r"`([^`]+)`")


class Layers:
    """The layers of docs/layout.md: for each folder pattern its layer's
    rank (0 at the bottom) and whether it belongs to the core."""

    def __init__(self, text):
        self.patterns = []  # (pattern, rank, core)
        for rank, match in enumerate(LAYER_LINE.finditer(text)):
            if int(match.group(1)) != rank + 1:
                break  # the list of layers ends; another list starts
            line = match.group(2)
            for name in FOLDER_NAME.findall(line):
                self.patterns.append((name.rstrip("/"), rank, "(core)" in line))

    def place(self, folder):
        """(rank, core) of a folder, None for one the layers leave out."""
        for pattern, rank, core in self.patterns:
            if folder == pattern or fnmatch.fnmatchcase(folder, pattern):
                return rank, core
        return None


def sources(root):
    for top in SCANNED:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if name.endswith((".h", ".cpp")) and not name.endswith("_test.cpp"):
                    yield os.path.relpath(os.path.join(folder, name), root)


def resolve(root, including, header, quoted):
    """The file an include names, relative to root; None for one outside the
    scanned folders (a test helper, a library's header). A "..." include is
    looked for beside the including file first, a <...> one only in the
    include folders."""
    bases = ((os.path.dirname(including),) if quoted else ()) + SCANNED
    for base in bases:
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


def read_layers(root):
    try:
        with open(os.path.join(root, LAYOUT), encoding="utf-8") as f:
            layers = Layers(f.read())
    except OSError as e:
        return None, f"{LAYOUT}: {e.strerror}: the layers cannot be read"
    if not layers.patterns:
        return None, f"{LAYOUT}: no numbered list of layers"
    return layers, None


def layer_problems(layers, path, target):
    """What an include of `target` by `path` breaks of the layers."""
    a, b = folder_of(path), folder_of(target)
    placed_a, placed_b = layers.place(a), layers.place(b)
    if placed_a is None or placed_b is None or a == b:
        return []
    (rank_a, core_a), (rank_b, core_b) = placed_a, placed_b
    problems = []
    if rank_b >= rank_a:
        where = "beside it" if rank_b == rank_a else "above it"
        problems.append(f"{path}: includes {target}, of a layer {where} (layer {rank_a + 1} includes layer {rank_b + 1})")
    if core_b and not core_a:
        problems.append(f"{path}: a front end includes the core's own header {target}")
    return problems


def check(root):
    layers, problem = read_layers(root)
    if layers is None:
        return [problem]
    problems = []
    folder_edges, unit_edges, why = {}, {}, {}
    unplaced = set()
    for path in sources(root):
        if layers.place(folder_of(path)) is None:
            unplaced.add(folder_of(path))
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = f.read()
        for quote, header in INCLUDE.findall(text):
            target = resolve(root, path, header, quote == '"')
            if target is None:
                continue
            a, b = folder_of(path), folder_of(target)
            if a != b:
                folder_edges.setdefault(a, set()).add(b)
                why.setdefault((a, b), f"{path} includes {target}")
            elif unit_of(path) != unit_of(target):
                unit_edges.setdefault(unit_of(path), set()).add(unit_of(target))
                why.setdefault((unit_of(path), unit_of(target)), f"{path} includes {target}")
            problems.extend(layer_problems(layers, path, target))
    for folder in sorted(unplaced):
        problems.append(f"{folder}: a folder without a layer in {LAYOUT}")

    def describe(group, edges):
        return "; ".join(why[(a, b)] for a in sorted(group) for b in sorted(edges.get(a, ())) if b in group)

    for group in find_cycles(folder_edges):
        problems.append(f"folders that include each other: {', '.join(sorted(group))} ({describe(group, folder_edges)})")
    for group in find_cycles(unit_edges):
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

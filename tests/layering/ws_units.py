#!/usr/bin/env python3
"""Checks the layering of the WebSocket units (Source/*/mrvWebSocket_*).

A unit is a header with the sources that implement it (mrvWebSocket_Classes.h with
mrvWebSocket_Classes.cpp and mrvWebSocket_Classes_Dispatch.cpp). Two rules:

1. The graph of #include "..." between units has no loop.
2. No unit names a class, type or enumeration declared (at file level) by a unit that includes
   it, directly or through others: calls go down the graph, and up only through interfaces
   declared below.

Usage: ws_units.py [SOURCE_DIR]  (prints the graph; exits 1 and names each fault otherwise)
"""
import os
import re
import sys

PREFIX = "mrvWebSocket"


def strip_code(text):
    """The text without comments and string literals, lines kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == '"' and not text.startswith('#include', text.rfind("\n", 0, i) + 1):
            # A raw string R"(...)" or an ordinary one.
            if i > 0 and text[i - 1] == "R":
                m = re.match(r'"([^(\s]*)\(', text[i:])
                end = text.find(")" + (m.group(1) if m else "") + '"', i)
                i = n if end < 0 else end + len(m.group(1) if m else "") + 2
            else:
                j = i + 1
                while j < n and text[j] != '"':
                    j += 2 if text[j] == "\\" else 1
                i = j + 1
            out.append('""')
        elif c == "'":
            j = i + 1
            while j < n and text[j] != "'":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append("' '")
        else:
            out.append(c)
            i += 1
    return "".join(out)


def library_files(source_dir):
    """Every header and source under `source_dir`, as paths relative to it."""
    found = []
    for folder, _, names in os.walk(source_dir):
        for name in names:
            if name.endswith((".h", ".cpp")):
                found.append(os.path.relpath(os.path.join(folder, name), source_dir))
    return sorted(found)


def load_units(source_dir):
    files = [f for f in library_files(source_dir) if os.path.basename(f).startswith(PREFIX)]
    headers = {os.path.basename(f)[:-2] for f in files if f.endswith(".h")}
    units = {h: [] for h in headers}
    for f in files:
        stem = os.path.basename(f).rsplit(".", 1)[0]
        owner = stem
        while owner not in headers and "_" in owner:
            owner = owner.rsplit("_", 1)[0]
        if owner not in headers:
            owner = stem
            units.setdefault(owner, [])
        units[owner].append(f)
    return units


def read(source_dir, f):
    with open(os.path.join(source_dir, f), encoding="utf-8") as h:
        return h.read()


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)\.h"', re.M)
DECL = re.compile(r'^(?:template\s*<[^>]*>\s*)?(?:class|struct|enum(?:\s+class)?)\s+(\w+)'
                  r'(?:\s*:\s*\w+)?\s*(?:final\s*)?(?=[{:]|$)', re.M)
USING = re.compile(r'^using\s+(\w+)\s*=', re.M)


def main():
    source_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "Source")
    units = load_units(source_dir)
    edges = {u: set() for u in units}
    code = {}
    declared = {u: set() for u in units}
    for u, files in units.items():
        code[u] = ""
        for f in files:
            text = read(source_dir, f)
            for inc in INCLUDE.findall(text):
                if inc in units and inc != u:
                    edges[u].add(inc)
            body = strip_code(text)
            code[u] += body + "\n"
            if f.endswith(".h"):
                declared[u].update(DECL.findall(body))
                declared[u].update(USING.findall(body))

    # Everything each unit reaches through its includes.
    reach = {}
    for u in units:
        seen, todo = set(), list(edges[u])
        while todo:
            v = todo.pop()
            if v not in seen:
                seen.add(v)
                todo.extend(edges[v])
        reach[u] = seen

    faults = []
    for u in sorted(units):
        if u in reach[u]:
            loop = sorted(v for v in reach[u] if u in reach[v])
            faults.append("include loop: %s <-> %s" % (u, ", ".join(loop)))
    for u in sorted(units):
        # Names that u can see without including anything above itself.
        own = set(declared[u])
        for v in reach[u]:
            own |= declared[v]
        for w in sorted(w for w in units if u in reach[w] and w != u):
            for name in sorted(declared[w] - own):
                if re.search(r"\b%s\b" % re.escape(name), code[u]):
                    faults.append("%s names %s of %s, which includes it" % (u, name, w))

    for u in sorted(units):
        print("%-40s -> %s" % (u, ", ".join(sorted(edges[u])) or "-"))
    if faults:
        print("\n".join(["", "FAULTS:"] + faults))
        return 1
    print("\n%d units: no include loop, no call up into an including unit" % len(units))
    return 0


if __name__ == "__main__":
    sys.exit(main())

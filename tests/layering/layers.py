#!/usr/bin/env python3
"""Checks the layering of the whole library (Source/).

The library's folders are its layers, lowest first (LAYERS). A unit is a header with the
sources that implement it (mrvWebSocket_Client.h with mrvWebSocket_Client.cpp and
mrvWebSocket_Client_Lifecycle.cpp); a "<name>.h.in" is the header <name>.h generated from it.
The rules:

1. Every header and source of the library sits in a layer folder, a source in the folder of
   the header it implements, and no file name appears twice (includes name files bare).
2. Every #include "..." names a header of the library, of the same layer or one below.
3. The graph of includes between units has no loop.
4. No unit names a class, type or enumeration declared (at file level) by a unit that
   includes it, directly or through others: calls go down, and up only through interfaces
   declared below.

Usage: layers.py [SOURCE_DIR]  (prints the layers; exits 1 and names each fault otherwise)
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ws_units import DECL, INCLUDE, USING, strip_code  # noqa: E402

LAYERS = ["base", "json", "transport", "http", "websocket", "coinbase"]


def scan(source_dir):
    """(files, faults): files maps each file's bare name to (layer folder, relative path)."""
    files, faults = {}, []
    for folder, dirs, names in os.walk(source_dir):
        dirs.sort()
        rel_folder = os.path.relpath(folder, source_dir)
        for name in sorted(names):
            if not name.endswith((".h", ".cpp", ".h.in")):
                continue
            rel = os.path.normpath(os.path.join(rel_folder, name))
            layer = rel_folder.split(os.sep)[0]
            if layer not in LAYERS or rel_folder != layer:
                faults.append("%s is outside the layer folders (%s)" % (rel, " ".join(LAYERS)))
                continue
            key = name[:-3] if name.endswith(".h.in") else name
            if key in files:
                faults.append("%s and %s have the same name" % (files[key][1], rel))
                continue
            files[key] = (layer, rel)
    return files, faults


def owner_of(name, layer, files):
    """The unit (header stem) a file belongs to, and a fault if it sits apart from it."""
    stem = name.rsplit(".", 1)[0]
    owner = stem
    while owner + ".h" not in files and "_" in owner:
        owner = owner.rsplit("_", 1)[0]
    if owner + ".h" not in files:
        return stem, None
    if files[owner + ".h"][0] != layer:
        return owner, "%s sits in %s/, apart from its header %s" % (
            name, layer, files[owner + ".h"][1])
    return owner, None


def check(source_dir):
    """(units by layer, unit edges, faults) of the library under source_dir."""
    files, faults = scan(source_dir)
    unit_layer, unit_files = {}, {}
    for name, (layer, rel) in files.items():
        owner, fault = owner_of(name, layer, files)
        if fault:
            faults.append(fault)
        unit_layer.setdefault(owner, files.get(owner + ".h", (layer,))[0])
        unit_files.setdefault(owner, []).append(rel)

    edges = {u: set() for u in unit_files}
    code = {u: "" for u in unit_files}
    declared = {u: set() for u in unit_files}
    for name, (layer, rel) in sorted(files.items()):
        owner, _ = owner_of(name, layer, files)
        with open(os.path.join(source_dir, rel), encoding="utf-8") as h:
            text = h.read()
        for inc in INCLUDE.findall(text):
            target = os.path.basename(inc) + ".h"
            if target not in files:
                faults.append('%s includes "%s.h", which is no header of the library' % (rel, inc))
                continue
            to_layer = files[target][0]
            if LAYERS.index(to_layer) > LAYERS.index(layer):
                faults.append("%s (%s) includes %s of %s, a higher layer" % (
                    rel, layer, target, to_layer))
            to_unit, _ = owner_of(target, to_layer, files)
            if to_unit != owner:
                edges[owner].add(to_unit)
        body = strip_code(text)
        code[owner] += body + "\n"
        if name.endswith(".h"):
            declared[owner].update(DECL.findall(body))
            declared[owner].update(USING.findall(body))

    reach = {}
    for u in edges:
        seen, todo = set(), list(edges[u])
        while todo:
            v = todo.pop()
            if v not in seen:
                seen.add(v)
                todo.extend(edges[v])
        reach[u] = seen
    for u in sorted(edges):
        if u in reach[u]:
            loop = sorted(v for v in reach[u] if u in reach[v] and v != u)
            faults.append("include loop: %s <-> %s" % (u, ", ".join(loop)))
    for u in sorted(edges):
        own = set(declared[u])
        for v in reach[u]:
            own |= declared[v]
        for w in sorted(w for w in edges if u in reach[w] and w != u):
            for name in sorted(declared[w] - own):
                if re.search(r"\b%s\b" % re.escape(name), code[u]):
                    faults.append("%s names %s of %s, which includes it" % (u, name, w))

    by_layer = {layer: sorted(u for u in unit_layer if unit_layer[u] == layer) for layer in LAYERS}
    return by_layer, edges, faults


def main():
    source_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "Source")
    by_layer, edges, faults = check(source_dir)
    for layer in LAYERS:
        print("%s/" % layer)
        for u in by_layer[layer]:
            print("  %-38s -> %s" % (u, ", ".join(sorted(edges[u])) or "-"))
    if faults:
        print("\n".join(["", "FAULTS:"] + faults))
        return 1
    count = sum(len(units) for units in by_layer.values())
    print("\n%d units in %d layers: every include down or sideways, no loop, no call up"
          % (count, len(LAYERS)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

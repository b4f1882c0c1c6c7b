#!/usr/bin/env python3
"""Shows that layers.py finds each kind of fault: small trees of its own, each with one fault,
and the library itself with the wrong-way imports it once had put back; the build stacks the
folders in the checked order.

Usage: layers_selftest.py [SOURCE_DIR]
"""
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layers  # noqa: E402

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Source")

# A sound little library: a lock in base, a socket on it, a client on the socket.
SOUND = {
    "base/mrvLock.h": "#pragma once\nclass TmrvLock {};\n",
    "base/mrvLock.cpp": '#include "mrvLock.h"\n',
    "transport/mrvSock.h": '#pragma once\n#include "mrvLock.h"\nclass TmrvSock { TmrvLock L; };\n',
    "transport/mrvSock.cpp": '#include "mrvSock.h"\n',
    "transport/mrvSock_Read.cpp": '#include "mrvSock.h"\n',
    "websocket/mrvWS.h": '#pragma once\n#include "mrvSock.h"\nclass TmrvWS { TmrvSock S; };\n',
    "websocket/mrvWS_Frame.h": "#pragma once\nstruct TmrvFrame {};\n",
    "websocket/mrvWS.cpp": '#include "mrvWS.h"\n#include "mrvWS_Frame.h"\n',
}

# (what is wrong, files changed or added (None removes one), a text the fault must contain)
CASES = [
    ("include up a layer", {"transport/mrvSock.cpp": '#include "mrvSock.h"\n#include "mrvWS.h"\n'},
     "transport/mrvSock.cpp (transport) includes mrvWS.h of websocket, a higher layer"),
    ("header includes up", {"base/mrvLock.h": '#pragma once\n#include "mrvSock.h"\nclass TmrvLock {};\n'},
     "includes mrvSock.h of transport, a higher layer"),
    ("loop inside a folder", {"websocket/mrvWS_Frame.h": '#pragma once\n#include "mrvWS.h"\n'},
     "include loop: mrvWS <-> mrvWS_Frame"),
    ("file at the top", {"mrvLoose.h": "#pragma once\n"}, "mrvLoose.h is outside the layer folders"),
    ("unknown folder", {"misc/mrvOdd.cpp": ""}, "misc/mrvOdd.cpp is outside the layer folders"),
    ("folder inside a layer", {"base/deep/mrvDeep.h": ""}, "is outside the layer folders"),
    ("source apart from its header", {"transport/mrvSock_Read.cpp": None, "http/mrvSock_Read.cpp": '#include "mrvSock.h"\n'},
     "mrvSock_Read.cpp sits in http/, apart from its header transport/mrvSock.h"),
    ("same name twice", {"http/mrvLock.h": "#pragma once\n"}, "base/mrvLock.h and http/mrvLock.h have the same name"),
    ("include of no library header", {"base/mrvLock.cpp": '#include "mrvLock.h"\n#include "mrvGone.h"\n'},
     'base/mrvLock.cpp includes "mrvGone.h", which is no header of the library'),
    ("call up without an include", {"base/mrvLock.cpp": '#include "mrvLock.h"\nvoid F(TmrvSock *s);\n'},
     "mrvLock names TmrvSock of mrvSock, which includes it"),
]


def build(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        if text is None:
            os.remove(path)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as h:
            h.write(text)


class LayersCheck(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="layers-")
        self.addCleanup(shutil.rmtree, self.root)

    def test_sound_tree_passes(self):
        build(self.root, SOUND)
        by_layer, edges, faults = layers.check(self.root)
        self.assertEqual(faults, [])
        self.assertEqual(by_layer["transport"], ["mrvSock"])
        self.assertEqual(edges["mrvWS"], {"mrvSock", "mrvWS_Frame"})

    def test_each_fault_is_named(self):
        for what, change, expected in CASES:
            with self.subTest(what):
                shutil.rmtree(self.root)
                build(self.root, SOUND)
                build(self.root, change)
                _, _, faults = layers.check(self.root)
                self.assertTrue(any(expected in f for f in faults), "%s: %s" % (what, faults))

    def test_library_passes_and_every_unit_has_a_layer(self):
        by_layer, _, faults = layers.check(SOURCE_DIR)
        self.assertEqual(faults, [])
        for layer in layers.LAYERS:
            self.assertTrue(by_layer[layer], "no unit in %s/" % layer)
        # The build stacks the folders' libraries in the same order.
        with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as h:
            built = re.search(r"set\(MRV_LAYERS ([^)]*)\)", h.read())
        self.assertIsNotNone(built)
        self.assertEqual(built.group(1).split(), layers.LAYERS)

    def test_wrong_way_imports_of_the_library_are_caught(self):
        # The socket layer once borrowed the HTTP client's version and the WebSocket locks.
        tree = os.path.join(self.root, "Source")
        shutil.copytree(SOURCE_DIR, tree)
        shutil.move(os.path.join(tree, "base", "mrvWebSocket_Classes_SyncObjs.h"),
                    os.path.join(tree, "websocket", "mrvWebSocket_Classes_SyncObjs.h"))
        shutil.move(os.path.join(tree, "base", "mrvWebSocket_Classes_SyncObjs.cpp"),
                    os.path.join(tree, "websocket", "mrvWebSocket_Classes_SyncObjs.cpp"))
        sockets = os.path.join(tree, "transport", "mrvSocket_Classes.h")
        with open(sockets, encoding="utf-8") as h:
            text = h.read()
        with open(sockets, "w", encoding="utf-8") as h:
            h.write(text.replace("#pragma once\n", '#pragma once\n#include "mrvHTTP_Client.h"\n', 1))
        _, _, faults = layers.check(tree)
        for expected in ["transport/mrvSocket_Classes.h (transport) includes mrvHTTP_Client.h of http",
                         "transport/mrvSocket_Classes.h (transport) includes "
                         "mrvWebSocket_Classes_SyncObjs.h of websocket",
                         "transport/mrvTCP_Client.h (transport) includes "
                         "mrvWebSocket_Classes_SyncObjs.h of websocket"]:
            self.assertTrue(any(expected in f for f in faults), "%s: %s" % (expected, faults))


if __name__ == "__main__":
    if len(sys.argv) > 1:
        SOURCE_DIR = sys.argv.pop(1)
    unittest.main()

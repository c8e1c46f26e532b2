#!/usr/bin/env python3
"""The layer check on small trees of its own: every kind of fault it must find, and the
includes it must let pass."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

LAYERS = """\
app
crash/report
crash/capture zip zipengine sfx ui
zipengine/shared rtl
outside: tests
"""

# Files every tree holds, without includes.
TREE = ["app/Main.h", "crash/report/Report.h", "crash/capture/Capture.h", "zip/Zip.h", "zipengine/Engine.h",
        "zipengine/shared/Format.h", "ui/Application.h", "rtl/Exception.h", "sfx/SfxIds.h"]

# (files the case adds with their text, the faults expected)
CASES = [
    ({"app/Form.cpp": '#include "zip/Zip.h"\n#include "ui/Application.h"\n'}, []),
    ({"zip/Keeper.cpp": '#include "zip/Zip.h"\n#include "zipengine/shared/Format.h"\n'}, []),
    ({"zip/Keeper.cpp": '#include <windows.h>\n#include "Generated.h"\n'}, []),
    ({"tests/zip/Test.cpp": '#include "app/Main.h"\n'}, []),
    ({"crash/capture/Hooks.cpp": '#include "rtl/Exception.h"\n'}, []),
    ({"crash/report/Dialog.cpp": '#include "crash/capture/Capture.h"\n'}, []),
    ({"sfx/Sfx.rc": '#include "SfxIds.h"\n'}, []),
    ({"zip/Keeper.cpp": '\n#include "ui/Application.h"\n'},
     ["zip/Keeper.cpp:2: includes ui/Application.h: zip points sideways to ui"]),
    ({"zip/Keeper.cpp": '#include "sfx/SfxIds.h"\n'},
     ["zip/Keeper.cpp:1: includes sfx/SfxIds.h: zip points sideways to sfx"]),
    ({"crash/capture/Hooks.cpp": '#include "crash/report/Report.h"\n'},
     ["crash/capture/Hooks.cpp:1: includes crash/report/Report.h: crash/capture points up to crash/report"]),
    ({"rtl/Streams.cpp": '  #  include "app/Main.h"\n'}, ["rtl/Streams.cpp:1: includes app/Main.h: rtl points up to app"]),
    ({"zipengine/shared/Abi.h": '#include "zipengine/Engine.h"\n'},
     ["zipengine/shared/Abi.h:1: includes zipengine/Engine.h: zipengine/shared points up to zipengine"]),
    ({"zipengine/shared/Abi.h": '#include "../Engine.h"\n'},
     ["zipengine/shared/Abi.h:1: includes zipengine/Engine.h: zipengine/shared points up to zipengine"]),
    ({"crash/Common.h": ""}, ["crash/Common.h: its folder is in no layer"]),
    ({"app/Form.cpp": '#include "crash/Common.h"\n', "crash/Common.h": ""},
     ["app/Form.cpp:1: includes crash/Common.h, whose folder is in no layer", "crash/Common.h: its folder is in no layer"]),
]


class LayerCheckTest(unittest.TestCase):
    def test_cases(self):
        for row, (files, expected) in enumerate(CASES):
            with self.subTest(row=row), tempfile.TemporaryDirectory() as root:
                for path, text in [(p, "") for p in TREE] + list(files.items()):
                    os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                    with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                        f.write(text)
                layers = os.path.join(root, "layers.txt")
                with open(layers, "w", encoding="utf-8") as f:
                    f.write(LAYERS)
                self.assertEqual(check_layers.check(root, layers), expected)

    def test_folder_listed_twice_is_refused(self):
        with tempfile.TemporaryDirectory() as root:
            layers = os.path.join(root, "layers.txt")
            with open(layers, "w", encoding="utf-8") as f:
                f.write("app\nzip app\n")
            with self.assertRaises(ValueError):
                check_layers.read_layers(layers)


if __name__ == "__main__":
    unittest.main()

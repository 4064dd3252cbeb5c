#!/usr/bin/env python3
"""scripts/check-layers on small scratch trees: each case writes a few files
beside a clean base tree and expects the check's exit status and, for a
fault, the line it prints."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers"

# Headers every case can include.
BASE = {
    "src/support/Hex.h": "#pragma once\n",
    "src/platform/Sysctl.h": '#pragma once\n#include "support/Hex.h"\n',
    "src/platform/linux/LinuxPlatform.h": '#include "platform/Sysctl.h"\n',
    "src/platform/linux/procfs/LinuxSysctl.h": "#pragma once\n",
    "src/metrics/Metrics.h": "#pragma once\n#include <vector>\n",
    "src/readers/CPUReader.h": ('#pragma once\n#include "metrics/Metrics.h"\n'
                                "#include <platform/Sysctl.h>\n"),
    "src/readers/CPUReader.cpp": '#include "CPUReader.h"\n#include <string>\n',
    "src/engine/MonitorEngine.h": '#include "readers/CPUReader.h"\n',
    "src/app/main.cpp": '#include "platform/linux/LinuxPlatform.h"\n',
    "src/readers/CMakeLists.txt":
        "twk_layer(readers SOURCES CPUReader.cpp\n"
        "  PUBLIC twk_platform twk_metrics # not twk_engine\n)\n",
    "tests/testkit/FakePlatform.h": '#include "platform/Sysctl.h"\n',
    "tests/readers/CPUReaderTest.cpp": (
        '#include "readers/CPUReader.h"\n#include "testkit/FakePlatform.h"\n'
        '#include "platform/linux/procfs/LinuxSysctl.h"\n'
        "#include <gtest/gtest.h>\n"),
    "tests/platform/linux/FixtureTest.cpp": '#include "readers/CPUReader.h"\n',
}

CASES = [
    # (what, extra files, exit status, expected line)
    ("the base tree passes", {}, 0, None),
    ("an adapter by angle brackets in a reader",
     {"src/readers/GPUReader.cpp":
          "#include <platform/linux/LinuxPlatform.h>\n"},
     1, "src/readers/GPUReader.cpp: includes <platform/linux/LinuxPlatform.h> "
        "(readers -> platform/linux)"),
    ("an upper layer by a relative path",
     {"src/readers/GPUReader.h": '#include "../engine/MonitorEngine.h"\n'},
     1, 'src/readers/GPUReader.h: includes "../engine/MonitorEngine.h" '
        "(readers -> engine)"),
    ("a header of the same folder by its bare name",
     {"src/readers/GPUReader.cpp": '#include "CPUReader.h"\n'}, 0, None),
    ("an upper layer from a test",
     {"tests/readers/GPUReaderTest.cpp": '#include "engine/MonitorEngine.h"\n'},
     1, 'tests/readers/GPUReaderTest.cpp: includes "engine/MonitorEngine.h" '
        "(readers -> engine)"),
    ("another layer's test helpers from a test",
     {"tests/engine/Printers.h": "#pragma once\n",
      "tests/readers/GPUReaderTest.cpp": '#include "engine/Printers.h"\n'},
     1, 'tests/readers/GPUReaderTest.cpp: includes "engine/Printers.h" '
        "(tests/readers -> tests/engine)"),
    ("a fake reaching above the interfaces",
     {"tests/testkit/FakeReaders.h": "#include <readers/CPUReader.h>\n"},
     1, "tests/testkit/FakeReaders.h: includes <readers/CPUReader.h> "
        "(testkit -> readers)"),
    ("a test folder without a layer",
     {"tests/misc/ThingTest.cpp": "#include <vector>\n"},
     1, "tests/misc/ThingTest.cpp: folder misc has no layer rule"),
    ("benchmarks and fuzz targets include anything",
     {"bench/Bench.cpp": '#include "platform/linux/LinuxPlatform.h"\n',
      "tests/fuzz/Fuzzer.cpp": '#include "engine/MonitorEngine.h"\n'}, 0, None),
    ("a layer linking an upper layer",
     {"src/readers/CMakeLists.txt":
          "twk_layer(readers SOURCES CPUReader.cpp\n"
          "  PUBLIC twk_platform\n  PRIVATE twk_engine\n)\n"},
     1, "src/readers/CMakeLists.txt: twk_readers links twk_engine "
        "(readers -> engine)"),
]


class CheckLayers(unittest.TestCase):
    def test_cases(self):
        for what, extra, status, line in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                tree = pathlib.Path(tmp)
                for name, text in {**BASE, **extra}.items():
                    (tree / name).parent.mkdir(parents=True, exist_ok=True)
                    (tree / name).write_text(text)
                run = subprocess.run([sys.executable, str(CHECK), str(tree)],
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, status,
                                 run.stdout + run.stderr)
                if line is None:
                    self.assertEqual(run.stdout, "")
                else:
                    self.assertEqual(run.stdout.splitlines(), [line])


if __name__ == "__main__":
    unittest.main()

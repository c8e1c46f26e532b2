"""A small run of the benchmarks' shared timing code on processes whose cost is known."""
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import timing  # noqa: E402

PY = sys.executable
BUSY = [PY, "-c", "import time\nt = time.process_time()\nwhile time.process_time() - t < 0.3: pass"]
SLEEP = [PY, "-c", "import time; time.sleep(0.3)"]
BIG = [PY, "-c", "b = bytearray(96 << 20)\nfor i in range(0, len(b), 4096): b[i] = 1"]


class TimingTest(unittest.TestCase):
    # Native processes, measured without a wineserver: under the test runner the session's
    # server is busy with other tests, whose work is not these processes'.
    @mock.patch.dict(os.environ, {"WINEPREFIX": ""})
    def test_one_process(self):
        cases = [  # command, wall at least, cpu range, peak MB range
            (BUSY, 0.3, (0.25, 2.0), (0, 40)),
            (SLEEP, 0.3, (0.0, 0.15), (0, 40)),
            (BIG, 0.0, (0.0, 5.0), (96, 400)),
            (["true"], 0.0, (0.0, 0.1), (0, 5)),  # Python's own size is not the child's peak
            (["sh", "-c", " ".join(f"'{a}'" for a in BUSY) + "; true"], 0.3, (0.25, 2.0), (0, 40)),  # a grandchild
        ]
        for argv, wall, cpu, peak in cases:
            with self.subTest(argv=argv[-1]):
                s = timing.run_process(argv)
                self.assertGreaterEqual(s.wall, wall)
                self.assertTrue(cpu[0] <= s.cpu <= cpu[1], s)
                self.assertTrue(peak[0] <= s.peak_mb <= peak[1], s)
                self.assertEqual(s.server, 0.0)

    @mock.patch.dict(os.environ, {"WINEPREFIX": ""})
    def test_output_is_kept_when_asked(self):
        output = []
        timing.run_process([PY, "-c", "print('x' * 200000)"], output=output)  # more than a pipe holds
        self.assertEqual(output, ["x" * 200000 + "\n"])

    @mock.patch.dict(os.environ, {"WINEPREFIX": ""})
    def test_a_span_counts_the_stretch_of_the_whole_tree(self):
        # The work is a grandchild's, between two waits of the child; files mark its start and
        # end, so that a loaded machine cannot move it out of the span.
        with tempfile.TemporaryDirectory() as folder:
            go, done = pathlib.Path(folder) / "go", pathlib.Path(folder) / "done"
            busy = " ".join(f"'{a}'" for a in BUSY)
            script = f"while [ ! -e '{go}' ]; do sleep 0.05; done; {busy}; touch '{done}'; exec sleep 60"
            process = subprocess.Popen(["sh", "-c", script])
            try:
                idle = timing.Span(process.pid)
                time.sleep(0.3)
                wall, cpu, server = idle.finish()
                self.assertTrue(wall >= 0.3 and cpu < 0.1, (wall, cpu))
                span = timing.Span(process.pid)
                go.touch()
                deadline = time.monotonic() + 60
                while not done.exists() and time.monotonic() < deadline:
                    time.sleep(0.05)
                wall, cpu, server = span.finish()
                self.assertTrue(0.25 <= cpu <= 5.0, (wall, cpu))
                self.assertEqual(server, 0.0)
            finally:
                process.kill()
                process.wait()

    def test_failure_is_not_a_sample(self):
        with self.assertRaises(RuntimeError):
            timing.run_process(["false"])
        self.assertGreaterEqual(timing.run_process(["false"], codes=(0, 1)).wall, 0)  # unless its code is allowed

    def test_sides_take_turns_and_the_table_has_the_spread(self):
        order = []
        sides = [timing.Side(name, ["true"], before=lambda n=name: order.append(n)) for name in ("ours", "peer")]
        timing.compare(sides, 3, ours="ours")
        self.assertEqual(order, ["ours", "peer", "peer", "ours", "ours", "peer"])
        for side, walls in zip(sides, ([1.0, 3.0, 2.0], [4.0, 8.0, 6.0])):
            side.samples = [timing.Sample(w, w / 2, 0.1, w * 10) for w in walls]
        text = timing.table(sides, "ours", ["a note"])
        self.assertIn("1.000 / 2.000 / 3.000", text)
        self.assertIn("0.500 / 1.000 / 1.500", text)
        self.assertIn("80.0", text)  # the largest peak of the runs
        self.assertIn("ratio peer / ours (medians; above 1: ours is faster): wall 3.00, cpu 3.00", text)
        self.assertTrue(text.endswith("a note"))

    def test_figures_are_set_side_by_side_with_their_ratio(self):
        text = timing.figure_table({"pairs ns": {"off": [3.0, 1.0, 2.0], "on": [6.0, 2.0, 5.0]},
                                    "report ms": {"on": [4.0]}}, ["off", "on"], [("on", "off")])
        pairs, report = text.splitlines()[1:]
        self.assertIn("1.00 / 2.00 / 3.00", pairs)
        self.assertIn("2.00 / 5.00 / 6.00", pairs)
        self.assertTrue(pairs.endswith("ratio of the medians: on / off 2.50"), pairs)
        self.assertIn(" - ", report)  # no figure for that side, and no ratio
        self.assertNotIn("ratio", report)

    @unittest.skipUnless(os.environ.get("WINEPREFIX"), "no Wine session")
    def test_the_prefixs_wineserver_is_found_and_counted(self):
        pid = timing.wineserver_pid()
        self.assertIsNotNone(pid)
        with open(f"/proc/{pid}/comm") as f:
            self.assertTrue(f.read().startswith("wineserver"))
        # Reading the registry is work of the server: most of the run's CPU is its.
        s = timing.run_process(["wine", "reg", "query", r"HKLM\Software", "/s"])
        self.assertGreater(s.server, 0.05, s)
        self.assertGreaterEqual(s.cpu, s.server)


if __name__ == "__main__":
    unittest.main()

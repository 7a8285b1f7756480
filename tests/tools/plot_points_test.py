#!/usr/bin/env python3
"""veltrix2-plot against its manual, point by point: the report's own sizes
(Report/ and ReportLarge/) are points of the size sweep's lines; a point is
the median of its repetitions (the mean of the middle two for an even
count), with aggregates and failed runs left out; each kernel and size set
of the threaded runs is a line of its own; the caches of this system are
marked when the report's context has none; the chart files are named after
the report.

    VELTRIX2_PLOT=tools/veltrix2-plot tests/tools/plot_points_test.py
"""
import json
import os
import re
import subprocess
import tempfile
import unittest
from typing import Any

PLOT = os.environ.get("VELTRIX2_PLOT") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tools", "veltrix2-plot")


def bench(name: str, mflops: float, size: Any = None, **extra: Any) -> dict[str, Any]:
    b: dict[str, Any] = {"name": name, "run_name": name, "run_type": "iteration", "Mflops": mflops}
    if size is not None:
        b["bytes"] = size
    b.update(extra)
    return b


def system_cache_marks() -> list[str]:
    """The marks of processor 0's data and unified caches, read from /sys."""
    marks = []
    base = "/sys/devices/system/cpu/cpu0/cache"
    for index in sorted(os.listdir(base)) if os.path.isdir(base) else []:
        d = os.path.join(base, index)
        try:
            with open(os.path.join(d, "type")) as f:
                kind = f.read().strip()
            with open(os.path.join(d, "level")) as f:
                level = int(f.read())
            with open(os.path.join(d, "size")) as f:
                text = f.read().strip()
        except OSError:
            continue
        if kind == "Instruction":
            continue
        m = re.fullmatch(r"([0-9]+)([KM]?)", text)
        assert m, text
        size = int(m.group(1)) * {"": 1, "K": 1024, "M": 1024 ** 2}[m.group(2)]
        mib = 1024 * 1024
        shown = "%d MiB" % (size // mib) if size >= mib and size % mib == 0 else "%d KiB" % (size // 1024)
        marks.append("L%d %s" % (level, shown))
    return marks


class Points(unittest.TestCase):
    def setUp(self) -> None:
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = self._tmp.name

    def tearDown(self) -> None:
        self._tmp.cleanup()

    def draw(self, name: str, report: dict[str, Any], *args: str) -> list[str]:
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            json.dump(report, f)
        done = subprocess.run([PLOT, path, "--points", *args], capture_output=True, text=True,
                              timeout=300, cwd=self.dir)
        if done.returncode != 0 and "matplotlib is not installed" in done.stderr:
            self.skipTest("matplotlib is not installed")
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        return done.stdout.splitlines()

    def test_the_reports_sizes_join_the_sweeps_lines(self) -> None:
        runs = [bench("FFT/16", 100.0, 256), bench("FFT/1024", 300.0, 16384),
                bench("ReportLarge/FFT/1048576", 200.0, 16777216),
                bench("Report/LU/100", 800.0, 160400), bench("LU/16", 500.0, 4160),
                bench("ReportLarge/LU/1000", 400.0, 16004000)]
        lines = self.draw("s.json", {"context": {"caches": []}, "benchmarks": runs})
        chart = os.path.join(self.dir, "s.png")
        self.assertEqual(lines[1:], ["%s\t%s\t%d\t%d" % (chart, k, x, y) for k, x, y in (
            ("FFT", 256, 100), ("FFT", 16384, 300), ("FFT", 16777216, 200),
            ("LU", 4160, 500), ("LU", 160400, 800), ("LU", 16004000, 400))])

    def test_a_point_is_the_median_of_its_runs_alone(self) -> None:
        runs = [bench("SOR/16", 100.0, 2048), bench("SOR/16", 400.0, 2048),
                bench("SOR/16", 300.0, 2048), bench("SOR/16", 200.0, 2048),
                # Aggregates and a failed run are not runs to take the median of.
                bench("SOR/16_mean", 9000.0, 2048, run_type="aggregate", aggregate_name="mean"),
                bench("SOR/16_median", 9000.0, 2048, run_type="aggregate", aggregate_name="median"),
                bench("SOR/16", 9000.0, 2048, error_occurred=True, error_message="x"),
                bench("Threads/LU/default/real_time/threads:1", 10.0, threads=1),
                bench("Threads/LU/default/real_time/threads:1", 20.0, threads=1),
                bench("Threads/LU/large/real_time/threads:2", 7.0, threads=2),
                bench("Threads/LU/large/real_time/threads:1", 5.0, threads=1),
                bench("Threads/LU/default/real_time/threads:2", 40.0, threads=2)]
        lines = self.draw("m.json", {"context": {"caches": []}, "benchmarks": runs})
        sizes, threads = os.path.join(self.dir, "m.png"), os.path.join(self.dir, "m-threads.png")
        self.assertEqual(lines[1:], [
            "%s\tSOR\t2048\t250" % sizes,
            "%s\tLU (default)\t1\t15" % threads, "%s\tLU (default)\t2\t40" % threads,
            "%s\tLU (large)\t1\t5" % threads, "%s\tLU (large)\t2\t7" % threads])

    def test_this_systems_caches_are_marked_when_the_report_has_none(self) -> None:
        expected = system_cache_marks()
        if not expected:
            self.skipTest("this system shows no caches")
        self.draw("c.json", {"context": {}, "benchmarks": [bench("FFT/16", 1.0, 256)]})
        with open(os.path.join(self.dir, "c.svg")) as f:
            marks = re.findall(r"<!-- (L[0-9]+ [0-9]+ [KM]iB) -->", f.read())
        self.assertEqual(marks, expected)

    def test_the_files_are_named_after_the_report(self) -> None:
        runs = [bench("FFT/16", 1.0, 256)]
        lines = self.draw("results.v2", {"benchmarks": runs})
        base = os.path.join(self.dir, "results.v2")
        self.assertEqual(lines[0], "%s.png %s.svg" % (base, base))
        lines = self.draw("r.json", {"benchmarks": runs}, "-o", "chart")
        self.assertEqual(lines[0], "chart.png chart.svg")
        self.assertTrue(os.path.getsize(os.path.join(self.dir, "chart.svg")) > 1000)


if __name__ == "__main__":
    unittest.main()

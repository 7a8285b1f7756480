#!/usr/bin/env python3
"""veltrix2-plot through its executable: every hostile or odd report and bad
command line is one line on standard error and status 1, never a traceback
or a hang; what it draws is the median of each point, under sane file names,
titled with the processors the sweep could use.

    VELTRIX2_PLOT=tools/veltrix2-plot tests/tools/plot_test.py
"""
import json
import os
import signal
import subprocess
import tempfile
import time
import unittest

PLOT = os.environ.get("VELTRIX2_PLOT") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tools", "veltrix2-plot")
# Long enough for a slow, busy machine; a hang is what runs past it.
LIMIT = 300


def bench(name, mflops, size=None, **extra):
    b = {"name": name, "run_name": name, "run_type": "iteration", "Mflops": mflops}
    if size is not None:
        b["bytes"] = size
    b.update(extra)
    return b


CONTEXT = {"num_cpus": 15, "mhz_per_cpu": 2596, "veltrix2_compiler": "GNU 12.2.0",
           "veltrix2_build_type": "Release", "veltrix2_kernels": "x86-64-v4", "veltrix2_processors": "4",
           "caches": [{"type": "Data", "level": 1, "size": 32768, "num_sharing": 1},
                      {"type": "Instruction", "level": 1, "size": 32768, "num_sharing": 1},
                      {"type": "Unified", "level": 3, "size": 33554432, "num_sharing": 15}]}
SIZES = [bench("FFT/16", 100.0, 512), bench("FFT/16", 300.0, 512), bench("FFT/16", 200.0, 512),
         bench("FFT/1024", 500.0, 16384), bench("SOR/16", 900.0, 2048),
         bench("MonteCarlo/1024", 40.0, 16), bench("MonteCarlo/4096", 60.0, 64)]
THREADS = [bench(f"Threads/LU/default/real_time/threads:{t}", m, threads=t)
           for t, m in ((1, 10.0), (1, 30.0), (1, 20.0), (2, 35.0), (2, 45.0), (2, 40.0))]


def text(value):
    return json.dumps(value).encode()


class Folder(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def file(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def plot(self, *args, stdout=subprocess.PIPE):
        return subprocess.run([PLOT, *args], stdout=stdout, stderr=subprocess.PIPE, text=True,
                              timeout=LIMIT, cwd=self.dir)

    def assertOneLineFailure(self, done, message):
        self.assertNotIn("Traceback", done.stderr)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(done.stdout or "", "")
        self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
        self.assertTrue(done.stderr.startswith("veltrix2-plot: "), done.stderr)
        self.assertIn(message, done.stderr)

    def drawn(self, *args):
        """Runs the tool to draw; skips when matplotlib is missing."""
        done = self.plot(*args)
        if done.returncode != 0 and "matplotlib is not installed" in done.stderr:
            self.skipTest("matplotlib is not installed")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")
        return done.stdout


class HostileReports(Folder):
    def test_each_hostile_report_is_one_line_and_status_1(self):
        good = {"context": CONTEXT, "benchmarks": SIZES}
        os.symlink("/dev/zero", os.path.join(self.dir, "zero.json"))
        os.mkdir(os.path.join(self.dir, "folder.json"))
        cases = [
            ("a missing file", "missing.json", None, "cannot read missing.json: No such file or directory"),
            ("a folder", "folder.json", None, "cannot read folder.json: Is a directory"),
            ("a link to /dev/zero", "zero.json", None, "zero.json is larger than 64 MiB"),
            ("empty", "e.json", b"", "e.json is not a veltrix2-sweep JSON report: Expecting value"),
            ("broken JSON", "b.json", b"{", "is not a veltrix2-sweep JSON report"),
            ("not UTF-8", "u.json", b'{"benchmarks": "\xff"}', "report: it is not text"),
            ("nested a million deep", "deep.json", b"[" * 1000000 + b"]" * 1000000, "nested too deeply"),
            ("a list", "list.json", b"[1, 2]", "it is not a JSON object"),
            ("benchmarks not a list", "odd.json", b'{"benchmarks": "none"}', "\"benchmarks\" is not a list"),
            ("a benchmark not an object", "n.json", b'{"benchmarks": [7]}', "benchmark 1 is not an object"),
            ("context not an object", "c.json", text(dict(good, context=[])), "\"context\" is not an object"),
            ("context text", "c2.json", text(dict(good, context="15 CPUs")), "\"context\" is not an object"),
            ("caches not a list", "k.json", text(dict(good, context={"caches": 3})), "\"caches\" is not a list"),
            ("a cache without size", "k2.json", text(dict(good, context={"caches": [{"type": "Data", "level": 1}]})),
             "cache 1 of its context has no whole size"),
            ("a kernel without bytes", "nb.json", text({"benchmarks": [bench("FFT/16", 1.0)]}),
             "the bytes of benchmark 1 (FFT/16)"),
            ("Mflops as text", "mt.json", text({"benchmarks": [bench("SOR/16", "9", 8)]}), "the Mflops of benchmark 1"),
            ("a huge integer", "hi.json", b'{"benchmarks": [{"name": "FFT/16", "Mflops": 1, "bytes": 1'
             + b"0" * 400 + b"}]}", "integer out of range"),
            ("an integer past 4300 digits", "hj.json", b'{"x": ' + b"9" * 5000 + b"}", "integer out of range"),
            ("a float past the largest", "hf.json", b'{"benchmarks": [{"name": "Threads/LU/d/t", "Mflops": 1, '
             b'"threads": 1e400}]}', "number out of range"),
            ("NaN Mflops", "nan.json", b'{"benchmarks": [{"name": "FFT/16", "Mflops": NaN, "bytes": 8}]}',
             "NaN is not a JSON number"),
            ("fractional threads", "ft.json", text({"benchmarks": [bench("Threads/LU/default/t", 1.0, threads=1.5)]}),
             "are not a whole number"),
            ("no sweep results", "foreign.json", b'{"benchmarks": [{"name": "x"}]}',
             "holds no veltrix2-sweep result with an Mflops counter"),
            ("only failed runs", "err.json", text({"benchmarks": [bench("FFT/16", 1.0, 8, error_occurred=True)]}),
             "holds no veltrix2-sweep result"),
        ]
        for name, path, data, message in cases:
            with self.subTest(name):
                if data is not None:
                    self.file(path, data)
                self.assertOneLineFailure(self.plot(path), message)

    def test_each_bad_command_line_or_output_is_one_line_and_status_1(self):
        report = self.file("r.json", text({"context": CONTEXT, "benchmarks": SIZES}))
        cases = [
            ("nothing", [], "the following arguments are required: report"),
            ("two reports", [report, report], "unrecognized arguments"),
            ("an unknown option", ["--fast", report], "unrecognized arguments: --fast"),
            ("a prefix that is a folder", [report, "-o", self.dir], "the prefix of the charts names a folder"),
            ("a prefix ending in a slash", [report, "-o", "charts/"], "the prefix of the charts names a folder"),
            ("a prefix in a missing folder", [report, "-o", "missing/chart"],
             "cannot write the chart: No such file or directory: missing/chart.png"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                done = self.plot(*args)
                if "matplotlib is not installed" in done.stderr:
                    self.skipTest("matplotlib is not installed")
                self.assertOneLineFailure(done, message)
        with open("/dev/full", "w") as full:
            done = self.plot(report, stdout=full)
        if "matplotlib is not installed" not in done.stderr:
            self.assertOneLineFailure(done, "cannot write to standard output: No space left on device")

    def test_a_signal_while_it_waits_stops_it_by_that_signal(self):
        # A FIFO whose writer writes nothing keeps the tool waiting in read().
        fifo = os.path.join(self.dir, "wait.json")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        writer = os.open(fifo, os.O_WRONLY)
        os.close(reader)
        self.addCleanup(os.close, writer)
        child = subprocess.Popen([PLOT, fifo], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(1.0)
        child.send_signal(signal.SIGTERM)
        out, err = child.communicate(timeout=LIMIT)
        self.assertEqual((child.returncode, out, err), (-signal.SIGTERM, "", "veltrix2-plot: stopped by SIGTERM\n"))


class Drawing(Folder):
    def test_draws_the_median_of_each_point(self):
        path = self.file("sweep.json", text({"context": CONTEXT, "benchmarks": SIZES + THREADS}))
        out = self.drawn(path, "--points")
        base = os.path.join(self.dir, "sweep")
        self.assertEqual(out.splitlines(), [
            f"{base}.png {base}.svg {base}-threads.png {base}-threads.svg",
            f"{base}.png\tFFT\t512\t200",
            f"{base}.png\tFFT\t16384\t500",
            f"{base}.png\tSOR\t2048\t900",
            f"{base}.png\tMonteCarlo (no working set)\t-\t50",
            f"{base}-threads.png\tLU (default)\t1\t20",
            f"{base}-threads.png\tLU (default)\t2\t40",
        ])
        for name in ("sweep.png", "sweep.svg", "sweep-threads.png", "sweep-threads.svg"):
            self.assertGreater(os.path.getsize(os.path.join(self.dir, name)), 1000, name)

    def test_a_report_of_threads_alone_is_named_by_its_prefix(self):
        path = self.file("threads.json", text({"context": CONTEXT, "benchmarks": THREADS}))
        out = self.drawn(path)
        base = os.path.join(self.dir, "threads")
        self.assertEqual(out, f"{base}.png {base}.svg\n")
        self.assertEqual(sorted(os.listdir(self.dir)), ["threads.json", "threads.png", "threads.svg"])
        out = self.drawn(path, "-o", "scaling")
        self.assertEqual(out, "scaling.png scaling.svg\n")

    def test_a_report_of_the_reports_sizes_is_drawn(self):
        runs = [bench("Report/FFT/1024", 400.0, 16384), bench("Report/SOR/100", 900.0, 80000),
                bench("Report/MonteCarlo/1048576", 40.0, 16), bench("Report/Sparse/1000/5000", 600.0, 80004),
                bench("Report/LU/100", 800.0, 160400)]
        path = self.file("report.json", text({"context": CONTEXT, "benchmarks": runs}))
        out = self.drawn(path, "--points")
        lines = out.splitlines()
        self.assertEqual(lines[1:], [f"{os.path.join(self.dir, 'report')}.png\t{k}\t{x}\t{y}" for k, x, y in (
            ("FFT", 16384, 400), ("SOR", 80000, 900), ("MonteCarlo (no working set)", "-", 40),
            ("Sparse", 80004, 600), ("LU", 160400, 800))])

    def test_titles_name_the_processors_the_sweep_could_use(self):
        cases = [
            ("pinned to 4 of 15", CONTEXT, "— 4 of 15 CPUs at 2596 MHz"),
            ("all 15", dict(CONTEXT, veltrix2_processors="15"), "— 15 CPUs at 2596 MHz"),
            ("a foreign report", {"num_cpus": 8}, "veltrix2-sweep: scaling with threads — 8 CPUs"),
        ]
        for name, context, expected in cases:
            with self.subTest(name):
                path = self.file("t.json", text({"context": context, "benchmarks": THREADS}))
                self.drawn(path)
                with open(os.path.join(self.dir, "t.svg")) as f:
                    titles = [line for line in f if "<!-- veltrix2-sweep: " in line]
                self.assertEqual(len(titles), 1, titles)
                self.assertIn(expected + " -->", titles[0])

    def test_a_context_of_odd_text_is_drawn_as_text(self):
        # Dollar signs would start matplotlib's formula syntax.
        context = dict(CONTEXT, veltrix2_compiler="$\\frac{a}{$", veltrix2_build_type="x" * 10000,
                       num_cpus="many", mhz_per_cpu=10 ** 18)
        path = self.file("odd.json", text({"context": context, "benchmarks": SIZES}))
        self.drawn(path)
        with open(os.path.join(self.dir, "odd.svg")) as f:
            svg = f.read()
        self.assertIn("— $\\frac{a}{$, " + "x" * 60 + "...", svg)
        self.assertIn("— 4 CPUs -->", svg)

    def test_cache_sizes_are_marked_in_their_unit(self):
        path = self.file("c.json", text({"context": CONTEXT, "benchmarks": SIZES}))
        self.drawn(path)
        with open(os.path.join(self.dir, "c.svg")) as f:
            svg = f.read()
        self.assertIn("<!-- L1 32 KiB -->", svg)
        self.assertIn("<!-- L3 32 MiB -->", svg)


if __name__ == "__main__":
    unittest.main()

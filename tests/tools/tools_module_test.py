#!/usr/bin/env python3
"""The shared modules of the Python tools' package: the kernel list, reading the
benchmark's report by position, the sweep's JSON shape, bounded reading and
running a program with a timeout."""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from typing import Any, Optional
from unittest import mock

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tools"))
from veltrix2 import frame, kernels, programs, reading, sweep  # noqa: E402
from veltrix2.report import report_rates  # noqa: E402

REPORT = """\
**                                                              **
** Veltrix2 Numeric Benchmark, see https://veltrix2.example.org **
** for details. (Results can be submitted to bench@example.org) **
**                                                              **
Using       2.00 seconds min time per kenel.
FFT stopwatch 3.544958 flops 53230.000000 cycles 131072
FFT stopwatch 0.000004 flops 6976962560.000000 cycles 1968.136875
Composite Score:         2969.41
FFT             Mflops:  1968.14    (N=1024)
SOR             Mflops:  1893.48    (100 x 100)
MonteCarlo:     Mflops:  1013.78
Sparse matmult  Mflops:  1921.42    (N=1000, nz=5000)
LU              Mflops:  8050.24    (M=100, N=100)
"""


def replaced(old: str, new: str) -> str:
    assert old in REPORT, old
    return REPORT.replace(old, new)


class KernelList(unittest.TestCase):
    def test_run_order_and_names(self) -> None:
        self.assertEqual([k.name for k in kernels.KERNELS], ["FFT", "SOR", "MonteCarlo", "Sparse matmult", "LU"])
        self.assertEqual(kernels.SWEEP_NAMES, ("FFT", "SOR", "MonteCarlo", "Sparse", "LU"))


class ReportRates(unittest.TestCase):
    def test_reads_every_rate_of_a_report(self) -> None:
        self.assertEqual(report_rates(REPORT), {
            "Composite Score": 2969.41, "FFT": 1968.14, "SOR": 1893.48, "MonteCarlo": 1013.78,
            "Sparse matmult": 1921.42, "LU": 8050.24})

    def test_reads_by_position_not_by_search(self) -> None:
        # A kernel line before the composite is not the report's.
        text = "LU              Mflops:     1.00    (M=1, N=1)\n" + REPORT
        self.assertEqual(report_rates(text)["LU"], 8050.24)

    def test_refuses_what_is_not_a_report(self) -> None:
        cases = [
            ("empty", "", "no line \"Composite Score:\""),
            ("header alone", REPORT.split("Composite")[0], "no line \"Composite Score:\""),
            ("two composites", REPORT + "Composite Score:  1.00\n", "more than one"),
            ("cut after SOR", REPORT.split("MonteCarlo:")[0], "no MonteCarlo line"),
            ("SOR before FFT",
             replaced("FFT             Mflops:  1968.14    (N=1024)\nSOR             Mflops:  1893.48    (100 x 100)",
                      "SOR             Mflops:  1893.48    (100 x 100)\nFFT             Mflops:  1968.14    (N=1024)"),
             "no FFT line"),
            ("a blank line inside", replaced("SOR   ", "\nSOR   "), "no SOR line"),
            ("two points", replaced("1893.48", "18.93.48"), "SOR rate that is not a rate"),
            ("no digits", replaced("1013.78", "fast"), "MonteCarlo rate that is not a rate"),
            ("infinite", replaced("8050.24", "inf"), "LU rate that is not a rate"),
            ("not a number", replaced("8050.24", "nan"), "LU rate that is not a rate"),
            ("negative", replaced("1968.14", "-1968.14"), "FFT rate that is not a rate"),
            ("exponent", replaced("1968.14", "1.9e3"), "FFT rate that is not a rate"),
            ("composite not a rate", replaced("2969.41", "2969,41"), "composite score that is not a rate"),
            ("text after the size", replaced("(N=1024)", "(N=1024) and more"), "FFT rate that is not a rate"),
            ("past every float", replaced("2969.41", "9" * 400), "Composite Score rate out of range"),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                with self.assertRaises(frame.Failure) as caught:
                    report_rates(text)
                self.assertIn(message, str(caught.exception))
                self.assertNotIn("\n", str(caught.exception))


BENCH = {"run_type": "iteration"}


def entry(name: str, mflops: Any, size: Optional[int] = None, **extra: Any) -> dict[str, Any]:
    e = dict(BENCH, name=name, run_name=name, Mflops=mflops, **extra)
    if size is not None:
        e["bytes"] = size
    return e


class SweepPoints(unittest.TestCase):
    def test_each_point_is_the_median_of_its_repetitions(self) -> None:
        report = {"benchmarks": [
            entry("FFT/16", 100.0, 512), entry("FFT/16", 300.0, 512), entry("FFT/16", 200.0, 512),
            entry("FFT/16_median", 999.0, 512, run_type="aggregate"),
            entry("LU/16", 10.0, 4160), entry("LU/16", 40.0, 4160), entry("LU/16", 20.0, 4160),
            entry("LU/16", 30.0, 4160),
            entry("Threads/SOR/default/real_time/threads:2", 50.0, threads=2),
            entry("Threads/SOR/default/real_time/threads:2", 70.0, threads=2),
            entry("Threads/SOR/default/real_time/threads:2", 60.0, threads=2),
        ]}
        sizes, threads = sweep.sweep_points(report)
        self.assertEqual(sizes, {"FFT": [(512, 200.0)], "LU": [(4160, 25.0)]})
        self.assertEqual(threads, {("SOR", "default"): [(2, 60.0)]})

    def test_report_sizes_are_points_of_the_size_sweep(self) -> None:
        report = {"benchmarks": [
            entry("Report/FFT/1024", 10.0, 16384), entry("FFT/1024", 30.0, 16384),
            entry("ReportLarge/LU/1000", 5.0, 16008000), entry("Report/Sparse/1000/5000", 7.0, 80004),
        ]}
        sizes, threads = sweep.sweep_points(report)
        self.assertEqual(sizes, {"FFT": [(16384, 20.0)], "LU": [(16008000, 5.0)], "Sparse": [(80004, 7.0)]})
        self.assertEqual(threads, {})

    def test_leaves_out_other_benchmarks_and_failed_runs(self) -> None:
        report = {"benchmarks": [
            entry("BM_Other/16", 1.0, 8), entry("FFT", 1.0, 8), entry("Threads/Other/default", 1.0),
            entry("FFT/32", 1.0, 8, error_occurred=True), dict(BENCH, name="SOR/16", bytes=8),
            entry("Report/Other/16", 1.0, 8)]}
        self.assertEqual(sweep.sweep_points(report), ({}, {}))
        self.assertEqual(sweep.sweep_points({}), ({}, {}))

    def test_refuses_a_shape_it_cannot_draw(self) -> None:
        cases = [
            ("not an object", [1, 2], "not a JSON object"),
            ("benchmarks not a list", {"benchmarks": "none"}, "\"benchmarks\" is not a list"),
            ("entry not an object", {"benchmarks": [3]}, "benchmark 1 is not an object"),
            ("name not text", {"benchmarks": [dict(BENCH, name=5, Mflops=1.0)]}, "benchmark 1 has no name"),
            ("no bytes", {"benchmarks": [entry("FFT/16", 1.0)]}, "bytes of benchmark 1 (FFT/16)"),
            ("bytes zero", {"benchmarks": [entry("FFT/16", 1.0, 0)]}, "bytes of benchmark 1"),
            ("bytes past 2^62", {"benchmarks": [entry("FFT/16", 1.0, 2 ** 63)]}, "bytes of benchmark 1"),
            ("Mflops text", {"benchmarks": [entry("FFT/16", "fast", 8)]}, "Mflops of benchmark 1"),
            ("Mflops true", {"benchmarks": [entry("FFT/16", True, 8)]}, "Mflops of benchmark 1"),
            ("Mflops negative", {"benchmarks": [entry("SOR/16", -1.0, 8)]}, "Mflops of benchmark 1"),
            ("Mflops huge", {"benchmarks": [entry("SOR/16", 1e300, 8)]}, "Mflops of benchmark 1"),
            ("threads fraction", {"benchmarks": [entry("Threads/LU/default/t", 1.0, threads=1.5)]},
             "threads of benchmark 1 (Threads/LU/default/t) are not a whole number"),
            ("threads zero", {"benchmarks": [entry("Threads/LU/default/t", 1.0, threads=0)]}, "threads of"),
            ("threads huge", {"benchmarks": [entry("Threads/LU/default/t", 1.0, threads=2 ** 40)]}, "threads of"),
        ]
        for name, report, message in cases:
            with self.subTest(name):
                with self.assertRaises(frame.Failure) as caught:
                    sweep.sweep_points(report)
                self.assertIn(message, str(caught.exception))


class SweepContext(unittest.TestCase):
    def test_gives_the_context_with_its_caches(self) -> None:
        context = {"num_cpus": 4, "caches": [{"type": "Data", "level": 1, "size": 32768, "num_sharing": 1}]}
        self.assertEqual(sweep.sweep_context({"context": context}), context)
        self.assertEqual(sweep.sweep_context({}), {})

    def test_refuses_a_context_it_cannot_read(self) -> None:
        cases: list[tuple[str, dict[str, Any], str]] = [
            ("context a list", {"context": []}, "\"context\" is not an object"),
            ("context text", {"context": "x"}, "\"context\" is not an object"),
            ("caches an object", {"context": {"caches": {}}}, "\"caches\" is not a list"),
            ("cache text", {"context": {"caches": ["L1"]}}, "cache 1 of its context has no type"),
            ("no size", {"context": {"caches": [{"type": "Data", "level": 1}]}}, "no whole size"),
            ("size text", {"context": {"caches": [{"type": "Data", "level": 1, "size": "32K"}]}}, "no whole size"),
            ("size true", {"context": {"caches": [{"type": "Data", "level": 1, "size": True}]}}, "size of cache 1"),
            ("level 99", {"context": {"caches": [{"type": "Data", "level": 99, "size": 8}]}}, "level of cache 1"),
        ]
        for name, report, message in cases:
            with self.subTest(name):
                with self.assertRaises(frame.Failure) as caught:
                    sweep.sweep_context(report)
                self.assertIn(message, str(caught.exception))


class LoadJson(unittest.TestCase):
    def test_reads_plain_json(self) -> None:
        self.assertEqual(reading.load_json(b'{"a": [1, 2.5, "x"], "b": -3}'), {"a": [1, 2.5, "x"], "b": -3})

    def test_refuses_hostile_json_in_one_line(self) -> None:
        cases = [
            ("nested a million deep", b"[" * 1000000 + b"]" * 1000000, "nested too deeply"),
            ("a 5000-digit integer", b'{"bytes": ' + b"7" * 5000 + b"}", "integer out of range"),
            ("an integer past 2^63", b"[123456789012345678901]", "integer out of range"),
            ("a float past the largest", b"[1e999]", "number out of range"),
            ("NaN", b"[NaN]", "NaN is not a JSON number"),
            ("Infinity", b"[-Infinity]", "-Infinity is not a JSON number"),
            ("bytes that are not UTF-8", b'{"a": "\xff\xfe"}', "not text"),
            ("empty", b"", "Expecting value"),
            ("cut short", b'{"benchmarks": [', "Expecting value"),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                with self.assertRaises(frame.Failure) as caught:
                    reading.load_json(data)
                self.assertIn(message, str(caught.exception))
                self.assertNotIn("\n", str(caught.exception))


class ReadBounded(unittest.TestCase):
    def test_reads_up_to_the_bound_and_refuses_past_it(self) -> None:
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "f")
            with open(path, "wb") as f:
                f.write(b"x" * 100)
            self.assertEqual(reading.read_bounded(path, 100), b"x" * 100)
            with self.assertRaisesRegex(frame.Failure, "larger than"):
                reading.read_bounded(path, 99)
            os.symlink("/dev/zero", os.path.join(d, "zero"))
            with self.assertRaisesRegex(frame.Failure, "zero is larger than 1 MiB"):
                reading.read_bounded(os.path.join(d, "zero"), reading.MIB)
            with self.assertRaisesRegex(frame.Failure, "cannot read .*: Is a directory"):
                reading.read_bounded(d, reading.MIB)
            with self.assertRaisesRegex(frame.Failure, "cannot read .*: No such file or directory"):
                reading.read_bounded(os.path.join(d, "missing"), reading.MIB)


class OneLine(unittest.TestCase):
    def test_control_characters_and_length(self) -> None:
        self.assertEqual(frame.one_line("a\nb\rc\x1b[2Kd\x7f"), "a?b?c?[2Kd?")
        self.assertEqual(frame.one_line("x" * 10, limit=4), "xxxx...")
        self.assertEqual(frame.one_line("Mflops — ok"), "Mflops — ok")


def gone(pid: int) -> bool:
    """True when PID has ended (a zombie left for a parent that never waits
    counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


class RunProgram(unittest.TestCase):
    def test_gives_status_and_both_streams(self) -> None:
        status, out, err = programs.run_program(["sh", "-c", "echo out; echo err >&2; exit 3"], 60, reading.MIB)
        self.assertEqual((status, out, err), (3, b"out\n", b"err\n"))
        status, _, _ = programs.run_program(["sh", "-c", "kill -SEGV $$"], 60, reading.MIB)
        self.assertEqual(status, -signal.SIGSEGV)

    def test_a_hung_program_and_its_children_are_killed_at_the_timeout(self) -> None:
        with tempfile.TemporaryDirectory() as d:
            pidfile = os.path.join(d, "pid")
            # The background child keeps both pipes open after its parent is gone.
            script = f"sleep 300 & echo $! >{pidfile}; exec sleep 300"
            start = time.monotonic()
            with self.assertRaisesRegex(frame.Failure, r"did not finish within 0.5 s \(see --timeout\)"):
                programs.run_program(["sh", "-c", script], 0.5, reading.MIB)
            self.assertLess(time.monotonic() - start, 60)
            with open(pidfile) as f:
                pid = int(f.read())
            for _ in range(100):
                if gone(pid):
                    break
                time.sleep(0.05)
            self.assertTrue(gone(pid), "the program's child still runs")

    def test_a_stop_signal_as_the_program_starts_still_ends_it(self) -> None:
        # The signal comes while Popen is still returning, before the tool
        # holds the program it started: as on a busy machine, where the
        # program may run for a while before its starter is scheduled again.
        started = []
        real_popen = subprocess.Popen

        def popen_then_signal(*args: Any, **kwargs: Any) -> Any:
            child = real_popen(*args, **kwargs)
            started.append(child.pid)
            os.kill(os.getpid(), signal.SIGTERM)
            return child

        previous = signal.signal(signal.SIGTERM, frame._interrupt)
        try:
            with mock.patch.object(programs.subprocess, "Popen", popen_then_signal):
                with self.assertRaises(frame.Interrupted):
                    programs.run_program(["sleep", "300"], 60, reading.MIB)
        finally:
            signal.signal(signal.SIGTERM, previous)
        self.assertEqual(len(started), 1)
        self.assertTrue(gone(started[0]), "the program still runs")

    def test_endless_output_is_cut_at_the_bound(self) -> None:
        with self.assertRaisesRegex(frame.Failure, "wrote more than 1 MiB"):
            programs.run_program(["yes"], 60, reading.MIB)
        with self.assertRaisesRegex(frame.Failure, "wrote more than 1 MiB"):
            programs.run_program(["sh", "-c", "yes >&2"], 60, reading.MIB)

    def test_a_program_that_cannot_start(self) -> None:
        with self.assertRaisesRegex(frame.Failure, "cannot run /nonexistent/x: No such file or directory"):
            programs.run_program(["/nonexistent/x"], 60, reading.MIB)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""The sweep's benchmarks against its manual: the report's two size sets by
name and by what they really run (each working set worked out from the
problem's layout, not taken from the program), and the threaded runs' thread
counts, 1, 2, 4, ... up to the processors of the affinity and that number
itself, for affinities of several sizes.

Usage: sweep_series_test.py VELTRIX2_SWEEP PROCESSOR_LOG_LIBRARY

PROCESSOR_LOG_LIBRARY is "none" for a sanitized build, before whose runtime
no library can be preloaded.
"""
import json
import os
import subprocess
import sys
import unittest
from typing import Any, Optional

SWEEP, PROCESSOR_LOG = sys.argv[1:3]
WORDS = ["FFT", "SOR", "MonteCarlo", "Sparse", "LU"]


def sweep(args: list[str], cpus: Optional[set[int]] = None,
          env: Optional[dict[str, str]] = None) -> str:
    def pin() -> None:
        if cpus is not None:
            os.sched_setaffinity(0, cpus)
    done = subprocess.run([SWEEP, *args], capture_output=True, text=True, timeout=900,
                          preexec_fn=pin, env=env)
    assert done.returncode == 0, done.stderr
    return done.stdout


def working_set(word: str, args: list[int]) -> Optional[int]:
    """The bytes of a problem, from its layout: the FFT's N complex doubles;
    SOR's n x n grid; the sparse product's values and column numbers (a
    double and an int a nonzero), its N + 1 row starts and its two vectors;
    LU's matrix and its copy, and n pivots. None for Monte Carlo."""
    if word == "FFT":
        return 16 * args[0]
    if word == "SOR":
        return 8 * args[0] ** 2
    if word == "Sparse":
        n, nonzeros = args
        return 12 * nonzeros + 4 * (n + 1) + 16 * n
    if word == "LU":
        return 16 * args[0] ** 2 + 4 * args[0]
    return None


class Series(unittest.TestCase):
    def test_the_reports_size_sets_run_at_their_sizes(self) -> None:
        # The manual's sizes: the report's default and -large sets.
        sets = {
            "Report": {"FFT": [1024], "SOR": [100], "MonteCarlo": [1048576],
                       "Sparse": [1000, 5000], "LU": [100]},
            "ReportLarge": {"FFT": [1048576], "SOR": [1000], "MonteCarlo": [1048576],
                            "Sparse": [100000, 1000000], "LU": [1000]},
        }
        for prefix, sizes in sets.items():
            with self.subTest(prefix):
                expected = ["/".join([prefix, w, *map(str, sizes[w])]) for w in WORDS]
                listed = sweep(["--benchmark_list_tests", "--benchmark_filter=^%s/" % prefix])
                self.assertEqual(listed.split(), expected)
                report: dict[str, Any] = json.loads(sweep(
                    ["--benchmark_filter=^%s/" % prefix, "--benchmark_min_time=0.001",
                     "--benchmark_format=json"]))
                runs = {b["name"]: b for b in report["benchmarks"]}
                self.assertEqual(sorted(runs), sorted(expected))
                for word in WORDS:
                    b = runs["/".join([prefix, word, *map(str, sizes[word])])]
                    bytes_ = working_set(word, sizes[word])
                    if bytes_ is not None:
                        self.assertEqual(b["bytes"], bytes_, b["name"])
                    else:
                        # Four operations a sample: Mflops times the
                        # processor seconds of one iteration.
                        self.assertEqual(b["time_unit"], "ns")
                        flops = b["Mflops"] * 1e6 * b["cpu_time"] * 1e-9
                        self.assertAlmostEqual(flops / (4 * 1048576), 1.0, delta=1e-6)

    def test_the_size_sweep_names_its_working_sets(self) -> None:
        listed = sweep(["--benchmark_list_tests"]).split()
        swept = [n for n in listed if n.split("/")[0] in WORDS]
        self.assertTrue(swept)
        # Each working set from its name, against the manual's ranges.
        largest = {}
        for name in swept:
            word, *args = name.split("/")
            bytes_ = working_set(word, [int(a) for a in args])
            if bytes_ is not None:
                largest[word] = max(largest.get(word, 0), bytes_)
        mib = 1024 * 1024
        self.assertEqual(largest["FFT"], 64 * mib)
        for word, size in largest.items():
            self.assertTrue(16 * mib <= size < 77 * mib, (word, size))

    def test_threads_reach_every_processor_of_the_affinity(self) -> None:
        available = sorted(os.sched_getaffinity(0))
        for count in sorted({1, 2, 3, 4, 5, len(available)}):
            if count > len(available):
                continue
            with self.subTest(processors=count):
                cpus = set(available[:count])
                listed = sweep(["--benchmark_list_tests", "--benchmark_filter=^Threads/"],
                               cpus).split()
                threads = [1]
                while threads[-1] * 2 < count:
                    threads.append(threads[-1] * 2)
                if threads[-1] != count:
                    threads.append(count)
                expected = ["Threads/%s/%s/real_time/threads:%d" % (w, s, t)
                            for s in ("default", "large") for w in WORDS for t in threads]
                self.assertEqual(listed, expected)
        # A run on every processor of a small affinity really has them all.
        cpus = set(available[:min(3, len(available))])
        report = json.loads(sweep(
            ["--benchmark_filter=^Threads/MonteCarlo/default/real_time/threads:%d$" % len(cpus),
             "--benchmark_min_time=0.001", "--benchmark_format=json"], cpus))
        self.assertEqual(report["context"]["veltrix2_processors"], str(len(cpus)))
        [run] = report["benchmarks"]
        self.assertEqual(run["threads"], len(cpus))
        self.assertFalse(run.get("error_occurred"), run)
        self.assertAlmostEqual(run["Mflops"] / run["Mflops_per_thread"], len(cpus), delta=1e-9)

    def test_a_thread_that_computes_other_bits_is_an_error(self) -> None:
        if PROCESSOR_LOG == "none":
            self.skipTest("a preloaded library cannot come before the sanitizer's runtime")
        # Every thread but the first computes a sine a millionth off.
        env = dict(os.environ, LD_PRELOAD=PROCESSOR_LOG, VELTRIX2_TEST_SINE_OFF_MAIN="1")
        report = json.loads(sweep(
            ["--benchmark_filter=^Threads/(FFT|LU)/default/real_time/threads:2$",
             "--benchmark_min_time=0.001", "--benchmark_format=json"], env=env))
        runs = {b["name"]: b for b in report["benchmarks"]}
        fft = runs["Threads/FFT/default/real_time/threads:2"]
        self.assertTrue(fft.get("error_occurred"), fft)
        self.assertEqual(fft["error_message"],
                         "thread 1 computed other bits than thread 0: a faulty core?")
        # LU calls no sine: its threads agree.
        self.assertFalse(runs["Threads/LU/default/real_time/threads:2"].get("error_occurred"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

#!/usr/bin/env python3
"""The runs on every processor, through the real executable.

Usage: cpus_test.py VELTRIX2 SCHEMA PROCESSOR_SINE_LIBRARY

PROCESSOR_SINE_LIBRARY is "none" for a sanitized build, before whose runtime
no library can be preloaded.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

from emulated import EMULATOR, listed_kernels, preload

import jsonschema

VELTRIX2, SCHEMA, SINE = sys.argv[1:4]

# At most three processors of this process's affinity: all of a 2-core
# machine, three chosen ones of a larger one.
CPUS = sorted(os.sched_getaffinity(0))[:3]
ROW = re.compile(r"^ *([0-9]+) +(-?[0-9]+) +(-?[0-9]+) +(\S+)((?: +[0-9]+\.[0-9]{2}){6})  (.*)$")


def run(*args, env=None):
    return subprocess.run([*EMULATOR, VELTRIX2, *args], capture_output=True, text=True, env=env, timeout=900,
                          preexec_fn=lambda: os.sched_setaffinity(0, set(CPUS)))


def rows(out):
    """The table's rows: processor -> (five rates and the composite, verdict)."""
    found = {}
    for line in out.splitlines():
        m = ROW.match(line)
        if m:
            found[int(m.group(1))] = ([float(v) for v in m.group(5).split()], m.group(6))
    return found


class Processors(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        with open(SCHEMA) as f:
            self.schema = json.load(f)

    def tearDown(self):
        self.dir.cleanup()

    def test_every_processor_gets_a_row_and_a_record(self):
        for mode in ("--each-cpu", "--all-cpus"):
            with self.subTest(mode=mode):
                path = os.path.join(self.dir.name, mode[2:] + ".json")
                r = run(mode, "--json", path, "0.05")
                self.assertEqual(r.returncode, 0, r.stderr)
                lines = r.stdout.splitlines()
                self.assertEqual(lines[4], "Using       0.05 seconds min time per kenel.")
                self.assertNotIn("FFT stopwatch", r.stdout)
                table = rows(r.stdout)
                self.assertEqual(sorted(table), CPUS)
                for cpu, (rates, verdict) in table.items():
                    self.assertEqual(verdict, "ok", cpu)
                    self.assertTrue(all(rate > 0.0 for rate in rates), cpu)
                    count = len(listed_kernels(VELTRIX2))
                    self.assertAlmostEqual(sum(rates[:count]) / count, rates[count], delta=0.01)
                self.assertEqual(lines[-1], "%d processors: %d ok, 0 slow, 0 WRONG"
                                 % (len(CPUS), len(CPUS)))
                with open(path) as f:
                    record = json.load(f)
                jsonschema.validate(record, self.schema)
                self.assertEqual(record["cpu_mode"], mode[2:].split("-")[0])
                self.assertEqual([c["cpu"] for c in record["cpus"]], CPUS)
                # The process may use every processor again after the run,
                # and the record, written then, says so.
                self.assertEqual(record["machine"]["affinity"], CPUS)
                for c in record["cpus"]:
                    self.assertEqual("%.2f" % c["composite_mflops"], "%.2f" % table[c["cpu"]][0][5])
                self.assertEqual(len(record["fft_diagnostics"]), 2)
                # Each processor's time is its own: no attempt had more
                # processor time than wall time, as it would if the threads
                # running together were timed by the process's clock.
                for c in record["cpus"]:
                    for kernel in c["kernels"]:
                        for sample in kernel["samples"]:
                            if sample["wall_seconds"] >= 0.02:
                                self.assertLess(sample["cpu_seconds"],
                                                1.2 * sample["wall_seconds"] + 0.005,
                                                (c["cpu"], kernel["name"]))

    def test_a_processor_that_computes_wrong_is_named(self):
        if SINE == "none":
            self.skipTest("a preloaded library cannot come before the sanitizer's runtime")
        wrong = CPUS[-1]
        env = preload(dict(os.environ, VELTRIX2_TEST_CPU=str(wrong)), SINE)
        for mode in ("--each-cpu", "--all-cpus"):
            with self.subTest(mode=mode):
                r = run(mode, "0", env=env)
                self.assertEqual(r.returncode, 1, r.stderr)
                table = rows(r.stdout)
                self.assertEqual(sorted(table), CPUS)
                for cpu, (_, verdict) in table.items():
                    self.assertEqual(verdict, "WRONG FFT" if cpu == wrong else "ok", cpu)
                self.assertEqual(r.stdout.splitlines()[-1], "%d processors: %d ok, 0 slow, 1 WRONG"
                                 % (len(CPUS), len(CPUS) - 1))
                self.assertIn("veltrix2: FFT computed a wrong answer", r.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

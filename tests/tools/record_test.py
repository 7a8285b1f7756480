#!/usr/bin/env python3
"""The run record and the options around it, through the real executable.

Usage: record_test.py VELTRIX2 SCHEMA QUIET_CLOCK_LIBRARY

QUIET_CLOCK_LIBRARY is "none" for a sanitized build, before whose runtime no
library can be preloaded.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

from emulated import EMULATOR, listed_kernels, preload

import jsonschema

VELTRIX2, SCHEMA, QUIET_CLOCK = sys.argv[1:4]

KERNELS = ["FFT", "SOR", "MonteCarlo", "Sparse matmult", "LU"]
SHARED = " had the processor for "


def run(*args, env=None, cpu=None):
    def pin():
        if cpu is not None:
            os.sched_setaffinity(0, {cpu})
    return subprocess.run([*EMULATOR, VELTRIX2, *args], capture_output=True, text=True, env=env,
                          preexec_fn=pin, timeout=600)


def report_rates(out):
    """The composite and the five rates, as printed."""
    lines = out.splitlines()
    composite = re.match(r"Composite Score: +([0-9.]+)$", lines[-6]).group(1)
    rates = [re.search(r"Mflops: +([0-9.]+)", line).group(1) for line in lines[-5:]]
    return composite, rates


class Record(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        with open(SCHEMA) as f:
            self.schema = json.load(f)

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_record_validates_and_holds_the_report(self):
        plain = run("0.1")
        r = run("--json", self.path("r.json"), "0.1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(r.stdout.splitlines()), 13)
        # The report's shape is the one a run without --json prints.
        shape = lambda out: re.sub(r" *[0-9]+(\.[0-9]+)?", "#", out)
        self.assertEqual(shape(r.stdout), shape(plain.stdout))
        with open(self.path("r.json")) as f:
            record = json.load(f)
        jsonschema.validate(record, self.schema)
        composite, rates = report_rates(r.stdout)
        self.assertEqual("%.2f" % record["composite_mflops"], composite)
        self.assertEqual([k["name"] for k in record["kernels"]], KERNELS)
        for kernel, rate in zip(record["kernels"], rates):
            self.assertEqual("%.2f" % kernel["rate_mflops"], rate, kernel["name"])
            sample = kernel["samples"][0]
            # The rate is the attempt's operations over its processor seconds.
            self.assertAlmostEqual(sample["operations"] / sample["cpu_seconds"] * 1e-6,
                                   kernel["rate_mflops"], delta=1e-9 * kernel["rate_mflops"])
            if kernel["name"] in ("FFT", "LU"):
                # Counted per cycle: the attempt's count is cycles times one's.
                self.assertEqual(sample["operations"], kernel["operations"] * sample["cycles"])
            self.assertEqual(kernel["check"], "same")
        self.assertEqual(record["fft_diagnostics"], r.stdout.splitlines()[5:7])
        machine = record["machine"]
        with open("/proc/cpuinfo") as f:
            model = re.search(r"^model name\s*: (.*)$", f.read(), re.M)
        if model:
            self.assertEqual(machine["cpu_model"], model.group(1))
        self.assertEqual(machine["kernel_release"], os.uname().release)
        self.assertEqual(machine["host"], os.uname().nodename)
        self.assertEqual(machine["affinity"], sorted(os.sched_getaffinity(0)))
        version = run("--version").stdout
        self.assertIn("compiler: %s\n" % record["program"]["compiler"], version)
        self.assertIn("revision: %s\n" % record["program"]["revision"], version)
        self.assertEqual(record["command_line"][1:], ["--json", self.path("r.json"), "0.1"])
        self.assertEqual(record["verdict"], "ok")
        self.assertEqual(record["exit_status"], 0)
        self.assertEqual(os.listdir(self.dir.name), ["r.json"], "no temporary file is left")

    def test_a_destination_that_cannot_be_written(self):
        start = time.monotonic()
        r = run("--json", "/nonexistent/r.json", "0")
        self.assertLess(time.monotonic() - start, 5.0, "refused before measuring")
        self.assertEqual((r.returncode, r.stdout), (1, ""))
        self.assertEqual(r.stderr, "veltrix2: cannot write the record to /nonexistent/r.json: "
                         "No such file or directory\n")
        full = run("--json=/dev/full", "0")
        self.assertEqual(full.returncode, 1)
        self.assertIn("veltrix2: cannot write the record to /dev/full: No space left on device\n",
                      full.stderr)
        # The report itself was written: only the record was lost.
        self.assertIn("Composite Score:", full.stdout)

    def test_refused_options(self):
        usage = "Usage: [-large] [minimum_time]\n"
        cases = [
            (["--large"], "veltrix2: unknown option '--large' (did you mean -large?)\n"),
            (["0", "--frobnicate"], "veltrix2: unknown option '--frobnicate'\n"),
            (["--json"], "veltrix2: option '--json' needs a value\n"),
            (["--repeat", "x"], "veltrix2: --repeat needs a whole number from 1 to 1000: 'x'\n"),
            (["--each-cpu", "--all-cpus"],
             "veltrix2: --each-cpu and --all-cpus cannot be combined\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (1, "", message + usage))
        # Only the first argument is looked at for -help, and it still wins.
        self.assertEqual(run("-h", "--frobnicate").returncode, 0)
        self.assertEqual(run("-large", "-help").returncode, 0)

    def test_repetitions_report_medians_and_their_spread(self):
        r = run("--repeat", "3", "--json", self.path("r.json"), "0.1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(r.stdout.splitlines()), 13)
        with open(self.path("r.json")) as f:
            record = json.load(f)
        jsonschema.validate(record, self.schema)
        self.assertEqual(record["repetitions"], 3)
        composite, rates = report_rates(r.stdout)
        medians = []
        for kernel, rate in zip(record["kernels"], rates):
            samples = sorted(s["rate_mflops"] for s in kernel["samples"])
            self.assertEqual(len(samples), 3)
            self.assertEqual("%.2f" % samples[1], rate, kernel["name"])
            medians.append(samples[1])
            spread = re.search(r"^veltrix2: %s over 3 repetitions: min ([0-9.]+), max ([0-9.]+) "
                               r"Mflops, coefficient of variation [0-9.]+ %%$"
                               % re.escape(kernel["name"]), r.stderr, re.M)
            self.assertIsNotNone(spread, r.stderr)
            self.assertEqual(spread.groups(), ("%.2f" % samples[0], "%.2f" % samples[2]))
        self.assertEqual("%.2f" % (sum(medians) / len(listed_kernels(VELTRIX2))), composite)
        self.assertRegex(r.stderr, r"veltrix2: (stable|warning: unstable): ")
        # One pair of FFT lines, from the median sample.
        self.assertEqual(sum("FFT stopwatch" in line for line in r.stdout.splitlines()), 2)

    def test_a_shared_processor_is_noticed(self):
        cpu = min(os.sched_getaffinity(0))
        env = dict(os.environ)
        runs = [subprocess.Popen([*EMULATOR, VELTRIX2, "0.2"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True,
                                 preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))
                for _ in range(2)]
        errors = [p.communicate(timeout=600)[1] for p in runs]
        for err in errors:
            self.assertRegex(err, r"veltrix2: warning: [A-Za-z ]+ had the processor for [0-9]+ % "
                             r"of its time: another program shared it; its rate is not a quiet "
                             r"machine's\n")
        if QUIET_CLOCK == "none":
            return
        preload(env, QUIET_CLOCK)
        quiet = run("0.2", env=env)
        self.assertEqual(quiet.returncode, 0)
        self.assertNotIn(SHARED, quiet.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

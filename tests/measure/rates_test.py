#!/usr/bin/env python3
"""Every rate is arithmetic on what its measurement recorded, through the real
executable: for each kernel and each sample of the run record, the rate is the
final attempt's operations over its processor seconds, times 1e-6, to the
bit; the operations are the kernel's own count for the final attempt's cycles
(written out here as numbers, not taken from the program); the report and the
FFT's two diagnostic lines print those very values.

Usage: rates_test.py VELTRIX2
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tools"))
from emulated import EMULATOR  # noqa: E402

VELTRIX2 = sys.argv[1]


# The operations of one cycle (FFT, LU: a repetition of the whole kernel) or
# of one unit of the cycle count (SOR: a sweep, Monte Carlo: a sample,
# sparse: a product), at the default and the large sizes.
COUNTS = {
    "default": {
        "FFT": 53230.0,  # (5 * 1024 - 2) * 10 + 2 * (1024 + 1)
        "SOR": 58806.0,  # 99 * 99 * 6
        "MonteCarlo": 4.0,
        "Sparse matmult": 10000.0,  # 2 * 5000
        "LU": 2000000.0 / 3.0,  # 2 * 100^3 / 3, rounded once
    },
    "large": {
        "FFT": 106954714.0,  # (5 * 2^20 - 2) * 20 + 2 * (2^20 + 1)
        "SOR": 5988006.0,  # 999 * 999 * 6
        "MonteCarlo": 4.0,
        "Sparse matmult": 2000000.0,  # 2 * 1000000
        "LU": 2000000000.0 / 3.0,
    },
}
KERNELS = ["FFT", "SOR", "MonteCarlo", "Sparse matmult", "LU"]
NUMBER = r"(-?[0-9]+\.[0-9]+)"


class Rates(unittest.TestCase):
    def run_with_record(self, *args):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "r.json")
            run = subprocess.run([*EMULATOR, VELTRIX2, "--json", path, *args], capture_output=True,
                                 text=True, timeout=600)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(path) as f:
                return run.stdout.splitlines(), json.load(f)

    def test_each_rate_is_its_operations_over_its_seconds(self):
        cases = [
            (["0.1"], "default", 1),  # several cycles per final attempt
            (["0"], "default", 1),  # one cycle each
            (["--repeat", "3", "0.02"], "default", 3),
            (["--repeat", "2", "0.02"], "default", 2),
            (["-large", "0"], "large", 1),
        ]
        for args, size_set, repeat in cases:
            with self.subTest(args=args):
                lines, record = self.run_with_record(*args)
                self.assertEqual(len(lines), 13, lines)
                self.assertEqual(record["size_set"], size_set)
                self.assertEqual([k["name"] for k in record["kernels"]], KERNELS)
                for kernel, line in zip(record["kernels"], lines[8:]):
                    name = kernel["name"]
                    count = COUNTS[size_set][name]
                    self.assertEqual(kernel["operations"], count, name)
                    self.assertEqual(len(kernel["samples"]), repeat, name)
                    for s in kernel["samples"]:
                        self.assertGreaterEqual(s["cycles"], 1, name)
                        self.assertEqual(s["operations"], count * s["cycles"], name)
                        self.assertGreater(s["cpu_seconds"], 0.0, name)
                        # Python's float is the program's double: the same
                        # two roundings, in the same order.
                        self.assertEqual(s["rate_mflops"],
                                         s["operations"] / s["cpu_seconds"] * 1e-6, name)
                    # The median; of an even count, the mean of the middle two.
                    rates = sorted(s["rate_mflops"] for s in kernel["samples"])
                    middle = len(rates) // 2
                    median = (rates[middle] if len(rates) % 2 == 1
                              else (rates[middle - 1] + rates[middle]) / 2.0)
                    self.assertEqual(kernel["rate_mflops"], median, name)
                    shown = re.search(r"Mflops: +([0-9]+\.[0-9]{2})", line).group(1)
                    self.assertEqual(shown, "%.2f" % kernel["rate_mflops"], name)
                self.check_fft_lines(lines, record)

    def check_fft_lines(self, lines, record):
        """The two FFT lines: seconds, flops of one cycle and cycles, then
        the seconds in millions, the attempt's flops and its rate, all from
        the sample that the report's FFT rate comes from."""
        fft = record["kernels"][0]
        # The lower middle sample stands for an even count's median.
        rates = sorted(s["rate_mflops"] for s in fft["samples"])
        lower = rates[(len(rates) - 1) // 2]
        sample = next(s for s in fft["samples"] if s["rate_mflops"] == lower)
        first = re.fullmatch(r"FFT stopwatch %s flops %s cycles ([0-9]+)" % (NUMBER, NUMBER),
                             lines[5])
        second = re.fullmatch(r"FFT stopwatch %s flops %s cycles %s" % (NUMBER, NUMBER, NUMBER),
                              lines[6])
        self.assertIsNotNone(first, lines[5])
        self.assertIsNotNone(second, lines[6])
        self.assertEqual(first.groups(), ("%f" % sample["cpu_seconds"], "%f" % fft["operations"],
                                          str(sample["cycles"])))
        self.assertEqual(second.groups(), ("%f" % (sample["cpu_seconds"] * 1.0e-6),
                                           "%f" % sample["operations"],
                                           "%f" % sample["rate_mflops"]))
        if len(fft["samples"]) % 2 == 1:
            # The second line's rate is the report's FFT rate, to its digits.
            report = float(re.search(r"Mflops: +([0-9.]+)", lines[8]).group(1))
            self.assertLessEqual(abs(float(second.group(3)) - report), 0.005 + 1e-6)
        self.assertEqual(record["fft_diagnostics"], lines[5:7])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

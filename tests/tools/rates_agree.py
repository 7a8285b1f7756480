#!/usr/bin/env python3
"""Runs two builds of veltrix2 with a short minimum time and checks that each
kernel's rates agree within a factor of 20. A build whose timed work was
optimised away reports rates hundreds of times higher than one that did it.

    tests/tools/rates_agree.py EXE_A EXE_B
"""
import os
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tools"))
from veltrix2.frame import Failure  # noqa: E402
from veltrix2.kernels import KERNELS  # noqa: E402
from veltrix2.report import report_rates  # noqa: E402


def rates(exe):
    out = subprocess.run([exe, "0.1"], check=True, capture_output=True, text=True).stdout
    try:
        found = report_rates(out)
    except Failure as e:
        sys.exit(f"{exe} {e}")
    return {k.name: found[k.name] for k in KERNELS}


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1].strip())
    a, b = rates(sys.argv[1]), rates(sys.argv[2])
    if sorted(a) != sorted(b) or len(a) != len(KERNELS):
        sys.exit(f"the reports name different kernels: {sorted(a)} and {sorted(b)}")
    print(f"{'kernel':16} {'A':>10} {'B':>10}")
    bad = []
    for k in a:
        print(f"{k:16} {a[k]:10.2f} {b[k]:10.2f}")
        if not 0.05 < b[k] / a[k] < 20:
            bad.append(k)
    if bad:
        sys.exit(f"rates differ by more than 20x: {bad}")


if __name__ == "__main__":
    main()

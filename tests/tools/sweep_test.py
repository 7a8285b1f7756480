#!/usr/bin/python3
"""A tiny sweep: the JSON holds all five kernels with positive Mflops and the
working-set counter, and the context names the build. The chart is drawn
from it when matplotlib is there."""
import json
import os
import subprocess
import sys
import tempfile

sweep, plot = sys.argv[1], sys.argv[2]
out = subprocess.run(
    [sweep, "--benchmark_format=json", "--benchmark_min_time=0.001",
     "--benchmark_filter=^(FFT/16|FFT/1024|SOR/16|MonteCarlo/1024|Sparse/1000|LU/16)$"],
    check=True, capture_output=True, text=True).stdout
report = json.loads(out)
kernels = {}
for b in report["benchmarks"]:
    kernel = b["name"].split("/")[0]
    assert b["Mflops"] > 0, b
    assert b["bytes"] > 0, b
    kernels[kernel] = kernels.get(kernel, 0) + 1
assert sorted(kernels) == ["FFT", "LU", "MonteCarlo", "SOR", "Sparse"], kernels
assert kernels["FFT"] == 2, kernels
for key in ("veltrix2_compiler", "veltrix2_flags", "veltrix2_build_type", "veltrix2_revision"):
    assert report["context"].get(key), key
assert "-ffp-contract=off" in report["context"]["veltrix2_flags"]

try:
    import matplotlib  # noqa: F401
except ImportError:
    print("matplotlib missing: chart not drawn")
    sys.exit(0)
with tempfile.TemporaryDirectory() as d:
    path = os.path.join(d, "sweep.json")
    with open(path, "w") as f:
        f.write(out)
    subprocess.run([plot, path], check=True, capture_output=True)
    for ext in ("png", "svg"):
        assert os.path.getsize(os.path.join(d, "sweep." + ext)) > 1000, ext
print("sweep: 5 kernels, chart drawn")

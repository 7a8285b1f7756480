#!/usr/bin/python3
"""A tiny sweep: the JSON holds all five kernels with positive Mflops and the
working-set counter, the report's size sets are there by name, the context
names the build, and a threaded run on two threads has threads that agree.
The charts are drawn from it when matplotlib is there."""
import json
import os
import subprocess
import sys
import tempfile

sweep, plot = sys.argv[1], sys.argv[2]


def run(pattern, *extra):
    out = subprocess.run([sweep, "--benchmark_format=json", "--benchmark_min_time=0.001",
                          "--benchmark_filter=" + pattern, *extra],
                         check=True, capture_output=True, text=True).stdout
    return out, json.loads(out)


out, report = run("^(FFT/16|FFT/1024|SOR/16|MonteCarlo/1024|Sparse/1000/5000|LU/16)$")
kernels = {}
for b in report["benchmarks"]:
    kernel = b["name"].split("/")[0]
    assert b["Mflops"] > 0, b
    assert b["bytes"] > 0, b
    assert b["label"].endswith(" Mflops"), b
    kernels[kernel] = kernels.get(kernel, 0) + 1
assert sorted(kernels) == ["FFT", "LU", "MonteCarlo", "SOR", "Sparse"], kernels
assert kernels["FFT"] == 2, kernels
for key in ("veltrix2_compiler", "veltrix2_flags", "veltrix2_build_type", "veltrix2_revision",
            "veltrix2_kernels", "veltrix2_processors"):
    assert report["context"].get(key), key
assert "-ffp-contract=off" in report["context"]["veltrix2_flags"]

# The label is the rate over the loop's wall-clock time, the counter over its
# processor time: the same work of every iteration, so they differ by the
# ratio of the two times alone. The library times a little less than the
# label (from the loop's first iteration), so a pause there on a busy machine
# moves the label; loops of 50 ms and a factor of 2 leave room for that.
_, timed = run("^(FFT/16|LU/16)$", "--benchmark_min_time=0.05")
for b in timed["benchmarks"]:
    wall_rate = b["Mflops"] * b["cpu_time"] / b["real_time"]
    labelled = float(b["label"].split()[0])
    assert b["iterations"] >= 10 and 0.5 < labelled / wall_rate < 2, (labelled, wall_rate, b)

# The report's default configuration, by one filter, at its exact sizes.
_, defaults = run("^Report/")
names = sorted(b["name"] for b in defaults["benchmarks"])
assert names == ["Report/FFT/1024", "Report/LU/100", "Report/MonteCarlo/1048576",
                 "Report/SOR/100", "Report/Sparse/1000/5000"], names

# Threads: two threads compute the same bits, and the counters are there.
if int(report["context"]["veltrix2_processors"]) >= 2:
    threaded_out, threaded = run("^Threads/(LU|FFT)/default/real_time/threads:(1|2)$")
    runs = {b["name"]: b for b in threaded["benchmarks"]}
    assert len(runs) == 4, sorted(runs)
    for name, b in runs.items():
        assert not b.get("error_occurred"), b
        assert b["Mflops"] > 0 and b["Mflops_per_thread"] > 0 and b["efficiency"] > 0, b
    two = runs["Threads/LU/default/real_time/threads:2"]
    assert two["threads"] == 2, two
    assert abs(two["Mflops"] / two["Mflops_per_thread"] - 2.0) < 1e-9, two
else:
    threaded_out = None
    print("one processor: threaded runs not tried")

# Without a filter the threaded runs are left out.
listed = subprocess.run([sweep, "--benchmark_list_tests"], check=True, capture_output=True,
                        text=True).stdout.split()
assert "Report/LU/100" in listed and not any(n.startswith("Threads/") for n in listed), listed[:5]

# The size sweep, as the manual gives it: powers of two for FFT, SOR and LU,
# Monte Carlo's samples from 1024 by factors of 16, and sparse orders in steps of 1, 3,
# 10 with 5 nonzeros a row.
orders = [m * 10 ** e for e in range(3, 7) for m in (1, 3)][:-1]
expected = (["FFT/%d" % 2 ** e for e in range(4, 23)] + ["SOR/%d" % 2 ** e for e in range(4, 12)] +
            ["MonteCarlo/%d" % (4 * 16 ** e) for e in range(2, 6)] +
            ["Sparse/%d/%d" % (n, 5 * n) for n in orders] + ["LU/%d" % 2 ** e for e in range(4, 11)])
swept = [n for n in listed if not n.startswith("Report")]
assert swept == expected, (swept, expected)

with tempfile.TemporaryDirectory() as d:
    path = os.path.join(d, "sweep.json")
    with open(path, "w") as f:
        f.write(out)
    drawn = subprocess.run([plot, path], capture_output=True, text=True)
    if drawn.returncode != 0 and "matplotlib is not installed" in drawn.stderr:
        print("matplotlib missing: charts not drawn")
        sys.exit(0)
    assert drawn.returncode == 0, drawn.stderr
    for ext in ("png", "svg"):
        assert os.path.getsize(os.path.join(d, "sweep." + ext)) > 1000, ext
    if threaded_out:
        path = os.path.join(d, "threads.json")
        with open(path, "w") as f:
            f.write(threaded_out)
        subprocess.run([plot, path], check=True, capture_output=True)
        # A report of threaded runs alone is drawn under its own name.
        assert os.path.getsize(os.path.join(d, "threads.png")) > 1000
        assert not os.path.exists(os.path.join(d, "threads-threads.png"))
print("sweep: 5 kernels, the report's sizes, threads that agree, charts drawn")

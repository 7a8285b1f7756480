#!/usr/bin/python3
"""How often the 95 % intervals of veltrix2 --precision cover.

Runs RUNS independent invocations of `veltrix2 --precision P --json FILE
MIN_TIME` pinned to one processor (taskset), each followed by one of
`--repeat-in-process N`, N the samples the worker run took, for the
comparison. For each way of sampling and each kernel it counts the
invocations whose interval (the record's, from order statistics) contains
the median of all that way's samples, over every invocation, and gives that
share with its binomial (Clopper-Pearson) 95 % interval: a nominal 95 %
interval that covers should reach about 95 %, and at least the goal of 90 %.

    bench/coverage.py [--runs 100] [--cpu 1] [--precision 2] [--min-time 0.1]
                      [--program build-release/veltrix2] [--out coverage.json]
    bench/coverage.py --summarize coverage.json

The samples are kept in OUT after every invocation, so a bench stopped early
is summarized from what it took (--summarize).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from typing import Any, Dict, List

from scipy.stats import binomtest

KERNELS = ["FFT", "SOR", "MonteCarlo", "Sparse matmult", "LU"]
MODES = ["workers", "in-process"]


def measure(program: str, cpu: int, args: List[str]) -> Dict[str, Any]:
    """One invocation's record: per kernel its sample rates and interval."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "r.json")
        done = subprocess.run(["taskset", "-c", str(cpu), program, *args, "--json", path],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            sys.exit(f"coverage: {program} {' '.join(args)}: status {done.returncode}: "
                     f"{done.stderr.strip()[-300:]}")
        with open(path) as f:
            record = json.load(f)
    kernels = {}
    for k in record["kernels"]:
        interval = k["interval"]
        kernels[k["name"]] = {
            "samples": [s["rate_mflops"] for s in k["samples"]],
            "median": k["rate_mflops"],
            "interval": None if interval is None else [interval["low_mflops"], interval["high_mflops"]],
        }
    return {"args": args, "independent": record["independent"], "workers": record["workers"],
            "met": None if record["precision"] is None else record["precision"]["met"],
            "kernels": kernels}


def summarize(runs: Dict[str, List[Dict[str, Any]]]) -> str:
    """The table: per way of sampling and kernel, covered / invocations, the share and its
    binomial 95 % interval, the median half-width of the intervals and samples taken."""
    lines = []
    for mode in MODES:
        done = runs.get(mode, [])
        if not done:
            continue
        counts = [len(r["kernels"]["FFT"]["samples"]) for r in done]
        met = sum(1 for r in done if r.get("met"))
        lines.append(f"{mode}: {len(done)} invocations, samples each: median "
                     f"{statistics.median(counts):g}, {min(counts)} to {max(counts)}"
                     + (f"; precision met in {met}" if mode == "workers" else ""))
        lines.append(f"  {'kernel':15} {'covered':>9} {'share':>6}  {'95 % interval':15} "
                     f"{'half-width':>10}")
        for name in KERNELS:
            pooled = [x for r in done for x in r["kernels"][name]["samples"]]
            truth = statistics.median(pooled)
            with_interval = [r for r in done if r["kernels"][name]["interval"] is not None]
            covered = sum(1 for r in with_interval
                          if r["kernels"][name]["interval"][0] <= truth <= r["kernels"][name]["interval"][1])
            n = len(with_interval)
            if n == 0:
                lines.append(f"  {name:15} no intervals")
                continue
            ci = binomtest(covered, n).proportion_ci(confidence_level=0.95, method="exact")
            halves = [(r["kernels"][name]["interval"][1] - r["kernels"][name]["interval"][0]) / 2
                      / r["kernels"][name]["median"] * 100 for r in with_interval]
            lines.append(f"  {name:15} {covered:4d}/{n:<4d} {covered / n * 100:5.1f} %  "
                         f"{ci.low * 100:5.1f} to {ci.high * 100:5.1f} %  "
                         f"{statistics.median(halves):8.2f} %")
    return "\n".join(lines)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=100)
    parser.add_argument("--cpu", type=int, default=1)
    parser.add_argument("--precision", default="2")
    parser.add_argument("--min-time", default="0.1")
    parser.add_argument("--program", default="build-release/veltrix2")
    parser.add_argument("--out", default="coverage.json")
    parser.add_argument("--summarize", metavar="FILE")
    a = parser.parse_args()
    if a.summarize:
        with open(a.summarize) as f:
            print(summarize(json.load(f)["runs"]))
        return
    runs: Dict[str, List[Dict[str, Any]]] = {mode: [] for mode in MODES}
    start = time.time()
    for i in range(a.runs):
        worker_run = measure(a.program, a.cpu, ["--precision", a.precision, a.min_time])
        runs["workers"].append(worker_run)
        n = len(worker_run["kernels"]["FFT"]["samples"])
        runs["in-process"].append(measure(a.program, a.cpu,
                                          ["--repeat-in-process", str(n), a.min_time]))
        with open(a.out + ".part", "w") as f:
            json.dump({"cpu": a.cpu, "precision": a.precision, "min_time": a.min_time,
                       "seconds": time.time() - start, "runs": runs}, f)
        os.replace(a.out + ".part", a.out)
        print(f"{i + 1}/{a.runs}: {n} samples, {time.time() - start:.0f} s", file=sys.stderr)
    print(summarize(runs))


if __name__ == "__main__":
    main()

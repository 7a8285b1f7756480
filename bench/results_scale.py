#!/usr/bin/python3
"""How veltrix2-results scales with the records it keeps.

    bench/results_scale.py [--program PATH] [--records N]

Makes N records (10000; 20 hosts, ten tags of N/10 runs, each run of five
repetitions) in a temporary folder with the tests' record generator, then
times, each as one command of the program:
  - add of the first 2000 records, untagged, into an empty database (they
    are removed again, and every record is then added with its tag, one
    command a tag, untimed),
  - list of the N runs,
  - compare of the newest two tags (N/10 runs, 5N/10 samples a side),
  - compare of the two halves of the runs (N/2 runs a side),
  - compare of 6 runs against 2000 (the rank test's exact count would
    grow without bound there; the approximation is taken),
  - fleet and html over all N runs.
Prints the wall-clock and processor seconds of each. The program runs on one
core (Python, and the statistics are computed one row after another), so a
machine with fewer cores of the same speed gives about the same times; run
it under taskset -c 0,1 to see.
"""
import argparse
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tools"))
import record_fixture as fixture  # noqa: E402


def timed(label, command, results):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if done.returncode not in (0, 2):
        sys.exit(f"{label} failed ({done.returncode}): {done.stderr.strip()}")
    print(f"{label:58} {wall:7.2f} s wall {cpu:7.2f} s processor", flush=True)
    results.append((label, wall, cpu))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--program", default=os.path.join(HERE, "..", "tools", "veltrix2-results"))
    p.add_argument("--records", type=int, default=10000)
    o = p.parse_args()
    n = o.records
    first = min(2000, n)
    folder = tempfile.mkdtemp(prefix="veltrix2-results-scale-")
    try:
        rng = random.Random(2026)
        paths = []
        start = time.perf_counter()
        for i in range(n):
            tag = i * 10 // n
            # Host h is a little slower than host 0; one of them is 20% slower.
            host = i % 20
            factor = (0.8 if host == 13 else 1.0 - host * 0.002) * (1.0 + tag * 0.005)
            means = {k: v * factor for k, v in fixture.MEANS.items()}
            r = fixture.record(rng, host=f"node{host:02}", means=means, when=i,
                               revision=f"{0x1000000 + tag:07x}")
            paths.append((tag, fixture.write(os.path.join(folder, f"r{i:05}.json"), r)))
        print(f"{n} records made in {time.perf_counter() - start:.1f} s "
              f"({os.path.getsize(paths[0][1])} bytes each)")
        db = os.path.join(folder, "results.sqlite")
        prog = [o.program, "--db", db]
        results = []
        by_tag = {}
        for tag, path in paths:
            by_tag.setdefault(tag, []).append(path)
        # The first 2000 in one command, untagged: one command a tag would
        # time the start-up, not the adding. They are removed again, and
        # every record is added with its tag, untimed.
        timed(f"add {first} records in one command (empty database)",
              prog + ["add"] + [p for _, p in paths[:first]], results)
        subprocess.run(prog + ["remove", f"1-{first}"], check=True, stdout=subprocess.DEVNULL)
        for tag, files in sorted(by_tag.items()):
            subprocess.run(prog + ["add", "--tag", f"build-{tag:02}"] + files, check=True,
                           stdout=subprocess.DEVNULL)
        timed(f"list of {n} runs", prog + ["list"], results)
        timed(f"compare of the newest two tags ({n // 10} runs a side)",
              prog + ["compare", "tag:build-08", "tag:build-09"], results)
        half = n // 2
        timed(f"compare of the two halves ({half} runs a side)",
              prog + ["compare", f"{first + 1}-{first + half}", f"{first + half + 1}-{first + n}"], results)
        few, many = first + 1, first + 7
        timed(f"compare of 6 runs against {min(2000, n - 6)}",
              prog + ["compare", f"{few}-{few + 5}", f"{many}-{many + min(2000, n - 6) - 1}"], results)
        timed(f"fleet over {n} runs (20 hosts)", prog + ["fleet"], results)
        timed(f"html over {n} runs", prog + ["html", "-o", os.path.join(folder, "page.html")], results)
        print(f"page: {os.path.getsize(os.path.join(folder, 'page.html')) // 1024} KiB, "
              f"database: {os.path.getsize(db) // (1024 * 1024)} MiB")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()

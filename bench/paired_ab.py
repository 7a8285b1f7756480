#!/usr/bin/python3
"""A/A and A/B comparisons by veltrix2-compare under a load that changes
between rounds: does the paired verdict hold when every round runs on a
machine of its own?

    bench/paired_ab.py BUILD_DIR [--repeats 10] [--runs 9] [--min-time 0.05]

BUILD_DIR is a Release build with its tests (BUILD_DIR/veltrix2 and the test
build BUILD_DIR/tests/veltrix2_faulty). Each repetition of the experiment is
two comparisons, each one veltrix2-compare --db DB --runs 9
--fail-if-slower 5 run:

    A/A  veltrix2 against itself: passes when no row is "slower" and the
         status is 0;
    A/B  veltrix2 against the test build with VELTRIX2_TEST_FAULT=slow-LU-10
         (every tenth cycle of LU's timed work done twice, about 10 % off its
         rate): passes when LU is "slower" and the status is 2.

Then veltrix2-results compare of the stored tags must give the same status
from the store. The load: LOAD_WORKERS processes, each streaming through a
large array (its caches and memory bandwidth taken from the benchmark), of
which a random number, 0 to all, run in each round and the rest are
stopped; the executables are named through small wrappers that change the
load (by a signal to this script) at the first run of every round. The
counts of passes are printed at the end, one line a kind; the status is 0
when each holds in at least 9 of 10 repetitions (in the same share of
--repeats).
"""
import argparse
import os
import random
import signal
import subprocess
import sys
import tempfile
import time
from types import FrameType
from typing import Optional

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, os.pardir, "tools")
LOAD_WORKERS = 4
# What a load worker runs: an array of 64 MiB copied over and over.
WORKER = "import numpy as np\na = np.ones(8 << 20)\nb = np.empty_like(a)\nwhile True:\n    np.multiply(a, 1.0, out=b)\n"


class Load:
    """The load workers, and the number of them running."""

    def __init__(self, seed: int) -> None:
        self.rng = random.Random(seed)
        self.workers = [subprocess.Popen([sys.executable, "-c", WORKER]) for _ in range(LOAD_WORKERS)]
        self.levels: list[int] = []
        self.change()

    def change(self) -> None:
        """A new number of running workers, chosen at random."""
        level = self.rng.randint(0, LOAD_WORKERS)
        for i, w in enumerate(self.workers):
            os.kill(w.pid, signal.SIGCONT if i < level else signal.SIGSTOP)
        self.levels.append(level)

    def stop(self) -> None:
        for w in self.workers:
            w.kill()
            w.wait()


def wrapper(folder: str, name: str, target: str) -> str:
    """An executable that runs TARGET with its arguments; at the first run
    of each round (every second run that is not --help) it asks this script
    to change the load, and gives the change a moment to take hold."""
    path = os.path.join(folder, name)
    counter = path + ".n"
    with open(path, "w") as f:
        f.write(f"""#!/bin/sh
if [ "$1" != --help ]; then
    n=$(cat {counter} 2>/dev/null || echo 0); echo $((n + 1)) >{counter}
    if [ $((n % 2)) = 0 ]; then kill -USR1 {os.getpid()}; sleep 0.2; fi
fi
exec {target} "$@"
""")
    os.chmod(path, 0o755)
    return path


def comparison(folder: str, db: str, tags: tuple[str, str], a: str, b: str, o: argparse.Namespace,
               fault: Optional[str]) -> tuple[int, str, int, float]:
    """One veltrix2-compare of A against B, stored under TAGS, then the
    store's comparison: (its status, its standard error, the store's status,
    the spread of A's LU rates over the rounds, max / min - 1)."""
    env = dict(os.environ)
    env.pop("VELTRIX2_TEST_FAULT", None)
    if fault:
        env["VELTRIX2_TEST_FAULT"] = fault
    for name in os.listdir(folder):
        if name.endswith(".n"):
            os.unlink(os.path.join(folder, name))
    done = subprocess.run([os.path.join(TOOLS, "veltrix2-compare"), "--runs", str(o.runs), "--min-time",
                           str(o.min_time), "--db", db, "--tag", tags[0], "--tag", tags[1], "--fail-if-slower", "5",
                           a, b], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    stored = subprocess.run([os.path.join(TOOLS, "veltrix2-results"), "--db", db, "compare", f"tag:{tags[0]}",
                             f"tag:{tags[1]}", "--fail-if-slower", "5"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    spread = float("nan")
    for line in done.stdout.splitlines():
        if line.startswith("LU "):
            low, high = line.split("(")[1].split(")")[0].split("-")
            spread = float(high) / float(low) - 1
    return done.returncode, done.stderr, stored.returncode, spread


def verdict_of(stderr: str, kernel: str) -> str:
    """The verdict of [2]'s KERNEL in veltrix2-compare's standard error."""
    for line in stderr.splitlines():
        if line.startswith(f"veltrix2-compare: [2] {kernel} "):
            rest = line[len(f"veltrix2-compare: [2] {kernel} "):].split()
            return " ".join(rest[:2]) if rest[0] == "no" else rest[0]
    return "missing"


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("build", help="a Release build folder with its tests")
    p.add_argument("--repeats", type=int, default=10)
    p.add_argument("--runs", type=int, default=9)
    p.add_argument("--min-time", type=float, default=0.05)
    p.add_argument("--seed", type=int, default=41)
    o = p.parse_args()
    normal = os.path.join(o.build, "veltrix2")
    faulty = os.path.join(o.build, "tests", "veltrix2_faulty")
    load = Load(o.seed)

    def on_round(signum: int, frame: Optional[FrameType]) -> None:
        load.change()

    signal.signal(signal.SIGUSR1, on_round)
    same = kept = 0
    start = time.monotonic()
    try:
        with tempfile.TemporaryDirectory(prefix="veltrix2-paired-ab.") as folder:
            a1, a2 = wrapper(folder, "a", normal), wrapper(folder, "a-again", normal)
            b = wrapper(folder, "b", faulty)
            for rep in range(o.repeats):
                db = os.path.join(folder, f"r{rep}.sqlite")
                status, err, stored, spread = comparison(folder, db, ("a", "a-again"), a1, a2, o, None)
                slower = [k for k in ("FFT", "SOR", "MonteCarlo", "Sparse matmult", "LU", "Composite Score")
                          if verdict_of(err, k) == "slower"]
                aa = status == 0 and not slower and stored == 0
                status_b, err_b, stored_b, spread_b = comparison(folder, db, ("base", "faulty"), a1, b, o,
                                                                 "slow-LU-10")
                lu = verdict_of(err_b, "LU")
                ab = status_b == 2 and lu == "slower" and stored_b == 2
                same += aa
                kept += ab
                unsure = [line for line in (err + err_b).splitlines() if "unsure" in line or "differ" in line]
                print(f"repetition {rep + 1}: A/A status {status} (store {stored}), slower rows {slower or 'none'}; "
                      f"A/B status {status_b} (store {stored_b}), LU {lu}; LU's spread over the rounds "
                      f"{spread * 100:.1f}% and {spread_b * 100:.1f}%; loads {load.levels[-2 * o.runs:]}"
                      + (f"; {len(unsure)} unsure or differing lines: {unsure[0]}" if unsure else ""), flush=True)
                if status not in (0, 2) or status_b not in (0, 2):
                    print(err + err_b, file=sys.stderr)
    finally:
        load.stop()
    need = -(-9 * o.repeats // 10)
    print(f"A/A no slower row and status 0: {same} of {o.repeats}")
    print(f"A/B LU slower and status 2: {kept} of {o.repeats}")
    print(f"{time.monotonic() - start:.0f} s")
    return 0 if same >= need and kept >= need else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""How often the benchmark's disturbed warnings catch real interference, and
how often they flag a quiet machine.

    bench/interference.py run --program BUILD/veltrix2 --out DIR [--minutes M]
                              [--cpu 14] [--others 11,12,13] [--min-time 0.1]
    bench/interference.py table DIR [--update README.md]

`run` runs the program pinned to one processor (--cpu), again and again,
each time with one kind of interference injected or none, until M minutes
have passed, and keeps each run's record in DIR (runs.jsonl: a line a run
with its kind, strength, size set, composite and record). Rounds go
through every kind and strength in a random order, each injected run beside
a quiet control (nothing injected; what other programs did on the machine is
recorded in the samples' conditions, not controlled). The kinds:

- busy: a busy loop of the interpreter, on 1 or 3 of the --others;
- stream: a memory stream (numpy copying 64 MiB arrays, past the last-level
  cache), on 1 or 3 of the --others;
- same: a competing process on --cpu itself, busy all the time (1) or a
  tenth of the time (0.1: 2 ms of work every 20 ms);
- sibling: a busy SMT sibling of --cpu, only where it has one.

`table` reads DIR and prints, in Markdown, the detection rate (injected runs
flagged) by kind, strength and size set, beside each one's median effect on
the composite against the quiet runs around it (the median of the 8 nearest
quiet runs of the same size set), and among the injected runs whose
composite moved by 2 % or more; and the false-flag rate (quiet runs
flagged), of all quiet runs and of those within 2 % of theirs. A run is
flagged when the program warned of a disturbed sample or a shared processor.
Each rate has its exact binomial (Clopper-Pearson) 95 % interval. --update
FILE replaces the text between "<!-- interference table -->" and
"<!-- end of interference table -->" in FILE with the table; --limit
NAME=VALUE judges the runs by another limit than the program's
(OTHERS_LIMIT=0.95), to calibrate; --after T sets aside the runs that ended
before T (seconds since 1970).
"""
import argparse
import json
import os
import random
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from typing import Any, NamedTuple, Optional, Sequence

Run = dict[str, Any]

STREAM = ("import numpy as np\n"
          "a = np.ones(8 << 20)\n"
          "b = np.empty_like(a)\n"
          "while True:\n"
          "    np.copyto(b, a)\n")
BUSY = "while True:\n    pass\n"
# 2 ms of work in every 20 ms.
DUTY = ("import time\n"
        "while True:\n"
        "    end = time.perf_counter() + 0.002\n"
        "    while time.perf_counter() < end:\n"
        "        pass\n"
        "    time.sleep(0.018)\n")

MOVED = 0.02
NEAREST = 8


class Kind(NamedTuple):
    kind: str
    strength: str
    sizes: str  # "default" or "large"


def siblings(cpu: int) -> list[int]:
    """The SMT siblings of CPU (itself apart), from the system's topology."""
    path = f"/sys/devices/system/cpu/cpu{cpu}/topology/thread_siblings_list"
    try:
        with open(path) as f:
            text = f.read().strip()
    except OSError:
        return []
    found: list[int] = []
    for part in text.split(","):
        low, _, high = part.partition("-")
        found.extend(range(int(low), int(high or low) + 1))
    return [c for c in found if c != cpu]


def start(code: str, cpu: int) -> subprocess.Popen[bytes]:
    """A Python process running CODE pinned to CPU."""
    return subprocess.Popen(["taskset", "-c", str(cpu), sys.executable, "-c", code],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)


def stop(processes: Sequence[subprocess.Popen[bytes]]) -> None:
    """Ends the injected processes, by their own ids."""
    for p in processes:
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    for p in processes:
        p.wait()


def inject(kind: Kind, cpu: int, others: Sequence[int]) -> list[subprocess.Popen[bytes]]:
    """Starts KIND's interference; its processes."""
    if kind.kind == "busy":
        return [start(BUSY, c) for c in others[:int(kind.strength)]]
    if kind.kind == "stream":
        return [start(STREAM, c) for c in others[:int(kind.strength)]]
    if kind.kind == "same":
        return [start(BUSY if kind.strength == "1" else DUTY, cpu)]
    if kind.kind == "sibling":
        return [start(BUSY, siblings(cpu)[0])]
    return []


def kinds(cpu: int) -> list[Kind]:
    """Every kind and strength of interference, at both size sets."""
    found = []
    for sizes in ("default", "large"):
        for kind, strength in (("busy", "1"), ("busy", "3"), ("stream", "1"), ("stream", "3"),
                               ("same", "1"), ("same", "0.1")):
            found.append(Kind(kind, strength, sizes))
        if siblings(cpu):
            found.append(Kind("sibling", "1", sizes))
    return found


def measure(program: str, cpu: int, min_time: float, sizes: str) -> Optional[Run]:
    """One run of PROGRAM pinned to CPU: its record and warnings, None when
    it failed."""
    with tempfile.TemporaryDirectory(prefix="veltrix2-interference-") as folder:
        path = os.path.join(folder, "run.json")
        command = ["taskset", "-c", str(cpu), program]
        if sizes == "large":
            command.append("-large")
        command += [str(min_time), "--json", path]
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            sys.stderr.write(f"interference: the program failed: {done.stderr}")
            return None
        with open(path) as f:
            record = json.load(f)
    return {"record": record, "stderr": done.stderr}


def run(args: argparse.Namespace) -> int:
    others = [int(c) for c in args.others.split(",")]
    os.makedirs(args.out, exist_ok=True)
    out = open(os.path.join(args.out, "runs.jsonl"), "a")
    end = time.monotonic() + args.minutes * 60.0
    rng = random.Random(args.seed)
    every = kinds(args.cpu)
    if not siblings(args.cpu):
        sys.stderr.write(f"interference: processor {args.cpu} has no SMT sibling: no sibling runs\n")
    rounds = 0
    while time.monotonic() < end:
        order = list(every)
        rng.shuffle(order)
        for kind in order:
            if time.monotonic() >= end:
                break
            pair = [Kind("quiet", "0", kind.sizes), kind]
            rng.shuffle(pair)
            for k in pair:
                processes = inject(k, args.cpu, others)
                try:
                    if processes:
                        time.sleep(args.settle)
                    result = measure(args.program, args.cpu, args.min_time, k.sizes)
                finally:
                    stop(processes)
                if result is not None:
                    result.update(kind=k.kind, strength=k.strength, sizes=k.sizes,
                                  time=time.time(), round=rounds)
                    out.write(json.dumps(result) + "\n")
                    out.flush()
        rounds += 1
    out.close()
    return 0


HEADER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "src", "timing",
                      "conditions.h")
SHARED_SECONDS = 0.1
SHARED_SHARE = 0.9


def program_limits() -> dict[str, float]:
    """The rule's limits as the program has them (src/timing/conditions.h)."""
    with open(HEADER) as f:
        text = f.read()
    return {m.group(1): float(m.group(2))
            for m in re.finditer(r"constexpr double CONDITIONS_(\w+) = ([-0-9.e+]+);", text)}


def causes(c: dict[str, Any], working_set: float, wall: float, limits: dict[str, float]) -> list[str]:
    """The causes that disturb a sample with conditions C by the program's
    rule (conditions_disturbed) at LIMITS."""
    found = []
    if wall < limits["SHORTEST_SECONDS"]:
        c = {key: value for key, value in c.items()
             if key not in ("others_busy", "sibling_busy", "steal", "involuntary_switches")}
    if "others_busy" in c and c["others_busy"] >= limits["OTHERS_LIMIT"] and \
            working_set >= limits["SHARED_BYTES"]:
        found.append("others_busy")
    if "sibling_busy" in c and c["sibling_busy"] >= limits["SIBLING_LIMIT"]:
        found.append("sibling_busy")
    if "steal" in c and c["steal"] >= limits["STEAL_LIMIT"]:
        found.append("steal")
    if "involuntary_switches" in c and wall > 0 and \
            c["involuntary_switches"] > limits["INVOLUNTARY_PER_SECOND"] * wall:
        found.append("involuntary_switches")
    if "frequency_end_mhz" in c and \
            c["frequency_end_mhz"] <= c["frequency_start_mhz"] * (1.0 - limits["FREQUENCY_DROP"]):
        found.append("frequency_drop")
    if c.get("throttles", 0) > 0:
        found.append("throttles")
    return found


def flagged(run: Run, limits: dict[str, float]) -> bool:
    """Whether the program, with LIMITS, says the run was disturbed: a
    sample's causes, or a shared processor (its warning's rule)."""
    for kernel in run["record"].get("kernels") or []:
        for sample in kernel.get("samples") or []:
            wall, cpu = sample["wall_seconds"], sample["cpu_seconds"]
            if wall >= SHARED_SECONDS and cpu < SHARED_SHARE * wall:
                return True
            if causes(sample.get("conditions") or {}, kernel.get("working_set_bytes", 0.0), wall, limits):
                return True
    return False


def interval(k: int, n: int) -> tuple[float, float]:
    """The exact binomial (Clopper-Pearson) 95 % interval of K in N."""
    from scipy.stats import beta
    low = 0.0 if k == 0 else float(beta.ppf(0.025, k, n - k + 1))
    high = 1.0 if k == n else float(beta.ppf(0.975, k + 1, n - k))
    return low, high


def rate(k: int, n: int) -> str:
    """K of N as a percentage with its interval."""
    if n == 0:
        return "no runs"
    low, high = interval(k, n)
    return f"{k}/{n} = {100.0 * k / n:.1f} % [{100.0 * low:.1f}, {100.0 * high:.1f}]"


def effects(runs: Sequence[Run]) -> list[float]:
    """Each run's composite against the median of the NEAREST quiet runs of
    its size set nearest in time, less 1."""
    quiet = {s: [r for r in runs if r["kind"] == "quiet" and r["sizes"] == s] for s in ("default", "large")}
    found = []
    for r in runs:
        near = sorted((q for q in quiet[r["sizes"]] if q is not r), key=lambda q: abs(q["time"] - r["time"]))
        reference = statistics.median(q["record"]["composite_mflops"] for q in near[:NEAREST])
        found.append(r["record"]["composite_mflops"] / reference - 1.0)
    return found


def table(runs: Sequence[Run], limits: dict[str, float]) -> str:
    """The table of detection and false flags, in Markdown, by the rule at
    LIMITS."""
    moved = effects(runs)
    lines = ["| Interference | Size set | Runs | Median effect on the composite | Flagged | "
             "Flagged of those moved 2 % or more |",
             "|---|---|---|---|---|---|"]
    groups: dict[tuple[str, str, str], list[int]] = {}
    for i, r in enumerate(runs):
        groups.setdefault((r["kind"], r["strength"], r["sizes"]), []).append(i)
    names = {"busy": "busy loop on {} other processor(s)", "stream": "memory stream on {} other processor(s)",
             "same": "competing process on the same processor, {} of the time",
             "sibling": "busy SMT sibling", "quiet": "none (quiet)"}
    order = ["busy", "stream", "same", "sibling", "quiet"]
    for key in sorted(groups, key=lambda g: (order.index(g[0]), g[2], g[1])):
        members = groups[key]
        flags = [flagged(runs[i], limits) for i in members]
        big = [i for i in members if abs(moved[i]) >= MOVED]
        text = names[key[0]].format(key[1] if key[0] != "same" else
                                    ("all" if key[1] == "1" else "a tenth"))
        effect = statistics.median(moved[i] for i in members)
        if key[0] == "quiet":
            calm = [i for i in members if abs(moved[i]) < MOVED]
            lines.append(f"| {text} | {key[2]} | {len(members)} | {100.0 * effect:+.1f} % | "
                         f"false flags {rate(sum(flags), len(flags))} | "
                         f"false flags of the {len(calm)} within 2 %: "
                         f"{rate(sum(flagged(runs[i], limits) for i in calm), len(calm))} |")
        else:
            lines.append(f"| {text} | {key[2]} | {len(members)} | {100.0 * effect:+.1f} % | "
                         f"{rate(sum(flags), len(flags))} | "
                         f"{rate(sum(flagged(runs[i], limits) for i in big), len(big))} |")
    injected = [i for i, r in enumerate(runs) if r["kind"] != "quiet"]
    big = [i for i in injected if abs(moved[i]) >= MOVED]
    quiet = [i for i, r in enumerate(runs) if r["kind"] == "quiet"]
    lines.append("")
    lines.append(f"All injected runs whose composite moved by 2 % or more: flagged "
                 f"{rate(sum(flagged(runs[i], limits) for i in big), len(big))}; all quiet runs: flagged "
                 f"{rate(sum(flagged(runs[i], limits) for i in quiet), len(quiet))}.")
    return "\n".join(lines) + "\n"


def read_runs(folder: str) -> list[Run]:
    runs = []
    with open(os.path.join(folder, "runs.jsonl")) as f:
        for line in f:
            r = json.loads(line)
            if isinstance(r["record"].get("composite_mflops"), (int, float)):
                runs.append(r)
    return runs


def update(path: str, text: str) -> None:
    """Replaces the table between the markers in the file at PATH."""
    with open(path) as f:
        old = f.read()
    head, mark, rest = old.partition("<!-- interference table -->\n")
    _, end, tail = rest.partition("<!-- end of interference table -->")
    if not mark or not end:
        raise SystemExit(f"interference: {path} has no interference table markers")
    with open(path, "w") as f:
        f.write(head + mark + text + end + tail)


def main(argv: Sequence[str]) -> int:
    parser = argparse.ArgumentParser(description="calibration of the disturbed warnings")
    sub = parser.add_subparsers(dest="command", required=True)
    r = sub.add_parser("run")
    r.add_argument("--program", required=True)
    r.add_argument("--out", required=True)
    r.add_argument("--minutes", type=float, default=40.0)
    r.add_argument("--cpu", type=int, default=14)
    r.add_argument("--others", default="11,12,13")
    r.add_argument("--min-time", type=float, default=0.1)
    r.add_argument("--settle", type=float, default=0.3)
    r.add_argument("--seed", type=int, default=39)
    t = sub.add_parser("table")
    t.add_argument("folder")
    t.add_argument("--update")
    t.add_argument("--after", type=float, default=0.0,
                   help="set aside the runs that ended before this time (seconds since 1970)")
    t.add_argument("--limit", action="append", default=[],
                   help="NAME=VALUE: a limit of the rule other than the program's (OTHERS_LIMIT=0.6)")
    args = parser.parse_args(argv)
    if args.command == "run":
        return run(args)
    limits = program_limits()
    for given in args.limit:
        name, _, value = given.partition("=")
        limits[name] = float(value)
    text = table([r for r in read_runs(args.folder) if r["time"] >= args.after], limits)
    if args.update:
        update(args.update, text)
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/python3
"""The sweep's outputs and its threaded runs, through the real executable:
results that cannot be written (standard output or the --benchmark_out file
on /dev/full, a file that cannot be opened) end with status 1 and one line
naming what was lost; a written file holds the same results as standard
output; and the threaded runs are there only for a filter that names them."""
import json
import os
import re
import subprocess
import sys
import tempfile

sweep = sys.argv[1]
TINY = ["--benchmark_filter=^(LU/16|FFT/16)$", "--benchmark_min_time=0.001"]
failed = []


def run(args, stdout=subprocess.PIPE, env=None):
    return subprocess.run([sweep, *args], stdin=subprocess.DEVNULL, stdout=stdout,
                          stderr=subprocess.PIPE, text=True, env=env, timeout=600)


def check(name, ok, detail):
    if not ok:
        failed.append(name)
        print("FAIL", name, detail)


with tempfile.TemporaryDirectory() as tmp:
    missing = os.path.join(tmp, "missing", "out.json")
    env_full = dict(os.environ, BENCHMARK_OUT="/dev/full")
    stdout_lost = r"veltrix2-sweep: cannot write the results on standard output(: .+)?"
    # name, arguments, standard output to /dev/full, environment, the last
    # line on standard error (the reason on standard output is known only
    # when the last flush is the one that fails).
    cases = [
        ("stdout full, console", TINY, True, None, stdout_lost),
        ("stdout full, json", TINY + ["--benchmark_format=json"], True, None, stdout_lost),
        ("stdout full, help", ["--help"], True, None, stdout_lost),
        ("stdout full, list", ["--benchmark_list_tests"], True, None, stdout_lost),
        ("file full", TINY + ["--benchmark_out=/dev/full"], False, None,
         r"veltrix2-sweep: cannot write /dev/full: No space left on device"),
        ("file full, csv", TINY + ["--benchmark_out=/dev/full", "--benchmark_out_format=csv"],
         False, None, r"veltrix2-sweep: cannot write /dev/full: No space left on device"),
        ("file full from the environment", TINY, False, env_full,
         r"veltrix2-sweep: cannot write /dev/full: No space left on device"),
        ("file in no folder", TINY + ["--benchmark_out=" + missing], False, None,
         "veltrix2-sweep: cannot open " + re.escape(missing) + r": No such file or directory"),
    ]
    for name, args, full, env, last in cases:
        with open("/dev/full", "w") as dev_full:
            r = run(args, stdout=dev_full if full else subprocess.PIPE, env=env)
        lines = r.stderr.splitlines()
        ours = [l for l in lines if l.startswith("veltrix2-sweep: ")]
        check(name, r.returncode == 1 and len(ours) == 1 and lines[-1] == ours[0]
              and re.fullmatch(last, ours[0]) is not None,
              "status %d, stderr %r" % (r.returncode, r.stderr[-400:]))
    # Nothing measured for a file that cannot be opened.
    r = run(TINY + ["--benchmark_out=" + missing, "--benchmark_format=json"])
    check("file in no folder, nothing run", r.stdout == "", r.stdout[:200])

    # A file that can be written holds what standard output holds.
    path = os.path.join(tmp, "out.json")
    r = run(TINY + ["--benchmark_format=json", "--benchmark_out=" + path])
    shown = json.loads(r.stdout)
    with open(path) as f:
        kept = json.load(f)
    names = sorted(b["name"] for b in shown["benchmarks"])
    check("file written", r.returncode == 0 and names == ["FFT/16", "LU/16"]
          and sorted(b["name"] for b in kept["benchmarks"]) == names,
          "status %d, %s, %s" % (r.returncode, names, r.stderr[-300:]))

# The threaded runs: only a filter naming them lists (so starts) them.
def listed(args, env=None):
    r = run(["--benchmark_list_tests", *args], env=env)
    check("list " + " ".join(args), r.returncode == 0, r.stderr)
    return r.stdout.split()


plain = listed(["--benchmark_filter=LU"])
check("a plain filter", "LU/16" in plain and "Report/LU/100" in plain
      and not any(n.startswith("Threads/") for n in plain), plain)
check("no filter", not any(n.startswith("Threads/") for n in listed([])), "threads listed")
threads = listed(["--benchmark_filter=Threads/LU/default"])
check("a filter naming Threads", threads != [] and
      all(n.startswith("Threads/LU/default/real_time/threads:") for n in threads), threads)
from_env = listed([], env=dict(os.environ, BENCHMARK_FILTER="^LU/16$"))
check("the filter from the environment", from_env == ["LU/16"], from_env)

if failed:
    sys.exit(1)
print("sweep: lost results end with status 1 and a message; threads only when named")

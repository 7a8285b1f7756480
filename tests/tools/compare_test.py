#!/usr/bin/env python3
"""veltrix2-compare through its executable, against small stand-ins for the
benchmark written into a temporary folder: every bad executable, bad output
and bad command line is one line on standard error and status 1, never a
traceback or a hang; the executables are the files named (by position, from
PATH as a shell finds them); a signal stops it and what it started.

    VELTRIX2_COMPARE=tools/veltrix2-compare tests/tools/compare_test.py
"""
import json
import os
import random
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import record_fixture as fixture  # noqa: E402

COMPARE = os.environ.get("VELTRIX2_COMPARE") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tools", "veltrix2-compare")
# Long enough for a slow, busy machine; a hang is what runs past it.
LIMIT = 120

REPORT = """\
**                                                              **
Using       0.00 seconds min time per kenel.
Composite Score:        {c}
FFT             Mflops: {r}    (N=1024)
SOR             Mflops: {r}    (100 x 100)
MonteCarlo:     Mflops: {r}
Sparse matmult  Mflops: {r}    (N=1000, nz=5000)
LU              Mflops: {r}    (M=100, N=100)
"""


def report(rate, composite=None):
    return REPORT.format(r=rate, c=rate if composite is None else composite)


def sh_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


class Folder(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def script(self, name, body, mode=0o755):
        """An executable shell script NAME in the folder; returns its path."""
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, mode)
        return path

    def reporter(self, name, rates):
        """A stand-in printing a report whose every rate is the next of RATES,
        one a run."""
        counter = os.path.join(self.dir, name + ".n")
        cases = "".join(f"{i}) cat <<'EOF'\n{report(r)}EOF\n;;\n" for i, r in enumerate(rates))
        return self.script(name, f'[ "$1" = --help ] && exit 0\n'
                                 f'n=$(cat {counter} 2>/dev/null || echo 0); echo $((n + 1)) >{counter}\n'
                                 f'case $n in\n{cases}esac')

    def steady(self, name, rate):
        """A stand-in printing the same report at every run."""
        return self.script(name, f"cat <<'EOF'\n{report(rate)}EOF")

    def compare(self, *args, env=None, cwd=None, stdout=subprocess.PIPE):
        return subprocess.run([COMPARE, *args], stdout=stdout, stderr=subprocess.PIPE, text=True,
                              timeout=LIMIT, env=env, cwd=cwd or self.dir)

    def assertOneLineFailure(self, done, message):
        self.assertNotIn("Traceback", done.stderr)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(done.stdout or "", "")
        self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
        self.assertTrue(done.stderr.startswith("veltrix2-compare: "), done.stderr)
        self.assertIn(message, done.stderr)


class BadExecutables(Folder):
    def test_each_bad_executable_is_one_line_and_status_1(self):
        good = self.steady("good", 100)
        cases = [
            ("no output", "exit 0", "printed no veltrix2 report (no line \"Composite Score:\")"),
            ("output that is not UTF-8", r"printf 'Composite Score:  \377\376\n'",
             "printed a composite score that is not a rate"),
            ("an unparsable rate", f"cat <<'EOF'\n{report('1.2.3', 5)}EOF", "FFT rate that is not a rate"),
            ("an infinite rate", f"cat <<'EOF'\n{report('inf', 5)}EOF", "FFT rate that is not a rate"),
            ("a report cut short", f"cat <<'EOF'\n{report(5).split('Sparse')[0]}EOF",
             "printed no Sparse matmult line where the report has it"),
            ("a failure after a warning",
             "echo 'veltrix2: warning: this build is not optimised; its rates are not meaningful' >&2\n"
             "echo 'veltrix2: out of memory allocating the LU data' >&2\nexit 1",
             "failed: veltrix2: out of memory allocating the LU data"),
            ("a silent failure", "exit 3", "failed: status 3"),
            ("a failure in bytes that are not UTF-8", r"printf 'bad \377 byte\n' >&2; exit 1", "failed: bad"),
            ("a failure with control characters", r"printf 'a\rb\033[2Kc\n' >&2; exit 1", "failed: a?b?[2Kc"),
            ("death by a signal", "kill -SEGV $$", "died of SIGSEGV"),
            ("endless output", "exec yes", "wrote more than 1 MiB: not a veltrix2 run"),
        ]
        for name, body, message in cases:
            with self.subTest(name):
                bad = self.script("bad", body)
                done = self.compare("--runs", "1", good, bad)
                self.assertOneLineFailure(done, message)
                if "not a rate" in message or "no " in message:
                    self.assertIn(bad + " printed", done.stderr)

    def test_files_that_cannot_run(self):
        good = self.steady("good", 100)
        plain = self.script("plain", "exit 0", mode=0o644)
        cases = [
            ("a missing file", [good, os.path.join(self.dir, "missing")], "not an executable file"),
            ("a file without the execute bit", [good, plain], "not an executable file: " + plain),
            ("a folder", [good, self.dir], "not an executable file"),
            ("a bare name not in PATH", [good, "veltrix2-no-such-program"], "no executable veltrix2-no-such-program in PATH"),
            ("a missing interpreter", [good, self.script("hashbang", "")], "No such file or directory"),
            ("not a program", [good, self.script("garbage", "")], "Exec format error"),
        ]
        with open(os.path.join(self.dir, "hashbang"), "w") as f:
            f.write("#!/nonexistent/interpreter\n")
        with open(os.path.join(self.dir, "garbage"), "wb") as f:
            f.write(b"\x7fELF\x00\x01\x02 not a real program")
        for name, args, message in cases:
            with self.subTest(name):
                self.assertOneLineFailure(self.compare("--runs", "1", *args), message)

    def test_a_hung_run_is_killed_at_the_timeout_with_what_it_started(self):
        good = self.steady("good", 100)
        pidfile = os.path.join(self.dir, "pid")
        hung = self.script("hung", f"sleep 300 & echo $! >{pidfile}; exec sleep 300")
        start = time.monotonic()
        done = self.compare("--runs", "1", "--timeout", "1", good, hung)
        self.assertLess(time.monotonic() - start, LIMIT / 2)
        self.assertOneLineFailure(done, hung + " did not finish within 1 s (see --timeout)")
        with open(pidfile) as f:
            self.assertTrue(gone(int(f.read())), "the hung run's child still runs")

    def test_the_timeout_defaults_from_the_minimum_time(self):
        # A run that takes 2 s passes at the default minimum time and fails
        # at a minimum time of -1 with --timeout 1, proving the option is the bound.
        slow = self.script("slow", f"sleep 2\ncat <<'EOF'\n{report(100)}EOF")
        good = self.steady("good", 100)
        self.assertEqual(self.compare("--runs", "1", "--min-time", "0", good, slow).returncode, 0)
        done = self.compare("--runs", "1", "--min-time", "0", "--timeout", "1", good, slow)
        self.assertOneLineFailure(done, "did not finish within 1 s")
        help_text = subprocess.run([COMPARE, "--help"], capture_output=True, text=True).stdout
        self.assertIn("60 + 40 x the minimum time", " ".join(help_text.split()))


class BadCommandLines(Folder):
    def test_each_bad_command_line_is_one_line_and_status_1(self):
        good = self.steady("good", 100)
        cases = [
            ("nothing", [], "the following arguments are required: EXE"),
            ("one executable", [good], "give at least two executables"),
            ("no rounds", ["--runs", "0", good, good], "--runs must be at least 1"),
            ("rounds not a number", ["--runs", "x", good, good], "invalid int value: 'x'"),
            ("minimum time nan", ["--min-time", "nan", good, good], "--min-time must be a finite number"),
            ("minimum time inf", ["--min-time", "inf", good, good], "--min-time must be a finite number"),
            ("timeout 0", ["--timeout", "0", good, good], "--timeout must be a positive number"),
            ("timeout negative", ["--timeout", "-1", good, good], "--timeout must be a positive number"),
            ("timeout nan", ["--timeout", "nan", good, good], "--timeout must be a positive number"),
            ("an unknown option", ["--fast", good, good], "unrecognized arguments: --fast"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                self.assertOneLineFailure(self.compare(*args), message)


def gone(pid):
    for _ in range(100):
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except FileNotFoundError:
            return True
        time.sleep(0.05)
    return False


def lu_row(out):
    return next(line for line in out.splitlines() if line.startswith("LU "))


class WhatItRuns(Folder):
    def test_a_bare_name_runs_from_path_and_the_path_is_printed(self):
        bin_dir = os.path.join(self.dir, "bin")
        os.mkdir(bin_dir)
        # The same name in the current folder and in PATH, with different rates.
        self.steady("bench", 100)
        in_path = self.steady(os.path.join("bin", "bench"), 200)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        done = self.compare("--runs", "1", "bench", "./bench", env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.splitlines()
        self.assertEqual(lines[1], f"  [1] {in_path} (named bench)")
        self.assertEqual(lines[2], f"  [2] {os.path.join(self.dir, 'bench')} (named ./bench)")
        self.assertRegex(lu_row(done.stdout), r"^LU +200\.00 \(200\.00-200\.00\)  1\.000  1\.000 +"
                                              r"100\.00 \(100\.00-100\.00\)  0\.500  0\.500$")

    def test_the_same_executable_twice_keeps_its_places_apart(self):
        # Runs in order: round 1 [1] then [2], round 2 [2] then [1].
        same = self.reporter("same", [100, 300, 200, 600])
        done = self.compare("--runs", "2", same, same)
        self.assertEqual(done.returncode, 0, done.stderr)
        # [1] ran 100 and 600, [2] ran 300 and 200: the rounds' ratios 3 and 1/3.
        self.assertEqual(lu_row(done.stdout),
                         "LU                   350.00 (100.00-600.00)  1.000  1.000"
                         "     250.00 (200.00-300.00)  0.714  1.667")

    def test_a_reader_that_left_or_a_full_disk_is_one_line(self):
        good = self.steady("good", 100)
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            done = self.compare("--runs", "1", good, good, stdout=write_end)
        finally:
            os.close(write_end)
        self.assertOneLineFailure(done, "cannot write to standard output: Broken pipe")
        with open("/dev/full", "w") as full:
            done = self.compare("--runs", "1", good, good, stdout=full)
        self.assertOneLineFailure(done, "cannot write to standard output: No space left on device")


class Records(Folder):
    def recorder(self, name, rate, warning=""):
        """A stand-in that lists --json in its help and writes a record of
        RATE (with WARNING among its warnings) to the file after --json,
        while its report says 1.00 everywhere."""
        kernels = ",".join(
            '{"name": "%s", "rate_mflops": %s}' % (k, rate)
            for k in ("FFT", "SOR", "MonteCarlo", "Sparse matmult", "LU"))
        record = ('{"schema": "veltrix2-record", "kernels": [%s], "composite_mflops": %s, '
                  '"warnings": [%s]}' % (kernels, rate, '"%s"' % warning if warning else ""))
        return self.script(name, f"""
if [ "$1" = --help ]; then echo '  --json FILE   write a record'; exit 0; fi
while [ $# -gt 0 ]; do
    if [ "$1" = --json ]; then printf '%s' {sh_quote(record)} >"$2"; fi
    shift
done
cat <<'EOF'
{report("1.00")}EOF""")

    def test_rates_and_warnings_come_from_the_records(self):
        a = self.recorder("a", "100.00", "veltrix2: warning: LU had the processor for 51 % of its time")
        b = self.recorder("b", "250.00")
        old = self.steady("old", "50.00")
        done = self.compare("--runs", "2", "--min-time", "0", a, b, old)
        self.assertEqual(done.returncode, 0, done.stderr)
        lu = [line for line in done.stdout.splitlines() if line.startswith("LU ")][0].split()
        # Medians 100 and 250 from the records (the reports say 1.00), and 50
        # from the report of a build that writes no record; ratios to the first.
        self.assertEqual([lu[1], lu[5], lu[9]], ["100.00", "250.00", "50.00"])
        self.assertEqual([lu[7], lu[11]], ["2.500", "0.500"])
        self.assertEqual(done.stderr.splitlines()[0], "veltrix2-compare: [1] in 2 of 2 runs: veltrix2: warning: "
                                                      "LU had the processor for 51 % of its time")
        # Then the verdicts: two rounds are too few for any.
        self.assertEqual(len(done.stderr.splitlines()), 1 + 1 + 12, done.stderr)
        self.assertTrue(all("unsure (2 pairs, at least 9 needed)" in line
                            for line in done.stderr.splitlines()[2:]), done.stderr)

    def test_a_record_without_the_report_is_one_line(self):
        broken = self.script("broken", """
if [ "$1" = --help ]; then echo '--json FILE'; exit 0; fi
while [ $# -gt 0 ]; do [ "$1" = --json ] && echo '{"schema": "other"}' >"$2"; shift; done""")
        good = self.recorder("good", "10.00")
        done = self.compare("--runs", "1", "--min-time", "0", good, broken)
        self.assertOneLineFailure(done, "")
        self.assertIn("wrote a record that is not a veltrix2 record", done.stderr)


RESULTS = os.path.join(os.path.dirname(COMPARE), "veltrix2-results")


class Stored(Folder):
    def stored(self, name, records):
        """A stand-in that lists --json in its help and, at its run n, writes
        RECORDS[n] to the file after --json and its report."""
        counter = os.path.join(self.dir, name + ".n")
        for i, r in enumerate(records):
            fixture.write(os.path.join(self.dir, f"{name}.{i}.json"), r)
        return self.script(name, f"""
if [ "$1" = --help ]; then echo '  --json FILE   write a record'; exit 0; fi
n=$(cat {counter} 2>/dev/null || echo 0); echo $((n + 1)) >{counter}
while [ $# -gt 0 ]; do
    if [ "$1" = --json ]; then cat {self.dir}/{name}.$n.json >"$2"; fi
    shift
done
cat <<'EOF'
{report("1.00")}EOF""")

    def builds(self, rounds, lu=1.0, load=None, seed=0):
        """Two stand-ins, base and new, run ROUNDS rounds: each round's
        machine has a speed of its own (0.6 to 1.4), new's LU runs at LU of
        base's rate, and new's records say the load average LOAD."""
        paths = []
        for side in (0, 1):
            records = []
            for i in range(rounds):
                speed = 0.6 + 0.8 * ((i * 7) % rounds) / max(rounds - 1, 1)
                means = {k: v * speed * (lu if side and k == "LU" else 1.0) for k, v in fixture.MEANS.items()}
                r = fixture.record(random.Random(seed * 1000 + 10 * i + side), means=means, spread=0.004,
                                   repetitions=1, when=2 * i + side)
                if side and load is not None:
                    r["conditions"]["load_average_start"] = [load, load, load]
                records.append(r)
            paths.append(self.stored(("base", "new")[side], records))
        return paths

    def test_tags_are_refused_before_anything_runs_unless_one_an_executable(self):
        base, new = self.builds(1)
        db = os.path.join(self.dir, "r.sqlite")
        cases = [
            ("one tag for two", ["--db", db, "--tag", "a", base, new], "give --tag once per executable: 1 tag for 2"),
            ("three tags for two", ["--db", db, "--tag", "a", "--tag", "b", "--tag", "c", base, new],
             "give --tag once per executable: 3 tags for 2"),
            ("tags without a database", ["--tag", "a", "--tag", "b", base, new], "give --db PATH"),
            ("an empty database name", ["--db", "", base, new], "--db needs the path of a database"),
            ("a percentage below 0", ["--fail-if-slower", "-1", base, new], "--fail-if-slower takes a percentage"),
            ("a percentage nan", ["--fail-if-slower", "nan", base, new], "--fail-if-slower takes a percentage"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                self.assertOneLineFailure(self.compare("--runs", "1", *args), message)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "base.n")), "a run was made")
                self.assertFalse(os.path.exists(db), "the database was made")
        old = self.steady("old", 100)
        done = self.compare("--runs", "1", "--db", db, base, old)
        self.assertOneLineFailure(done, f"--db stores records, and {old} writes none (its --help lists no --json)")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "base.n")), "a run was made")

    def test_every_run_is_stored_with_its_round_and_judged_in_pairs(self):
        base, new = self.builds(9, lu=0.9)
        db = os.path.join(self.dir, "r.sqlite")
        done = self.compare("--runs", "9", "--min-time", "0", "--db", db, "--tag", "base", "--tag", "new",
                            "--fail-if-slower", "5", base, new)
        self.assertEqual(done.returncode, 2, done.stderr)
        errors = done.stderr.splitlines()
        lu = next(line for line in errors if line.startswith("veltrix2-compare: [2] LU "))
        self.assertRegex(lu, r"^veltrix2-compare: \[2\] LU +slower +0\.(89|9\d)\d +0\.\d+-0\.9[0-4]\d p 0\.0039$")
        for kernel in ("FFT", "SOR", "MonteCarlo"):
            self.assertIn("no change", next(line for line in errors if f"[2] {kernel} " in line))
        self.assertRegex(errors[-2], r"^veltrix2-compare: slower by more than 5%: \[2\] LU \(10\.\d%, at least 9\.\d%\)$")
        self.assertEqual(errors[-1], f"veltrix2-compare: stored 18 runs in {db} as comparison 1")
        con = sqlite3.connect(db)
        con.row_factory = sqlite3.Row
        rows = con.execute("SELECT runs.id, tag, source, comparison, round, place, executable FROM runs "
                           "JOIN rounds ON rounds.run = runs.id ORDER BY runs.id").fetchall()
        self.assertEqual(len(rows), 18)
        for n, r in enumerate(rows):
            # Round i runs [1] then [2] when i is even, [2] then [1] when odd.
            i, place = divmod(n, 2)
            executable = (i + place) % 2
            self.assertEqual((r["comparison"], r["round"], r["place"], r["executable"]), (1, i, place, executable))
            self.assertEqual((r["tag"], r["source"]), (("base", "new")[executable], (base, new)[executable]))
        records = [json.loads(r["record"]) for r in con.execute("SELECT record FROM runs ORDER BY id")]
        con.close()
        with open(os.path.join(self.dir, "new.0.json")) as f:
            self.assertEqual(records[1], json.load(f))
        results = subprocess.run([RESULTS, "--db", db, "compare", "tag:base", "tag:new", "--fail-if-slower", "5"],
                                 capture_output=True, text=True, timeout=LIMIT)
        self.assertEqual(results.returncode, 2, results.stderr)
        self.assertIn("a paired test over 9 rounds", results.stderr)
        self.assertRegex(lu_row(results.stdout), r"^LU +9 +\S+ +9 +\S+ +0\.(89|9\d)\d .* slower$")

    def test_a_build_against_itself_on_a_changing_machine_is_no_change(self):
        base, new = self.builds(9)
        done = self.compare("--runs", "9", "--min-time", "0", "--fail-if-slower", "5", base, new)
        self.assertEqual(done.returncode, 0, done.stderr)
        verdicts = [line for line in done.stderr.splitlines() if line.startswith("veltrix2-compare: [2] ")]
        self.assertEqual(len(verdicts), 6)
        self.assertTrue(all(" no change " in line for line in verdicts), done.stderr)

    def test_other_conditions_make_it_unsure(self):
        base, new = self.builds(9, lu=0.8, load=9.0)
        done = self.compare("--runs", "9", "--min-time", "0", "--fail-if-slower", "5", base, new)
        self.assertEqual(done.returncode, 0, done.stderr)
        errors = done.stderr.splitlines()
        self.assertIn("veltrix2-compare: warning: [2] and [1]: the conditions differ: load: median load "
                      "average A 0.10, B 9.00", errors)
        self.assertEqual(errors[-1], "veltrix2-compare: unsure whether a kernel is slower by more than 5%: "
                                     "the conditions of [2] and [1] differ (see the warnings)")

    def test_a_kernel_slower_by_less_than_the_limit_passes(self):
        base, new = self.builds(9, lu=0.97)
        done = self.compare("--runs", "9", "--min-time", "0", "--fail-if-slower", "5", base, new)
        self.assertEqual(done.returncode, 0, done.stderr)
        lu = next(line for line in done.stderr.splitlines() if line.startswith("veltrix2-compare: [2] LU "))
        self.assertIn(" slower ", lu)
        # The verdicts are the last lines: nothing said of a limit passed.
        self.assertTrue(done.stderr.splitlines()[-1].startswith("veltrix2-compare: [2] Composite Score "))

    def test_too_few_rounds_are_unsure(self):
        base, new = self.builds(5, lu=0.5)
        done = self.compare("--runs", "5", "--min-time", "0", "--fail-if-slower", "5", base, new)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr.splitlines()[-1], "veltrix2-compare: unsure whether a kernel is slower by "
                                                       "more than 5%: 5 pairs, at least 8 needed")


def pids_in(path):
    try:
        with open(path) as f:
            return [int(word) for word in f.read().split()]
    except FileNotFoundError:
        return []


class Signals(Folder):
    def leaving(self, name, pidfile, then):
        """A stand-in that starts four processes that outlive it unless they
        are killed: one in a session of its own (setsid) with a child of its
        own, one whose parent ends at once (so it is nobody's child), one in
        its own process group and still its shell's child, each writing its
        process id to PIDFILE (four lines, written whole when all are up);
        then it runs THEN."""
        return self.script(name, f"""
[ "$1" = --help ] && exit 0
setsid sh -c 'sh -c "echo \\$\\$ >>{pidfile}.partial; exec sleep 303" & echo $$ >>{pidfile}.partial; exec sleep 300' \\
    </dev/null >/dev/null 2>&1 &
sh -c 'sh -c "echo \\$\\$ >>{pidfile}.partial; exec sleep 301" </dev/null >/dev/null 2>&1 &'
{sys.executable} -c 'import os, sys; os.setpgid(0, 0); os.execvp("sh", sys.argv[1:])' sh -c 'echo $$ >>{pidfile}.partial; exec sleep 302' </dev/null >/dev/null 2>&1 &
while [ "$(cat {pidfile}.partial 2>/dev/null | wc -l)" -lt 4 ]; do sleep 0.01; done
mv {pidfile}.partial {pidfile}
{then}""")

    def test_what_a_run_leaves_is_ended_with_it(self):
        good = self.steady("good", 100)
        pidfile = os.path.join(self.dir, "pids")
        leaky = self.leaving("leaky", pidfile, f"cat <<'EOF'\n{report(100)}EOF")
        done = self.compare("--runs", "1", good, leaky)
        self.assertEqual(done.returncode, 0, done.stderr)
        pids = pids_in(pidfile)
        self.assertEqual(len(pids), 4)
        for pid in pids:
            self.assertTrue(gone(pid), f"process {pid} that the run left still runs")

    def test_a_signal_stops_it_the_run_and_all_the_run_started(self):
        good = self.steady("good", 100)
        signals = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGALRM)
        for signum in signals:
            with self.subTest(signal.Signals(signum).name):
                pidfile = os.path.join(self.dir, "pids")
                for path in (pidfile, pidfile + ".partial"):
                    if os.path.exists(path):
                        os.unlink(path)
                tmp = tempfile.mkdtemp(dir=self.dir)
                hung = self.leaving("hung", pidfile, f"echo $$ >>{pidfile}; exec sleep 300")
                child = subprocess.Popen([COMPARE, "--runs", "1", good, hung], stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, text=True, env=dict(os.environ, TMPDIR=tmp),
                                         cwd=self.dir)
                deadline = time.monotonic() + LIMIT
                while len(pids_in(pidfile)) < 5 and time.monotonic() < deadline:
                    time.sleep(0.02)
                child.send_signal(signum)
                out, err = child.communicate(timeout=LIMIT)
                self.assertEqual(child.returncode, -signum, err)
                self.assertEqual(out, "")
                self.assertEqual(err, f"veltrix2-compare: stopped by {signal.Signals(signum).name}\n")
                pids = pids_in(pidfile)
                self.assertEqual(len(pids), 5)
                for pid in pids:
                    self.assertTrue(gone(pid), f"process {pid} still runs")
                self.assertEqual(os.listdir(tmp), [], "the temporary folder is left")
                self.assertEqual([f for f in os.listdir(self.dir) if f.startswith("core")], [])


if __name__ == "__main__":
    unittest.main()

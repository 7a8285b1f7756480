#!/usr/bin/python3
"""veltrix2-results and veltrix2-plot, installed by cmake --install into a
fresh prefix, against hostile input: records, databases, files, words,
streams and signals. Every case gives one line and a status, never a
traceback; good files of a command are stored beside refused ones; every
output is written whole or the old one is left.

    hostile_test.py BUILD_DIR
"""
import html.parser
import json
import os
import random
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import record_fixture as fixture  # noqa: E402

PROGRAM = b""
PLOT = b""
PREFIX = ""
BUILD = ""
MIB = 1024 * 1024

# Text from records that a terminal, a spreadsheet, matplotlib or a browser
# would act on.
HOSTILE = [
    "\x1b]0;owned\x07\x1b[31mred",            # sets the title and a colour
    "two\nlines\rback",                          # splits a row
    "\u202eright to left",                       # turns the line around
    "\x9b31mC1",                                 # a C1 control sequence introducer
    "=HYPERLINK(\"http://example.org\",\"x\")",  # a formula
    "+1+2", "-3", "@SUM(1)",
    "$\\frac{$", "$x^$",                         # mathtext that fails to parse
    "_hidden",                                   # a legend hides labels starting with _
    "<script>alert(1)</script>",
    "\"><img src=x onerror=alert(1)>",
    "' onmouseover='alert(1)",
    "</td></tr></table><b>bold</b>",
    "<!-- --> ]]> &amp; &lt;",
    "<svg onload=alert(1)>",
    "lab node 7",                                # spaces
]


def setUpModule():
    global PROGRAM, PLOT, PREFIX
    PREFIX = tempfile.mkdtemp(prefix="veltrix2-hostile-prefix-")
    subprocess.run(["cmake", "--install", BUILD, "--prefix", PREFIX], check=True, capture_output=True)
    PROGRAM = os.fsencode(os.path.join(PREFIX, "bin", "veltrix2-results"))
    PLOT = os.fsencode(os.path.join(PREFIX, "bin", "veltrix2-plot"))


def tearDownModule():
    shutil.rmtree(PREFIX, ignore_errors=True)


def words(args):
    return [a if isinstance(a, bytes) else os.fsencode(a) for a in args]


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="veltrix2-hostile-test-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.db = os.path.join(self.dir, "results.sqlite")
        self.rng = random.Random(38)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_tool(self, *args, db=None, program=None, **kw):
        """The tool's run: status, stdout and stderr as text (undecodable
        bytes replaced), and never a traceback."""
        command = [program or PROGRAM] + (words(["--db", db if db is not None else self.db]) if program is None
                                          else []) + words(args)
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.PIPE)
        done = subprocess.run(command, timeout=300, **kw)
        out = done.stdout.decode("utf-8", "replace") if done.stdout is not None else ""
        err = done.stderr.decode("utf-8", "replace") if done.stderr is not None else ""
        self.assertNotIn("Traceback", err)
        self.assertNotIn("internal error", err)
        return done.returncode, out, err

    def assertOneLine(self, result, message, status=1):
        code, out, err = result
        self.assertEqual(code, status, err)
        self.assertEqual(out, "")
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertTrue(err.startswith(("veltrix2-results: ", "veltrix2-plot: ")), err)
        self.assertIn(message, err)

    def record(self, **kw):
        return fixture.record(self.rng, **kw)

    def write(self, name, record):
        return fixture.write(self.path(name), record)

    def stored(self, records, tag=None):
        paths = [self.write(f"stored{i}.json", r) for i, r in enumerate(records)]
        code, out, err = self.run_tool("add", *(["--tag", tag] if tag else []), *paths)
        self.assertEqual(code, 0, err)
        return paths

    def hosts(self):
        with sqlite3.connect(self.db) as con:
            return sorted(r[0] for r in con.execute("SELECT host FROM runs"))


class HostileRecords(Case):
    def test_each_bad_file_is_refused_alone_and_the_good_ones_stored(self):
        def changed(change, **kw):
            r = self.record(**kw)
            change(r)
            return json.dumps(r).encode()

        def text_of(change):
            r = self.record()
            return change(json.dumps(r)).encode()

        def setter(*keys_value):
            *keys, value = keys_value

            def change(r):
                for k in keys[:-1]:
                    r = r[k]
                r[keys[-1]] = value
            return change

        fifo = self.path("fifo.json")
        os.mkfifo(fifo)
        os.mkdir(self.path("folder.json"))
        huge = self.path("huge.json")
        with open(huge, "wb") as f:
            f.truncate(64 * MIB + 1)
        bad = [  # name, content (None: made above), what the refusal says
            ("surrogate.json", text_of(lambda t: t.replace('"node01"', '"\\ud800node"')), "lone surrogate"),
            ("low-surrogate.json", text_of(lambda t: t.replace('"node01"', '"\\udfffx"')), "lone surrogate"),
            ("int64.json", changed(setter("kernels", 0, "samples", 0, "cycles", 1 << 63)), "integer out of range"),
            ("int-huge.json", changed(setter("machine", "memory_bytes", 10 ** 30)), "integer out of range"),
            ("int-low.json", changed(setter("machine", "cpu_family", -(1 << 63) - 1)), "integer out of range"),
            ("rate-1e999.json", text_of(lambda t: t.replace('"rate_mflops": ', '"rate_mflops": 1e999, "x": ', 1)),
             "number out of range: 1e999"),
            ("rate-minus-1e999.json", text_of(lambda t: t.replace('"min_time": 0.1', '"min_time": -1e999')),
             "number out of range"),
            ("infinity.json", text_of(lambda t: t.replace('"min_time": 0.1', '"min_time": Infinity')),
             "Infinity is not a JSON number"),
            ("nan.json", text_of(lambda t: t.replace('"min_time": 0.1', '"min_time": NaN')),
             "NaN is not a JSON number"),
            ("no-date.json", changed(setter("start", "2026-99-99T99:99:99Z")), "start: \"2026-99-99T99:99:99Z\" is no"),
            ("feb-30.json", changed(setter("end", "2026-02-30T08:00:00Z")), "end: \"2026-02-30T08:00:00Z\" is no"),
            ("newline.json", changed(setter("start", "2026-12-01T08:00:00Z\n")), "start: \"2026-12-01T08:00:00Z\\n\""),
            ("latin1.json", '{"schema": "\xe9"}'.encode("latin-1"), "not UTF-8"),
            ("deep.json", b"[" * 100000 + b"]" * 100000, "nested too deeply"),
            ("huge.json", None, "larger than 64 MiB"),
            ("folder.json", None, "Is a directory"),
            ("fifo.json", None, "a pipe that no program writes to"),
            ("missing.json", None, "No such file or directory"),
        ]
        good = [self.record(when=i, host=f"good{i}") for i in range(3)]
        # The largest integers SQLite holds are stored.
        good[1]["kernels"][0]["samples"][0]["cycles"] = (1 << 63) - 1
        good[2]["machine"]["cpu_family"] = -(1 << 63)
        paths = [self.write("good0.json", good[0])]
        for name, content, _ in bad:
            if content is not None:
                with open(self.path(name), "wb") as f:
                    f.write(content)
            paths.append(self.path(name))
        paths += [self.write("good1.json", good[1]), "/dev/zero", self.write("good2.json", good[2])]
        started = time.monotonic()
        code, out, err = self.run_tool("add", *paths)
        self.assertLess(time.monotonic() - started, 120, "add waited on a file")
        self.assertEqual(code, 1, err)
        self.assertEqual(out.splitlines(), [f"{self.path(f'good{i}.json')}: stored as run {i + 1}" for i in range(3)])
        lines = err.splitlines()
        expected = [(name, message) for name, _, message in bad] + [("/dev/zero", "larger than 64 MiB")]
        self.assertEqual(len(lines), len(expected), err)
        for line, (name, message) in zip(lines, expected):
            with self.subTest(name):
                path = name if name.startswith("/") else self.path(name)
                self.assertTrue(line.startswith(f"veltrix2-results: refused {path}: "), line)
                self.assertIn(message, line)
        self.assertEqual(self.hosts(), ["good0", "good1", "good2"])
        code, out, err = self.run_tool("show", "2")
        self.assertEqual(code, 0, err)
        self.assertEqual(json.loads(out)["kernels"][0]["samples"][0]["cycles"], (1 << 63) - 1)

    @staticmethod
    def holds(pid: int, path: str) -> bool:
        """Whether process PID has PATH open."""
        folder = f"/proc/{pid}/fd"
        try:
            names = os.listdir(folder)
        except OSError:
            return False
        for name in names:
            try:
                if os.readlink(os.path.join(folder, name)) == os.path.realpath(path):
                    return True
            except OSError:
                pass
        return False

    def test_a_pipe_with_a_writer_is_read_until_it_closes(self):
        fifo = self.path("pipe.json")
        os.mkfifo(fifo)
        # Read and write ends held by the test: the tool's open does not wait.
        end = os.open(fifo, os.O_RDWR)
        os.write(end, json.dumps(self.record(host="piped")).encode())
        adder = subprocess.Popen([PROGRAM, b"--db", os.fsencode(self.db), b"add", os.fsencode(fifo)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # The test's end closes once the tool holds the pipe open, however
        # long the tool takes to start.
        deadline = time.monotonic() + 120
        while not self.holds(adder.pid, fifo) and adder.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        os.close(end)
        out, err = adder.communicate(timeout=120)
        self.assertEqual((adder.returncode, err), (0, b""))
        self.assertEqual(out, os.fsencode(fifo) + b": stored as run 1\n")
        self.assertEqual(self.hosts(), ["piped"])

    def test_names_of_files_and_databases_that_are_not_utf8_or_hold_controls(self):
        folder = os.fsencode(self.dir)
        names = [folder + b"/rec\xff.json", folder + b"/a\nb\x1b[2J.json"]
        for i, name in enumerate(names):
            with open(name, "w") as f:
                json.dump(self.record(when=i, host=f"n{i}"), f)
        db = folder + b"/db\xfe.sqlite"
        code, out, err = self.run_tool("add", *names, db=db)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out.splitlines(), [f"{self.dir}/rec\ufffd.json: stored as run 1",
                                            f"{self.dir}/a?b?[2J.json: stored as run 2"])
        code, out, err = self.run_tool("list", db=db)
        self.assertEqual((code, len(out.splitlines())), (0, 3), err)
        with sqlite3.connect(db) as con:
            self.assertEqual([r[0] for r in con.execute("SELECT source FROM runs ORDER BY id")],
                             [f"{self.dir}/rec\ufffd.json", f"{self.dir}/a\nb\x1b[2J.json"])
        self.assertOneLine(self.run_tool("list", db=folder + b"/none\xff.sqlite"),
                           f"no results database at {self.dir}/none\ufffd.sqlite")

    def test_words_that_are_not_utf8_are_refused_in_one_line(self):
        self.stored([self.record()])
        cases = [
            ("tag", ["add", "--tag", b"t\xff", self.path("stored0.json")]),
            ("selection", ["list", b"host:\xffx"]),
            ("show", ["show", b"1\xff"]),
            ("compare", ["compare", b"tag:\xff", "1"]),
            ("fleet", ["fleet", b"tag:\xff"]),
            ("html", ["html", "-o", self.path("p.html"), "--baseline", b"\xff", "--candidate", "1"]),
        ]
        for name, args in cases:
            with self.subTest(name):
                self.assertOneLine(self.run_tool(*args), "is not UTF-8 text")
        self.assertFalse(os.path.exists(self.path("p.html")))


class HostileDatabases(Case):
    def commands(self):
        """Every command on a stored database, with what it reads."""
        page, chart, csv = self.path("page.html"), self.path("chart"), self.path("out.csv")
        return [
            ("list", ["list"]), ("show", ["show", "1"]), ("compare", ["compare", "1", "2"]),
            ("fleet", ["fleet"]), ("html", ["html", "-o", page]), ("chart", ["chart", "-o", chart]),
            ("export csv", ["export", "--csv", "-o", csv]), ("export json", ["export", "--json"]),
            ("add", ["add", self.write("late.json", self.record(when=99))]), ("remove", ["remove", "1"]),
        ]

    def test_a_corrupted_page_is_one_line_for_every_command(self):
        self.stored([self.record(when=i, host=f"h{i % 3}") for i in range(40)])
        with sqlite3.connect(self.db) as con:
            pages = con.execute("PRAGMA page_count").fetchone()[0]
            size = con.execute("PRAGMA page_size").fetchone()[0]
        self.assertGreater(pages, 4)
        rng = random.Random(5)
        for page in sorted({1, 2, pages // 2, pages - 1}):
            with self.subTest(page=page):
                db = self.path(f"corrupt{page}.sqlite")
                shutil.copy(self.db, db)
                with open(db, "r+b") as f:
                    f.seek(page * size)
                    f.write(bytes(rng.randrange(256) for _ in range(size)))
                for name, args in self.commands():
                    code, out, err = self.run_tool(*args, db=db)
                    # A command that reads nothing of the page may succeed;
                    # every other is one line naming the database.
                    if code != 0:
                        self.assertEqual(code, 1, (name, err))
                        self.assertEqual(len(err.splitlines()), 1, (name, err))
                        self.assertIn("database", err, name)

    def test_every_page_of_random_bytes_gives_one_line(self):
        db = self.path("random.sqlite")
        with open(db, "wb") as f:
            f.write(random.Random(7).randbytes(4096 * 4))
        for name, args in self.commands():
            with self.subTest(name):
                self.assertOneLine(self.run_tool(*args, db=db), f"cannot use the database {db}: file is not a database")

    def read_only(self, script):
        """Runs the shell SCRIPT with the test's folder read-only: a
        read-only bind mount in a namespace of its own where the test may
        make one, else permissions (a tool not run by root obeys them)."""
        if os.geteuid() == 0:
            probe = subprocess.run(["unshare", "-rm", "true"], capture_output=True)
            if probe.returncode != 0:
                self.skipTest("root may not make a read-only mount here")
            command = ["unshare", "-rm", "sh", "-c",
                       'mount --bind "$0" "$0" && mount -o remount,ro,bind "$0" "$0" && exec sh -c "$1"',
                       self.dir, script]
        else:
            for name in os.listdir(self.dir):
                os.chmod(self.path(name), 0o444)
            os.chmod(self.dir, 0o555)
            self.addCleanup(os.chmod, self.dir, 0o755)
            command = ["sh", "-c", script]
        done = subprocess.run(command, capture_output=True, text=True, timeout=300)
        self.assertNotIn("Traceback", done.stdout + done.stderr)
        return done

    def test_a_database_that_cannot_be_written_can_be_read(self):
        self.stored([self.record(when=i, host=f"h{i % 2}") for i in range(6)], tag="base")
        out = tempfile.mkdtemp(prefix="veltrix2-hostile-out-")
        self.addCleanup(shutil.rmtree, out, ignore_errors=True)
        program = os.fsdecode(PROGRAM)
        # Without the write-ahead log's files beside it, as after a clean close.
        for leftover in ("-wal", "-shm"):
            self.assertFalse(os.path.exists(self.db + leftover))
        checks = [
            ("list", "list", 0), ("show", "show 3", 0), ("compare", "compare 1-3 4-6", 0), ("fleet", "fleet", 0),
            ("export", "export --json", 0), ("html", f"html -o {out}/page.html", 0),
            ("chart", f"chart -o {out}/chart", 0),
            ("add", f"add {self.dir}/stored0.json", 1), ("remove", "remove 1", 1),
        ]
        script = "; ".join(f'"{program}" --db "{self.db}" {args} >/dev/null 2>"{out}/{name}.err"; '
                           f'echo "{name} $?"' for name, args, _ in checks)
        done = self.read_only(script)
        statuses = dict(line.split() for line in done.stdout.splitlines())
        for name, _, status in checks:
            with self.subTest(name):
                with open(os.path.join(out, f"{name}.err")) as f:
                    err = f.read()
                self.assertEqual(int(statuses[name]), status, err)
                self.assertNotIn("Traceback", err)
                self.assertEqual(len(err.splitlines()), status, err)
        self.assertEqual(len(self.hosts()), 6)

    def test_an_empty_file_is_no_database(self):
        with open(self.db, "wb"):
            pass
        for name, args in self.commands():
            if name == "add":
                continue
            with self.subTest(name):
                self.assertOneLine(self.run_tool(*args), f"the database {self.db} is an empty file")
                self.assertEqual(os.path.getsize(self.db), 0)
        # add makes a database where there is none, an empty file included.
        code, out, err = self.run_tool("add", self.write("first.json", self.record()))
        self.assertEqual((code, out, err), (0, f"{self.path('first.json')}: stored as run 1\n", ""))

    def test_runs_stored_before_add_refused_them_are_shown_or_one_line(self):
        self.stored([self.record(when=i, host=f"h{i}") for i in range(3)])
        with sqlite3.connect(self.db) as con:
            con.execute("UPDATE runs SET start = '2026-99-99T99:99:99Z' WHERE id = 2")
            record = json.loads(con.execute("SELECT record FROM runs WHERE id = 3").fetchone()[0])
            record["min_time"] = float("inf")
            con.execute("UPDATE runs SET record = ? WHERE id = 3", (json.dumps(record),))
        for args in (["show", "3"], ["export", "--json"]):
            with self.subTest(args[0]):
                self.assertOneLine(self.run_tool(*args), "holds a number that is not finite")
        for args in (["list"], ["chart", "-o", self.path("c")], ["export", "--csv"], ["show", "2"]):
            with self.subTest(args[0]):
                code, out, err = self.run_tool(*args)
                self.assertEqual((code, err), (0, ""))
        # The page reads the records with SQLite's JSON, which has no Infinity.
        code, out, err = self.run_tool("html", "-o", self.path("p.html"))
        self.assertEqual(len(err.splitlines()), code, err)
        self.assertOneLine(self.run_tool("chart", "2", "-o", self.path("c")), "no run chosen starts at a time")

    def test_words_out_of_range_are_one_line(self):
        self.stored([self.record()])
        page = self.path("page.html")
        cases = [
            ("empty --db", ["--db", "", "list"], "--db takes the path of a database"),
            ("id past 2^63", ["show", "99999999999999999999"], "no run 99999999999999999999 in"),
            ("id 2^63", ["show", str(1 << 63)], f"no run {1 << 63} in"),
            ("largest id", ["show", str((1 << 63) - 1)], f"no run {(1 << 63) - 1} in"),
            ("negative id", ["show", "-1"], "bad run id '-1'"),
            ("negative rows", ["html", "-o", page, "--rows", "-1"], "--rows takes a number of runs, 0 or more"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                command = args if args[0] == "--db" else ["--db", self.db] + args
                self.assertOneLine(self.run_tool(*command[2:], db=command[1]), message)
        self.assertFalse(os.path.exists(page))
        code, out, err = self.run_tool("html", "-o", page, "--rows", "0")
        self.assertEqual((code, err), (0, ""))


class Streams(Case):
    def test_a_closed_standard_output_is_one_line_and_nothing_done(self):
        self.stored([self.record()])
        late = self.write("late.json", self.record(when=5))
        for args in (["list"], ["add", late], ["remove", "1"], ["export", "--csv"]):
            with self.subTest(args[0]):
                code, out, err = self.run_tool(*args, stdout=subprocess.DEVNULL, preexec_fn=lambda: os.close(1))
                self.assertEqual(code, 1, err)
                self.assertEqual(err, "veltrix2-results: standard output is closed: the answer would be lost "
                                      "(give it a file or /dev/null)\n")
        self.assertEqual(len(self.hosts()), 1)
        with sqlite3.connect(self.db) as con:
            self.assertEqual(con.execute("PRAGMA integrity_check").fetchone()[0], "ok")

    def test_a_closed_standard_error_writes_into_no_file(self):
        self.stored([self.record()])
        with open(self.db, "rb") as f:
            before = f.read()
        code, _, _ = self.run_tool("list", "colour:red", stderr=subprocess.DEVNULL, preexec_fn=lambda: os.close(2))
        self.assertEqual(code, 1)
        with open(self.db, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_a_full_standard_output_is_one_line(self):
        self.stored([self.record()])
        for args in (["list"], ["show", "1"], ["fleet"], ["export", "--csv"], ["compare", "1", "1"]):
            with self.subTest(args[0]):
                with open("/dev/full", "wb") as full:
                    code, out, err = self.run_tool(*args, stdout=full)
                self.assertEqual((code, err), (1, "veltrix2-results: cannot write the output: "
                                                  "No space left on device\n"))

    def test_an_early_ctrl_c_ends_by_the_signal_without_a_traceback(self):
        self.stored([self.record(when=i) for i in range(3)])
        late = self.write("late.json", self.record(when=9))
        for i in range(26):
            delay = (i % 13) * 0.004
            args = ["list"] if i < 13 else ["add", late]
            child = subprocess.Popen([PROGRAM, b"--db", os.fsencode(self.db), *words(args)],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            time.sleep(delay)
            child.send_signal(signal.SIGINT)
            out, err = child.communicate(timeout=120)
            with self.subTest(delay=delay, command=args[0]):
                self.assertIn(child.returncode, (0, -signal.SIGINT), err)
                if child.returncode:
                    self.assertIn(err, (b"", b"veltrix2-results: stopped by SIGINT\n"))
        with sqlite3.connect(self.db) as con:
            self.assertEqual(con.execute("PRAGMA integrity_check").fetchone()[0], "ok")
            self.assertLessEqual(con.execute("SELECT count(*) FROM runs").fetchone()[0], 4)


class WholeOutputs(Case):
    def sweep(self):
        path = self.path("sweep.json")
        benchmarks = [{"name": f"{k}/{n}", "run_name": f"{k}/{n}", "run_type": "iteration",
                       "Mflops": 100.0 + n, "bytes": 16 * n} for k in ("FFT", "SOR", "LU") for n in (64, 256, 1024)]
        with open(path, "w") as f:
            json.dump({"context": {"num_cpus": 4}, "benchmarks": benchmarks}, f)
        return path

    def store_long_runs(self):
        # Long names make every output larger than the room left for it.
        self.stored([self.record(when=i, host=f"h{i % 2}" + "x" * 10000) for i in range(8)])

    def outputs(self, folder):
        """Each writer of a file, and the files it writes in FOLDER."""
        program, plot = os.fsdecode(PROGRAM), os.fsdecode(PLOT)
        return [
            ("export", [program, "--db", self.db, "export", "--csv", "-o", f"{folder}/out.csv"], ["out.csv"]),
            ("export json", [program, "--db", self.db, "export", "--json", "-o", f"{folder}/out.json"],
             ["out.json"]),
            ("html", [program, "--db", self.db, "html", "-o", f"{folder}/page.html"], ["page.html"]),
            ("chart", [program, "--db", self.db, "chart", "-o", f"{folder}/chart"], ["chart.png", "chart.svg"]),
            ("plot", [plot, self.sweep(), "-o", f"{folder}/sweep"], ["sweep.png", "sweep.svg"]),
        ]

    def test_a_full_disk_leaves_every_earlier_output_whole(self):
        probe = subprocess.run(["unshare", "-rm", "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no mount namespace for a small tmpfs here")
        self.store_long_runs()
        full = self.path("full")
        os.mkdir(full)
        for name, command, files in self.outputs(full):
            with self.subTest(name):
                # In a tmpfs of its own: the old files, then a filler up to
                # the last 8 KiB, then the tool.
                script = ("set -e; mount -t tmpfs -o size=1m tmpfs \"$0\"; cd \"$0\"; "
                          + "".join(f"printf 'old {f}\\n' > {f}; " for f in files)
                          + "head -c 8192 /dev/zero > room; head -c 2000000 /dev/zero > filler || true; rm room; "
                          + "set +e; \"$@\" >/dev/null 2>err; echo \"status $?\"; cat err; "
                          + "for f in " + " ".join(files) + "; do echo \"$f: $(cat $f)\"; done; ls -A")
                done = subprocess.run(["unshare", "-rm", "sh", "-c", script, full, *command],
                                      capture_output=True, text=True, timeout=300)
                lines = done.stdout.splitlines()
                self.assertEqual(lines[0], "status 1", done.stdout + done.stderr)
                self.assertIn("No space left on device", lines[1])
                self.assertNotIn("Traceback", done.stdout)
                self.assertEqual(lines[2:2 + len(files)], [f"{f}: old {f}" for f in files])
                self.assertEqual(sorted(lines[2 + len(files):]), sorted(files + ["err", "filler"]))

    def test_a_file_limit_midway_leaves_the_old_file_and_no_temporary(self):
        self.store_long_runs()
        import resource

        # Past the 32 KiB of the database's shared-memory index, short of
        # every output.
        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (32768, 32768))

        for name, command, files in self.outputs(self.dir):
            with self.subTest(name):
                done = subprocess.run(command, capture_output=True, text=True, timeout=300)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                old = {}
                for f in files:
                    os.chmod(self.path(f), 0o640)
                    with open(self.path(f), "rb") as out:
                        old[f] = out.read()
                    self.assertGreater(len(old[f]), 32768, f)
                before = sorted(os.listdir(self.dir))
                done = subprocess.run(command, capture_output=True, text=True, preexec_fn=limited, timeout=300)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertIn("File too large", done.stderr)
                for f in files:
                    with open(self.path(f), "rb") as out:
                        self.assertEqual(out.read(), old[f], f)
                self.assertEqual(sorted(os.listdir(self.dir)), before)
                # Without the limit the files are replaced, keeping their permissions.
                for f in files:
                    os.unlink(self.path(f))
                    with open(self.path(f), "w") as out:
                        out.write("old")
                    os.chmod(self.path(f), 0o604)
                done = subprocess.run(command, capture_output=True, text=True, timeout=300)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                for f in files:
                    self.assertEqual(os.path.getsize(self.path(f)), len(old[f]), f)
                    self.assertEqual(os.stat(self.path(f)).st_mode & 0o777, 0o604)
                self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_a_link_is_written_through_and_a_device_in_place(self):
        self.stored([self.record()])
        real = self.path("real.csv")
        with open(real, "w") as f:
            f.write("old\n")
        os.symlink("real.csv", self.path("link.csv"))
        code, out, err = self.run_tool("export", "--csv", "-o", self.path("link.csv"))
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(os.path.islink(self.path("link.csv")))
        with open(real) as f:
            self.assertTrue(f.read().startswith("id,start,host"))
        code, out, err = self.run_tool("export", "--csv", "-o", "/dev/null")
        self.assertEqual((code, err), (0, ""))
        self.assertOneLine(self.run_tool("export", "--csv", "-o", "/dev/full"),
                           "cannot write /dev/full: No space left on device")


class SafeText(Case):
    def test_list_and_fleet_show_hostile_text_neutralised_and_capped(self):
        records = [self.record(when=i, host=h, cpu_model=h) for i, h in enumerate(HOSTILE)]
        records.append(self.record(when=50, host="x" * 10 * MIB, cpu_model="y" * 100000))
        self.stored(records, tag="\x1b[5mblink")
        code, out, err = self.run_tool("compare", str(len(records)), str(len(records)))
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(all(len(line) < 500 for line in out.splitlines()), out[:1000])
        for command in (["list"], ["fleet"], ["list", "1-3"]):
            with self.subTest(command[0]):
                code, out, err = self.run_tool(*command)
                self.assertEqual((code, err), (0, ""))
                lines = out.split("\n")[:-1]
                expected = {"list": len(records) + 1, "fleet": len(records) + 2, "1-3": 4}[command[-1]]
                self.assertEqual(len(lines), expected, out[:2000])
                for line in lines:
                    self.assertFalse(any(ord(c) < 32 or 127 <= ord(c) < 160 or 0x202a <= ord(c) <= 0x202e
                                         for c in line), repr(line))
                    self.assertLess(len(line), 400)
                if command == ["list"]:
                    self.assertIn("x" * 37 + "...", out)
                    self.assertIn("?]0;owned??[31mred", out)
                    self.assertIn("two?lines?back", out)

    def test_csv_cells_a_spreadsheet_would_run_are_prefixed(self):
        self.stored([self.record(when=i, host=h) for i, h in enumerate(HOSTILE[4:8])], tag="=cmd|' /C calc'!A0")
        code, out, err = self.run_tool("export", "--csv")
        self.assertEqual((code, err), (0, ""))
        import csv
        import io
        rows = list(csv.DictReader(io.StringIO(out)))
        self.assertEqual([r["host"] for r in rows], ["'" + h for h in HOSTILE[4:8]])
        self.assertEqual({r["tag"] for r in rows}, {"'=cmd|' /C calc'!A0"})
        # Numbers are numbers, a negative one included.
        self.assertTrue(all(float(r["FFT"]) > 0 for r in rows))

    def test_show_and_export_print_json_a_terminal_leaves_alone(self):
        self.stored([self.record(host="\x9b2J\u202e\x7f\x1b[0m")])
        for args in (["show", "1"], ["export", "--json"]):
            code, out, err = self.run_tool(*args)
            self.assertEqual((code, err), (0, ""))
            self.assertFalse(any(ord(c) < 32 and c != "\n" or 127 <= ord(c) < 160 or c == "\u202e" for c in out))
            text = json.loads(out)
            host = (text if args[0] == "show" else text[0]["record"])["machine"]["host"]
            self.assertEqual(host, "\x9b2J\u202e\x7f\x1b[0m")

    def test_hosts_and_tags_with_spaces_are_selectable(self):
        self.stored([self.record(when=0, host="lab node 7")], tag="release 2")
        self.stored([self.record(when=1, host="lab")], tag="release")
        cases = [
            (['host:"lab node 7"'], ["1"]), (["host:lab"], ["2"]), (['tag:"release 2"'], ["1"]),
            (['tag:"release 2" host:lab'], []), (['tag:"release 2"', 'host:"lab node 7"'], ["1"]),
            (['host:"lab node 7" host:lab'], ["1", "2"]),
        ]
        for selection, ids in cases:
            with self.subTest(selection):
                code, out, err = self.run_tool("list", *selection)
                if ids:
                    self.assertEqual((code, err), (0, ""))
                    self.assertEqual([line.split()[0] for line in out.splitlines()[1:]], ids)
                else:
                    self.assertOneLine((code, out, err), "no run matches")
        self.assertOneLine(self.run_tool("list", 'host:"lab'), "bad selection")

    def test_hostile_labels_are_drawn_as_text_in_charts_and_the_page(self):
        records = [self.record(when=i, host=h, cpu_model=h) for i, h in enumerate(HOSTILE)]
        self.stored(records[: len(records) // 2], tag="$x^$")
        self.stored(records[len(records) // 2:], tag="_under")
        for by in ("host", "tag"):
            with self.subTest(by=by):
                code, out, err = self.run_tool("chart", "-o", self.path(f"chart-{by}"), "--by", by)
                self.assertEqual((code, err), (0, ""))
                code, out, err = self.run_tool("html", "-o", self.path(f"page-{by}.html"), "--by", by)
                self.assertEqual((code, err), (0, ""))
                with open(self.path(f"chart-{by}.svg")) as f:
                    svg = f.read()
                # The legend names every series, the one with a leading underscore included.
                self.assertIn("<!-- " + ("_under" if by == "tag" else "_hidden"), svg.replace("<!--  _", "<!-- _"))

    def test_the_page_shows_no_element_or_attribute_but_its_own(self):
        def page_of(hosts, tags, name):
            self.db = self.path(f"{name}.sqlite")
            for i, (host, tag) in enumerate(zip(hosts, tags)):
                r = self.record(when=i, host=host, cpu_model=host, revision=f"r{i % 2}")
                r["warnings"] = [host]
                self.stored([r], tag=tag)
            page = self.path(f"{name}.html")
            code, out, err = self.run_tool("html", "-o", page)
            self.assertEqual((code, err), (0, ""))
            with open(page) as f:
                return f.read()

        count = len(HOSTILE)
        plain = page_of([f"host{i}" for i in range(count)], [f"t{i % 3}" for i in range(count)], "plain")
        hostile = page_of(HOSTILE, [HOSTILE[i % 3 + 11] for i in range(count)], "hostile")
        plain_parts, hostile_parts = Parts(), Parts()
        plain_parts.feed(plain)
        hostile_parts.feed(hostile)
        self.assertEqual(hostile_parts.elements, plain_parts.elements)
        self.assertEqual(hostile_parts.attributes, plain_parts.attributes)
        self.assertFalse(hostile_parts.elements & {"script", "img", "b", "iframe", "object"})
        # Each hostile host is shown as text in the table of runs.
        for host in HOSTILE:
            self.assertIn(host.replace("\r", "\n"), hostile_parts.cells)


class Parts(html.parser.HTMLParser):
    """The elements, the (element, attribute) pairs and the texts of table
    cells of a page."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.elements, self.attributes, self.cells = set(), set(), set()
        self.in_cell = False

    def handle_starttag(self, tag, attrs):
        self.elements.add(tag)
        self.attributes |= {(tag, name) for name, _ in attrs}
        self.in_cell = tag == "td"

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)

    def handle_endtag(self, tag):
        self.in_cell = False

    def handle_data(self, data):
        if self.in_cell:
            self.cells.add(data)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: hostile_test.py BUILD_DIR")
    BUILD = sys.argv.pop(1)
    unittest.main(verbosity=2)

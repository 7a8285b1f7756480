#!/usr/bin/python3
"""veltrix2-results as a user meets it: installed by cmake --install into a
fresh prefix and run from there on records made by record_fixture.

    results_test.py BUILD_DIR
"""
import json
import os
import random
import shutil
import sqlite3
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import record_fixture as fixture  # noqa: E402

PROGRAM = None
PREFIX = None
NOMINAL = fixture.MEANS
ROWS = fixture.KERNELS + ["Composite Score"]


def setUpModule():
    global PROGRAM, PREFIX
    PREFIX = tempfile.mkdtemp(prefix="veltrix2-results-prefix-")
    subprocess.run(["cmake", "--install", BUILD, "--prefix", PREFIX], check=True, capture_output=True)
    PROGRAM = os.path.join(PREFIX, "bin", "veltrix2-results")


def tearDownModule():
    shutil.rmtree(PREFIX, ignore_errors=True)


def scaled(factor):
    return {k: v * factor for k, v in NOMINAL.items()}


def samples_of(records, kernel):
    """One sample a run: the median of its repetitions' rates of a kernel,
    or of its repetitions' composites."""
    out = []
    for r in records:
        if kernel in fixture.KERNELS:
            out.append(statistics.median(s["rate_mflops"] for s in r["kernels"][fixture.KERNELS.index(kernel)]["samples"]))
        else:
            out.append(statistics.median(sum(k["samples"][i]["rate_mflops"] for k in r["kernels"]) / len(fixture.KERNELS)
                                         for i in range(r["repetitions"])))
    return out


class Results(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="veltrix2-results-test-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.db = os.path.join(self.dir, "results.sqlite")

    def results(self, *args, db=True, env=None):
        command = [PROGRAM] + (["--db", self.db] if db else []) + list(args)
        done = subprocess.run(command, capture_output=True, text=True, env=env)
        self.assertNotIn("Traceback", done.stderr)
        return done

    def write(self, name, record):
        return fixture.write(os.path.join(self.dir, name), record)

    def add(self, tag, records, prefix):
        paths = [self.write(f"{prefix}{i}.json", r) for i, r in enumerate(records)]
        done = self.results("add", "--tag", tag, *paths)
        self.assertEqual(done.returncode, 0, done.stderr)
        return paths

    def listed(self, *selection):
        done = self.results("list", *selection)
        self.assertEqual(done.returncode, 0, done.stderr)
        return [line.split() for line in done.stdout.splitlines()[1:]]

    # ------------------------------------------------------------ add

    def test_add_stores_good_files_refuses_the_rest_and_stores_no_record_twice(self):
        rng = random.Random(5)
        good = [fixture.record(rng, when=i) for i in range(2)]
        future = fixture.record(rng)
        future["schema_version"] = 4
        hostless = fixture.record(rng)
        del hostless["machine"]["host"]
        tuned = fixture.record(rng)
        tuned["program"]["tuning"] = "fast"
        short = fixture.record(rng, repetitions=3)
        short["kernels"][4]["samples"].pop()
        bad = [  # name, content, what the refusal says
            ("broken.json", b"{", "not JSON"),
            ("latin1.json", '{"schema": "é"}'.encode("latin-1"), "not JSON"),
            ("sweep.json", b'{"context": {}, "benchmarks": []}', "not a veltrix2 record"),
            ("array.json", b"[1, 2]", "not a veltrix2 record"),
            ("version4.json", json.dumps(future).encode(), "record schema version 4"),
            ("hostless.json", json.dumps(hostless).encode(), "machine: 'host' is a required property"),
            ("tuned.json", json.dumps(tuned).encode(), "program.tuning: 'fast' is not one of"),
            ("short.json", json.dumps(short).encode(), "kernels[4] holds 2 samples for 3 repetitions"),
            ("missing.json", None, "cannot read it"),
        ]
        paths = [self.write("good0.json", good[0])]
        for name, content, _ in bad:
            path = os.path.join(self.dir, name)
            if content is not None:
                with open(path, "wb") as f:
                    f.write(content)
            paths.append(path)
        paths.append(self.write("good1.json", good[1]))
        # The default database: $XDG_DATA_HOME/veltrix2/results.sqlite.
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.dir, "data"))
        done = self.results("add", "--tag", "base", *paths, db=False, env=env)
        self.assertEqual(done.returncode, 1)
        self.assertTrue(os.path.isfile(os.path.join(self.dir, "data", "veltrix2", "results.sqlite")))
        refusals = done.stderr.splitlines()
        self.assertEqual(len(refusals), len(bad), done.stderr)
        for line, (name, _, reason) in zip(refusals, bad):
            with self.subTest(file=name):
                self.assertTrue(line.startswith(f"veltrix2-results: refused {os.path.join(self.dir, name)}: "),
                                line)
                self.assertIn(reason, line)
        self.assertEqual(done.stdout.splitlines(), [f"{paths[0]}: stored as run 1",
                                                    f"{paths[-1]}: stored as run 2"])
        self.db = os.path.join(self.dir, "data", "veltrix2", "results.sqlite")
        self.assertEqual([(r[0], r[-2]) for r in self.listed()], [("1", "base"), ("2", "base")])

        # The same record written out again, keys in another order: not stored twice.
        again = os.path.join(self.dir, "again.json")
        with open(again, "w") as f:
            json.dump(dict(reversed(list(good[0].items()))), f)
        done = self.results("add", "--tag", "other", again)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, f"{again}: already stored as run 1 (tag base), not stored again\n")
        self.assertEqual(len(self.listed()), 2)

        # The whole record comes back; a mistaken add goes away.
        shown = self.results("show", "2")
        self.assertEqual(json.loads(shown.stdout), good[1])
        removed = self.results("remove", "2")
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertEqual(removed.stdout, "removed run 2: node01, 2026-12-01T08:01:00Z, tag base\n")
        self.assertEqual([r[0] for r in self.listed()], ["1"])

    def test_eight_processes_adding_at_once_store_every_record(self):
        rng = random.Random(8)
        batches = [[self.write(f"p{p}-{i}.json", fixture.record(rng, host=f"host{p}", when=p * 30 + i))
                    for i in range(25)] for p in range(8)]

        def opened(adder):
            """True once the adder has the database open, or has ended."""
            if adder.poll() is not None:
                return True
            fds = f"/proc/{adder.pid}/fd"
            try:
                return any(os.readlink(os.path.join(fds, fd)) == self.db for fd in os.listdir(fds))
            except OSError:
                return False

        # All eight open a database that does not exist yet, and make it
        # together; a few rounds, since who comes first is up to the machine.
        # In the last round the file is new and empty and a writer of the
        # test's own holds its lock until every adder has it open, as the
        # first adder does while it makes the tables: SQLite refuses to turn
        # on write-ahead logging while another holds a lock, at once and
        # without waiting out the busy timeout, so each adder must wait.
        for round_ in range(5):
            self.db = os.path.join(self.dir, f"round{round_}.sqlite")
            holder = None
            if round_ == 4:
                holder = sqlite3.connect(self.db, isolation_level=None)
                holder.execute("BEGIN IMMEDIATE")
            adders = [subprocess.Popen([PROGRAM, "--db", self.db, "add", *batch], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True) for batch in batches]
            if holder is not None:
                deadline = time.monotonic() + 60
                while not all(opened(adder) for adder in adders):
                    self.assertLess(time.monotonic(), deadline, "the adders never opened the database")
                    time.sleep(0.01)
                # Time to reach the change to write-ahead logging, which
                # follows the opening at once.
                time.sleep(0.5)
                holder.execute("COMMIT")
                holder.close()
            for adder in adders:
                out, err = adder.communicate()
                self.assertEqual(adder.returncode, 0, err)
                self.assertEqual(err, "")
                self.assertEqual(out.count(": stored as run "), 25)
            runs = self.listed()
            self.assertEqual(sorted(int(r[0]) for r in runs), list(range(1, 201)))
            for p in range(8):
                self.assertEqual(sum(r[2] == f"host{p}" for r in runs), 25)

    # ------------------------------------------------------------ compare

    def comparison(self, base, candidate, *options, rows_shown=None):
        done = self.results("compare", base, candidate, *options)
        rows = {}
        for line in done.stdout.splitlines()[3:]:
            name = next(k for k in ROWS if line.startswith(k))
            cells = line[len(name):].split(None, 7)
            rows[name] = {"median_a": cells[1], "median_b": cells[3], "ratio": cells[4], "verdict": cells[7]}
        self.assertEqual(list(rows), rows_shown or ROWS, done.stdout)
        return done, rows

    def test_runs_of_some_kernels_are_stored_listed_and_compared_on_what_both_measured(self):
        veltrix2 = os.path.join(BUILD, "veltrix2")
        table = subprocess.run([veltrix2, "--list-kernels"], capture_output=True, text=True, check=True)
        kernels = [line.split("\t") for line in table.stdout.splitlines()]
        words = {name: word for word, name, *_ in kernels}
        paths = {}
        for name, chosen in (("full", None), ("some", ["FFT", "LU"]), ("other", ["SOR", "LU"])):
            paths[name] = os.path.join(self.dir, name + ".json")
            args = [veltrix2, "--repeat", "4", "--json", paths[name], "0"]
            if chosen:
                args[1:1] = ["--kernel", ",".join(words[n] for n in chosen)]
            done = subprocess.run(args, capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(paths[name]) as f:
                record = json.load(f)
            self.assertEqual([k["name"] for k in record["kernels"]], chosen or [n for _, n, *_ in kernels])
            self.assertEqual("composite_mflops" in record, chosen is None)
            stored = self.results("add", "--tag", name, paths[name])
            self.assertEqual(stored.returncode, 0, stored.stderr)
        listed = {row[-2]: row[-1] for row in self.listed()}
        self.assertEqual(listed["some"], "-")
        self.assertEqual(listed["other"], "-")
        self.assertRegex(listed["full"], r"^[0-9]+\.[0-9]{2}$")
        done, _ = self.comparison("tag:full", "tag:some", rows_shown=["FFT", "LU"])
        self.assertEqual(done.returncode, 0, done.stderr)
        done, _ = self.comparison("tag:some", "tag:other", rows_shown=["LU"])
        self.assertEqual(done.returncode, 0, done.stderr)
        done, _ = self.comparison("tag:full", "tag:full")
        self.assertEqual(done.returncode, 0, done.stderr)

    def check_medians(self, rows, base, candidate):
        for kernel in ROWS:
            a, b = samples_of(base, kernel), samples_of(candidate, kernel)
            self.assertEqual(rows[kernel]["median_a"], f"{statistics.median(a):.2f}", kernel)
            self.assertEqual(rows[kernel]["median_b"], f"{statistics.median(b):.2f}", kernel)
            self.assertEqual(rows[kernel]["ratio"], f"{statistics.median(b) / statistics.median(a):.3f}", kernel)

    def test_compare_finds_no_change_between_draws_of_one_distribution(self):
        # At alpha 0.05 each verdict of two such draws is faster or slower one
        # time in twenty, so about one seed pair in four shows one somewhere
        # in its six rows; these seeds draw a pair that shows none.
        base = [fixture.record(random.Random(i), when=i) for i in range(5)]
        candidate = [fixture.record(random.Random(1000 + i), when=10 + i) for i in range(5)]
        self.add("base", base, "a")
        self.add("candidate", candidate, "b")
        done, rows = self.comparison("tag:base", "tag:candidate", "--fail-if-slower", "5")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")
        self.check_medians(rows, base, candidate)
        for kernel, row in rows.items():
            self.assertIn(row["verdict"], ("no change", "unsure"), kernel)

    def test_compare_of_a_candidate_20_percent_slower_says_slower_and_fails(self):
        base = [fixture.record(random.Random(300 + i), when=i) for i in range(5)]
        candidate = [fixture.record(random.Random(400 + i), when=10 + i, means=scaled(0.8),
                                    flags="-O2 -ffp-contract=off") for i in range(5)]
        self.add("base", base, "a")
        self.add("slow", candidate, "b")
        for limit, status in ((None, 0), ("5", 2), ("25", 0)):
            with self.subTest(fail_if_slower=limit):
                done, rows = self.comparison("tag:base", "tag:slow",
                                             *(["--fail-if-slower", limit] if limit else []))
                self.assertEqual(done.returncode, status, done.stderr)
                self.check_medians(rows, base, candidate)
                for kernel, row in rows.items():
                    self.assertEqual(row["verdict"], "slower", kernel)
                errors = done.stderr.splitlines()
                self.assertIn("warning: the selections differ in build flags", errors[0])
                self.assertEqual(len(errors), 2 if status == 2 else 1, done.stderr)
                if status == 2:
                    self.assertTrue(errors[1].startswith("veltrix2-results: slower by more than 5%: FFT ("))
                    for kernel in fixture.KERNELS:
                        self.assertIn(f"{kernel} (", errors[1])

    def test_compare_of_a_busier_side_is_unsure_and_does_not_fail(self):
        # The same build, the candidate's runs on a machine whose load
        # average rose from 2.5 to 8.7: slower, but not a regression to fail on.
        base = [fixture.record(random.Random(700 + i), when=i) for i in range(5)]
        candidate = [fixture.record(random.Random(800 + i), when=10 + i, means=scaled(0.9)) for i in range(5)]
        for r, load in [(r, 2.5) for r in base] + [(r, 8.7) for r in candidate]:
            r["conditions"]["load_average_start"] = [load, load, load]
        self.add("base", base, "a")
        self.add("busy", candidate, "b")
        done, rows = self.comparison("tag:base", "tag:busy", "--fail-if-slower", "5")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(rows["LU"]["verdict"], "slower")
        self.assertEqual(done.stderr.splitlines(), [
            "veltrix2-results: warning: the conditions differ: load: median load average A 2.50, B 8.70",
            "veltrix2-results: unsure whether a kernel is slower by more than 5% (FFT, SOR, MonteCarlo, "
            "Sparse matmult, LU would be): the sides' conditions differ (1 warning above)"])

    def test_compare_with_fewer_than_four_samples_a_side_is_unsure(self):
        base = [fixture.record(random.Random(1), repetitions=1), fixture.record(random.Random(2), repetitions=1)]
        candidate = [fixture.record(random.Random(3), repetitions=3, means=scaled(0.8))]
        self.add("base", base, "a")
        self.add("slow", candidate, "b")
        done, rows = self.comparison("tag:base", "tag:slow", "--fail-if-slower", "5")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.check_medians(rows, base, candidate)
        self.assertEqual({row["verdict"] for row in rows.values()}, {"unsure"})

    # ------------------------------------------------------------ fleet

    def fleet(self):
        """{host: its flags} of the fleet's host rows (a processor's row is indented)."""
        done = self.results("fleet")
        self.assertEqual(done.returncode, 0, done.stderr)
        rows = {}
        for line in done.stdout.splitlines()[2:]:
            if line.startswith(" "):
                continue
            words = line.split()
            rows[words[0]] = [w for w in words[-2:] if w in ("slow", "WRONG")]
        return rows

    def test_fleet_flags_the_one_slow_host_of_ten(self):
        rng = random.Random(10)
        records = []
        for h in range(10):
            factors = {6: [0.8] * 3,             # the slow host
                       3: [0.97] * 3,            # a little below, within the threshold
                       4: [0.92, 1.06, 0.92],    # below, but its runs reach the fleet
                       8: [0.98, 0.6, 0.98]}.get(h, [1.0] * 3)  # one slow run among good ones
            records += [fixture.record(rng, host=f"node{h:02}", means=scaled(f), repetitions=1, when=i)
                        for i, f in enumerate(factors)]
        self.add("fleet", records, "n")
        rows = self.fleet()
        self.assertEqual(sorted(rows), [f"node{h:02}" for h in range(10)])
        self.assertEqual({h: f for h, f in rows.items() if f}, {"node06": ["slow"]})
        self.add("wrong", [fixture.record(rng, host="node02", wrong=("LU",))], "w")
        rows = self.fleet()
        self.assertEqual({h: f for h, f in rows.items() if f}, {"node02": ["WRONG"], "node06": ["slow"]})

    def page_rows(self, path):
        """{kernel: (ratio, verdict)} of the page's comparison table."""
        import re
        with open(path, encoding="utf-8") as f:
            text = f.read()
        section = text[text.index("<h2>Latest comparison</h2>"):text.index("<h2>History</h2>")]
        # The sides' table comes first, the comparison's last.
        table = section[section.rindex("<table>"):]
        rows = {}
        for row in re.findall(r"<tr>(.*?)</tr>", table):
            cells = [re.sub(r"<[^>]*>", "", c) for c in re.findall(r"<td[^>]*>.*?</td>", row)]
            if cells and cells[0] in ROWS:
                rows[cells[0]] = (cells[5], cells[8])
        return rows

    def test_the_pages_comparison_of_two_tags_is_compares(self):
        # Tag a at full rate, tag large at a twentieth for FFT and 0.8 for the
        # rest, tag other newest of all: the page of tag:a tag:large compares
        # large (its newer) against a, not the union with itself.
        rng = random.Random(37)
        slow = dict(scaled(0.8), FFT=NOMINAL["FFT"] / 20)
        # Five runs a side: fewer could not show a difference in a family of six rows.
        self.add("a", [fixture.record(rng, when=i) for i in range(5)], "a")
        self.add("large", [fixture.record(rng, when=10 + i, means=slow) for i in range(5)], "l")
        self.add("other", [fixture.record(rng, when=20 + i) for i in range(2)], "o")
        _, compared = self.comparison("tag:a", "tag:large")
        page = os.path.join(self.dir, "page.html")
        for selection in (["tag:a", "tag:large"], ["tag:a tag:large"], ["1-10"]):
            with self.subTest(selection=selection):
                done = self.results("html", "-o", page, *selection)
                self.assertEqual(done.returncode, 0, done.stderr)
                shown = self.page_rows(page)
                self.assertEqual(shown, {k: (v["ratio"], v["verdict"]) for k, v in compared.items()})
                self.assertEqual(shown["FFT"], (compared["FFT"]["ratio"], "slower"))
                self.assertLess(float(shown["FFT"][0]), 0.06)
        # A list of a selection that matches nothing: one line and status 1.
        for selection in (["tag:nothing"], ["tag:a", "host:elsewhere"], ["99"]):
            with self.subTest(selection=selection):
                done = self.results("list", *selection)
                self.assertEqual((done.returncode, done.stdout), (1, ""))
                self.assertEqual(done.stderr, f"veltrix2-results: no run matches {' '.join(selection)!r}\n")

    def test_per_processor_runs_are_judged_by_their_processors(self):
        # Records of --each-cpu as older builds write them: no composite at
        # the top. Host node05 at half speed; node02 with a wrong answer on
        # its second processor.
        rng = random.Random(36)
        records = []
        for h in range(6):
            r = fixture.record(rng, host=f"node{h:02}", when=h, repetitions=3, each_cpu=[1.0, 0.98, 1.01],
                               means=scaled(0.5 if h == 5 else 1.0))
            r["composite_mflops"] = None
            if h == 2:
                cpu = r["cpus"][1]
                cpu.update(verdict="wrong", wrong_kernels=["LU"], composite_mflops=None)
                r.update(verdict="wrong", exit_status=1)
            records.append(r)
        self.add("cpus", records, "c")
        medians = [statistics.median(c["composite_mflops"] for c in r["cpus"] if c["verdict"] == "ok")
                   for r in records]
        self.assertEqual([row[-1] for row in self.listed()],
                         [f"{m:.2f}" if h != 2 else "wrong" for h, m in enumerate(medians)])
        rows = self.fleet()
        self.assertEqual({h: f for h, f in rows.items() if f}, {"node02": ["WRONG"], "node05": ["slow"]})
        page = os.path.join(self.dir, "page.html")
        done = self.results("html", "-o", page)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(page, encoding="utf-8") as f:
            text = f.read()
        runs = text[text.index("<h2>Runs</h2>"):]
        self.assertEqual(runs.count('<td class="flag n">wrong</td>'), 1)
        for h, m in enumerate(medians):
            if h != 2:
                self.assertIn(f'<td class="n">{m:.2f}</td>', runs)

    # ------------------------------------------------------------ the page

    def chromium(self):
        named = os.environ.get("VELTRIX2_CHROMIUM")
        if named:
            return named
        for name in ("chromium", "chromium-browser"):
            if shutil.which(name):
                return shutil.which(name)
        return None

    def test_page_is_self_contained_and_renders_in_chromium(self):
        base = [fixture.record(random.Random(500 + i), host=f"node{i % 2}", when=i) for i in range(5)]
        candidate = [fixture.record(random.Random(600 + i), host=f"node{i % 2}", when=10 + i,
                                    means=scaled(0.8), revision="1b06add") for i in range(5)]
        self.add("base", base, "a")
        self.add("new", candidate, "b")
        page = os.path.join(self.dir, "page.html")
        done = self.results("html", "-o", page)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(page, encoding="utf-8") as f:
            text = f.read()
        for external in ("http://", "https://", "<script", "<link", "@import", "src="):
            self.assertNotIn(external, text.lower())
        # url() only for the charts' own clip paths, inside the page.
        self.assertEqual(text.count("url("), text.count("url(#"))
        self.assertEqual(text.count("<svg"), 1)
        self.assertIn("A: tag:base: 5 runs", text)
        self.assertEqual(text.count('<td class="slower">slower</td>'), 6)

        # The charts on their own: a PNG of the figure's size and an SVG.
        prefix = os.path.join(self.dir, "history")
        done = self.results("chart", "-o", prefix, "--by", "tag")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, f"{prefix}.png {prefix}.svg\n")
        self.assertEqual(png_size(prefix + ".png"), (1300, 750))
        with open(prefix + ".svg") as f:
            self.assertIn("<svg", f.read())

        browser = self.chromium()
        if not browser:
            self.skipTest("no chromium on PATH and no VELTRIX2_CHROMIUM: the page was not rendered "
                          "(Debian: apt-get install chromium)")
        shot = os.path.join(self.dir, "page.png")
        profile = tempfile.mkdtemp(prefix="chromium-", dir=self.dir)
        command = [browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   f"--user-data-dir={profile}", "--window-size=1280,1800", f"--screenshot={shot}",
                   "file://" + page]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        subprocess.run(command, capture_output=True, timeout=300, stdin=subprocess.DEVNULL)
        self.assertTrue(os.path.isfile(shot), "chromium wrote no screenshot")
        self.assertEqual(png_size(shot), (1280, 1800))
        from PIL import Image
        with Image.open(shot) as image:
            grey = image.convert("L")
            # Text, tables and charts: a good part of the page is not white.
            inked = sum(count for value, count in enumerate(grey.histogram()) if value < 200)
            self.assertGreater(inked, 0.01 * 1280 * 1800)
            # The chart is drawn: its lines are in colour.
            colours = image.convert("RGB").getcolors(1 << 20)
            self.assertGreater(sum(n for n, (r, g, b) in colours if max(r, g, b) - min(r, g, b) > 80), 500)

    # ------------------------------------------------------------ errors

    def test_errors_are_one_line_and_status_1(self):
        rng = random.Random(9)
        record = self.write("good.json", fixture.record(rng))
        stored = os.path.join(self.dir, "stored.sqlite")
        subprocess.run([PROGRAM, "--db", stored, "add", record], check=True, capture_output=True)
        corrupt = os.path.join(self.dir, "corrupt.sqlite")
        with open(corrupt, "wb") as f:
            f.write(b"this is no database\n" * 100)
        foreign = os.path.join(self.dir, "foreign.sqlite")
        with sqlite3.connect(foreign) as con:
            con.execute("CREATE TABLE notes (text TEXT)")
        newer = os.path.join(self.dir, "newer.sqlite")
        shutil.copy(stored, newer)
        with sqlite3.connect(newer) as con:
            con.execute("PRAGMA user_version = 99")
        missing = os.path.join(self.dir, "missing.sqlite")
        nowhere = os.path.join(self.dir, "no-such-folder", "out")
        cases = [  # name, database, arguments, what the line says
            ("missing database", missing, ["list"], "no results database at"),
            ("corrupt database", corrupt, ["list"], "file is not a database"),
            ("another program's database", foreign, ["fleet"], "of another program"),
            ("newer database", newer, ["list"], "newer than this"),
            ("database in a file", os.path.join(record, "db.sqlite"), ["add", record], "cannot make the folder"),
            ("unknown kind", stored, ["list", "colour:red"], "bad selection 'colour:red'"),
            ("empty tag", stored, ["list", "tag:"], "tag: needs a value"),
            ("backward range", stored, ["list", "9-3"], "runs backwards"),
            ("word", stored, ["compare", "latest", "1"], "bad selection 'latest'"),
            ("no match", stored, ["compare", "tag:none", "1"], "no run matches 'tag:none'"),
            ("no such run", stored, ["show", "42"], "no run 42"),
            ("page unwritable", stored, ["html", "-o", nowhere + ".html"], "cannot write"),
            ("chart unwritable", stored, ["chart", "-o", nowhere], "cannot write"),
            ("export unwritable", stored, ["export", "--csv", "-o", nowhere], "cannot write"),
            ("negative limit", stored, ["compare", "1", "1", "--fail-if-slower", "-5"], "0 or more"),
            ("no command", stored, [], "give a command"),
            ("unknown option", stored, ["list", "--colour"], "unrecognized arguments"),
        ]
        for name, db, args, message in cases:
            with self.subTest(name):
                done = subprocess.run([PROGRAM, "--db", db, *args], capture_output=True, text=True)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertTrue(done.stderr.startswith("veltrix2-results: "), done.stderr)
                self.assertIn(message, done.stderr)
        self.assertFalse(os.path.exists(missing), "a query made a database")
        with open("/dev/full", "w") as full:
            done = subprocess.run([PROGRAM, "--db", stored, "export", "--json"], stdout=full,
                                  stderr=subprocess.PIPE, text=True)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, "veltrix2-results: cannot write the output: No space left on device\n")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", f"{path} is not a PNG"
    return struct.unpack(">II", head[16:24])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: results_test.py BUILD_DIR")
    BUILD = sys.argv.pop(1)
    unittest.main(verbosity=2)

#!/usr/bin/python3
"""What keeps hostile input from doing harm, module by module: bounded and
non-blocking reading and the guarded JSON parser (reading), times of the
calendar (records), text made safe for a terminal, a CSV cell and a chart
(safe_text), files written whole (whole_files), a record the database cannot
hold refused alone (store), and quoted selections (selections)."""
import errno
import os
import shutil
import sqlite3
import stat
import tempfile
import threading
import time
import unittest
from typing import Any
from unittest import mock

import support
from hypothesis import given
from hypothesis import strategies as st

from veltrix2 import safe_text, whole_files
from veltrix2.frame import Failure
from veltrix2.reading import INT_MAX, INT_MIN, load_json, read_limited
from veltrix2.records import is_time
from veltrix2.selections import parse_selection, select_runs, split_terms
from veltrix2.store import add_records


class Folder(unittest.TestCase):
    def setUp(self) -> None:
        self.dir = tempfile.mkdtemp(prefix="veltrix2-hostile-units-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, name: str) -> str:
        return os.path.join(self.dir, name)


class Reading(Folder):
    def test_reads_up_to_the_bound_and_refuses_one_byte_more(self) -> None:
        path = self.path("f")
        with open(path, "wb") as f:
            f.write(b"x" * 1000)
        self.assertEqual(read_limited(path, 1000), b"x" * 1000)
        with self.assertRaisesRegex(Failure, "^it is larger than"):
            read_limited(path, 999)
        with self.assertRaisesRegex(Failure, "^it is larger than 1 MiB$"):
            read_limited("/dev/zero", 1024 * 1024)

    def test_a_pipe_without_a_writer_is_refused_at_once(self) -> None:
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        started = time.monotonic()
        with self.assertRaisesRegex(Failure, "^it is a pipe that no program writes to$"):
            read_limited(fifo, 1000)
        self.assertLess(time.monotonic() - started, 60)

    def test_a_pipe_is_read_whole_from_a_writer_that_is_slow(self) -> None:
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        end = os.open(fifo, os.O_RDWR)

        def write() -> None:
            for part in (b"[1, ", b"2, ", b"3]"):
                time.sleep(0.1)
                os.write(end, part)
            os.close(end)

        writer = threading.Thread(target=write)
        writer.start()
        self.assertEqual(read_limited(fifo, 1000), b"[1, 2, 3]")
        writer.join()

    def test_integers_are_those_of_sqlite_and_strings_unicode(self) -> None:
        self.assertEqual(load_json(f"[{INT_MAX}, {INT_MIN}]"), [INT_MAX, INT_MIN])
        for text in (str(INT_MAX + 1), str(INT_MIN - 1), "1" + "0" * 30):
            with self.subTest(text):
                with self.assertRaisesRegex(Failure, "^integer out of range"):
                    load_json(f"[{text}]")
        # A pair of surrogate escapes is one character; one alone is no text.
        self.assertEqual(load_json('"\\ud83d\\ude00"'), "\U0001F600")
        for text in ('"\\ud800"', '"\\udfff"', '{"\\ud83d": 1}', '["a", ["\\ude00b"]]'):
            with self.subTest(text):
                with self.assertRaisesRegex(Failure, "lone surrogate"):
                    load_json(text)

    def test_numbers_past_a_double_are_refused(self) -> None:
        for text in ("1e999", "-1e999", "NaN", "Infinity", "-Infinity"):
            with self.subTest(text):
                with self.assertRaises(Failure):
                    load_json(f"[{text}]")
        self.assertEqual(load_json("[1.7976931348623157e308]"), [1.7976931348623157e308])


class Times(unittest.TestCase):
    def test_a_time_is_a_real_one_and_the_whole_text(self) -> None:
        cases = [("2026-12-01T08:00:00Z", True), ("2024-02-29T23:59:59Z", True),
                 ("2026-99-99T99:99:99Z", False), ("2026-02-29T08:00:00Z", False), ("2026-12-01T24:00:00Z", False),
                 ("2026-12-01T08:00:00Z\n", False), ("\n2026-12-01T08:00:00Z", False),
                 ("2026-12-01 08:00:00Z", False), ("2026-12-01T08:00:00", False), ("２026-12-01T08:00:00Z", False)]
        for text, good in cases:
            with self.subTest(text):
                self.assertEqual(is_time(text), good)


class SafeText(unittest.TestCase):
    def test_a_cell_is_neutral_and_never_wider_than_its_width(self) -> None:
        self.assertEqual(safe_text.cell("\x1b]0;t\x07a\nb\r\x9b\u202e\u2066c\x7f"), "?]0;t?a?b????c?")
        self.assertEqual(safe_text.cell("x" * 40), "x" * 40)
        self.assertEqual(safe_text.cell("x" * 41), "x" * 37 + "...")
        self.assertEqual(safe_text.cell("é" * 10, 5), "éé...")
        self.assertEqual(safe_text.cell("name\udcff"), "name\ufffd")

    @given(st.text(), st.integers(3, 80))
    def test_every_cell_fits_and_holds_no_control(self, text: str, width: int) -> None:
        shown = safe_text.cell(text, width)
        self.assertLessEqual(len(shown), width)
        self.assertFalse(any(ord(c) < 32 or 127 <= ord(c) < 160 or 0xD800 <= ord(c) < 0xE000 for c in shown))
        shown.encode("utf-8")
        if len(text) <= width and text.isprintable():
            self.assertEqual(shown, text)

    def test_csv_cells_that_would_run_are_prefixed_and_numbers_kept(self) -> None:
        cases: list[tuple[Any, Any]] = [
            ("=1+1", "'=1+1"), ("+1", "'+1"), ("-1", "'-1"), ("@A1", "'@A1"), ("\tx", "'\tx"), ("\rx", "'\rx"),
            ("\nx", "'\nx"), ("a=1", "a=1"), ("node01", "node01"), ("", ""), (-1.5, -1.5), (-3, -3), (None, None)]
        for value, expected in cases:
            with self.subTest(value):
                self.assertEqual(safe_text.csv_cell(value), expected)

    def test_chart_labels_are_one_line_shown_in_a_legend_and_no_mathtext(self) -> None:
        self.assertEqual(safe_text.chart_label("_x"), " _x")
        self.assertEqual(safe_text.chart_label("a\nb"), "a?b")
        self.assertEqual(safe_text.chart_label("$x^$"), "$x^$")
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        fig, ax = plt.subplots()
        for label in ("$\\frac{$", "$x^$", "_hidden", "y" * 5000):
            ax.plot([0, 1], [0, 1], label=safe_text.chart_label(label))
        legend = safe_text.plain_legend(ax.legend(title="$\\frac{$"))
        fig.canvas.draw()
        self.assertEqual([t.get_text() for t in legend.get_texts()],
                         ["$\\frac{$", "$x^$", " _hidden", "y" * 37 + "..."])
        plt.close(fig)


class WholeFiles(Folder):
    def test_a_write_replaces_the_file_whole_and_keeps_its_permissions(self) -> None:
        path = self.path("out.txt")
        whole_files.write_whole(path, "new")
        with open(path) as f:
            self.assertEqual(f.read(), "new")
        mask = os.umask(0o022)
        os.umask(mask)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o666 & ~mask)
        os.chmod(path, 0o640)
        whole_files.write_whole(path, b"newer")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"newer")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o640)
        self.assertEqual(os.listdir(self.dir), ["out.txt"])

    def test_a_failure_midway_leaves_the_old_file_and_no_temporary(self) -> None:
        path = self.path("out.txt")
        with open(path, "w") as f:
            f.write("old")
        real_write = os.write
        calls: list[int] = []

        def failing(fd: int, data: Any) -> int:
            calls.append(fd)
            if len(calls) > 1:
                raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
            return real_write(fd, bytes(data[:10]))

        for fail in ("write", "fsync", "rename"):
            with self.subTest(fail):
                calls.clear()
                target = {"write": "os.write", "fsync": "os.fsync", "rename": "os.rename"}[fail]
                side = failing if fail == "write" else OSError(errno.EIO, os.strerror(errno.EIO))
                with mock.patch(target, side_effect=side):
                    with self.assertRaises(whole_files.WriteFailure) as caught:
                        whole_files.write_whole(path, "x" * 100)
                self.assertRegex(str(caught.exception), f"^cannot write {path}: ")
                with open(path) as f:
                    self.assertEqual(f.read(), "old")
                self.assertEqual(os.listdir(self.dir), ["out.txt"])
        # A signal midway (the tools' frame raises it as an exception).
        with mock.patch("os.fsync", side_effect=KeyboardInterrupt):
            with self.assertRaises(KeyboardInterrupt):
                whole_files.write_whole(path, "x" * 100)
        with open(path) as f:
            self.assertEqual(f.read(), "old")
        self.assertEqual(os.listdir(self.dir), ["out.txt"])

    def test_a_link_is_written_through_and_a_device_in_place(self) -> None:
        real = self.path("real")
        with open(real, "w") as f:
            f.write("old")
        os.symlink("real", self.path("link"))
        whole_files.write_whole(self.path("link"), "new")
        self.assertTrue(os.path.islink(self.path("link")))
        with open(real) as f:
            self.assertEqual(f.read(), "new")
        whole_files.write_whole("/dev/null", "nothing")
        with self.assertRaisesRegex(Failure, "^cannot write /dev/full: No space left on device$"):
            whole_files.write_whole("/dev/full", "x")
        with self.assertRaisesRegex(Failure, "it is a folder"):
            whole_files.write_whole(self.dir, "x")
        with self.assertRaisesRegex(Failure, "^cannot write .*/missing/out: No such file or directory$"):
            whole_files.write_whole(self.path("missing/out"), "x")
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        with self.assertRaisesRegex(Failure, "^cannot write .*fifo: No such device or address$"):
            whole_files.write_whole(fifo, "x")
        # A file made read-only is not replaced (root may write it: the check is the system's).
        with mock.patch("os.access", return_value=False):
            with self.assertRaisesRegex(Failure, "^cannot write .*real: Permission denied$"):
                whole_files.write_whole(real, "newer")
        with open(real) as f:
            self.assertEqual(f.read(), "new")


class Store(unittest.TestCase):
    def test_a_record_the_database_cannot_hold_is_refused_alone(self) -> None:
        con = support.memory_store()
        good = [support.record(seed=i, host=f"h{i}", when=i) for i in range(3)]
        bad = support.record(seed=9, host="big")
        bad["cpus"] = [{"cpu": 1 << 64, "composite_mflops": 1.0, "verdict": "ok"}]
        files = [("a", support.record_file(good[0])), ("bad", support.record_file(bad)),
                 ("b", support.record_file(good[1])), ("c", support.record_file(good[2]))]
        done = add_records(con, ":memory:", files, "t")
        self.assertEqual([(s.path, s.run is None, s.fresh) for s in done],
                         [("a", False, True), ("bad", True, False), ("b", False, True), ("c", False, True)])
        self.assertIn("the database cannot hold it", done[1].refused or "")
        self.assertEqual([r["host"] for r in con.execute("SELECT host FROM runs ORDER BY id")], ["h0", "h1", "h2"])
        self.assertEqual(con.execute("SELECT count(*) FROM samples").fetchone()[0], 3 * 5 * 5)
        self.assertEqual(con.execute("SELECT count(*) FROM processors").fetchone()[0], 0)
        self.assertFalse(con.in_transaction)

    def test_a_failing_database_stores_nothing(self) -> None:
        con = support.memory_store()
        files = [(f"r{i}", support.record_file(support.record(seed=i, when=i))) for i in range(3)]
        real = con.execute
        count = [0]

        class Broken:
            def __getattr__(self, name: str) -> Any:
                return getattr(con, name)

            def execute(self, sql: str, *args: Any) -> Any:
                if sql.startswith("INSERT INTO runs"):
                    count[0] += 1
                    if count[0] == 2:
                        raise sqlite3.OperationalError("disk I/O error")
                return real(sql, *args)

        with self.assertRaisesRegex(Failure, "^cannot store in the database :memory:: disk I/O error$"):
            add_records(Broken(), ":memory:", files, None)  # type: ignore[arg-type]
        self.assertEqual(con.execute("SELECT count(*) FROM runs").fetchone()[0], 0)


class Selections(unittest.TestCase):
    def test_quoted_values_hold_spaces_quotes_and_backslashes(self) -> None:
        con = support.memory_store()
        hosts = ["lab node 7", 'say "hi"', "back\\slash", "lab", "node"]
        support.store_runs(con, [support.record(seed=i, host=h, when=i) for i, h in enumerate(hosts)])
        cases = [
            (['host:"lab node 7"'], ["lab node 7"]), (['host:"say \\"hi\\""'], ['say "hi"']),
            (['host:"back\\\\slash"'], ["back\\slash"]), (["host:lab host:node"], ["lab", "node"]),
            (['host:"lab node 7" host:lab'], ["lab node 7", "lab"]), (['host:lab" node "7'], ["lab node 7"]),
        ]
        for words, expected in cases:
            with self.subTest(words):
                rows = select_runs(con, parse_selection(words), "host")
                self.assertEqual([r["host"] for r in rows], expected)
        self.assertEqual(split_terms(' a  "b c" d:"e f"g\t'), ["a", '"b c"', 'd:"e f"g'])
        for word in ('host:"lab', 'host:a"b', '"'):
            with self.subTest(word):
                with self.assertRaisesRegex(Failure, "a quote is left open"):
                    parse_selection([word])

    @given(st.text(st.characters(blacklist_categories=("Cs",)), min_size=1))
    def test_every_host_is_selected_by_its_quoted_name(self, host: str) -> None:
        quoted = '"' + host.replace("\\", "\\\\").replace('"', '\\"') + '"'
        selection = parse_selection([f"host:{quoted}"])
        self.assertEqual(selection.params, [host])


if __name__ == "__main__":
    unittest.main()

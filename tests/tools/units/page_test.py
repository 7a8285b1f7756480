#!/usr/bin/python3
"""The page and its history chart (veltrix2.page, veltrix2.charts): each
side of the comparison with its compilers, flags, loads and warnings; the
history one line per host and build, its time axis spanning the runs, the
composite drawn for runs that measured each processor."""
import datetime
import re
import unittest
from typing import Any

import support

from veltrix2.charts import history_figure, history_rows, pyplot, time_limits
from veltrix2.fleet import fleet_rows
from veltrix2.page import page, side_facts
from veltrix2.scores import run_scores
from veltrix2.selections import parse_selection


def stored(con: Any, wanted: list[dict[str, Any]], tags: list[str]) -> list[dict[str, Any]]:
    records = []
    for i, one in enumerate(wanted):
        extra = {k: one.pop(k) for k in ("compiler", "load", "warnings") if k in one}
        r = support.record(seed=i, when=one.pop("when", i), **one)
        if "compiler" in extra:
            r["program"]["compiler"] = extra["compiler"]
        if "load" in extra:
            r["conditions"]["load_average_start"][0], r["conditions"]["load_average_end"][0] = extra["load"]
        r["warnings"] = extra.get("warnings", [])
        if r["cpus"]:  # as older builds write such a record: no composite at the top
            r["composite_mflops"] = None
        records.append(r)
    support.store_runs(con, records, tags)
    return records


class Page(unittest.TestCase):
    def setUp(self) -> None:
        self.con = support.memory_store()
        self.addCleanup(self.con.close)

    def test_each_side_shows_its_compilers_flags_loads_and_warnings(self) -> None:
        stored(self.con, [
            dict(load=(0.25, 1.5), warnings=["the governor is powersave: rates may vary"]),
            dict(load=(2.0, 3.75), warnings=["the governor is powersave: rates may vary", "a <b> & c"]),
            dict(compiler="clang++ 16.0.6", flags="-O2 -ffp-contract=off", load=(0.5, 0.5)),
            dict(compiler="clang++ 16.0.6", flags="-O2 -ffp-contract=off", load=(0.5, 0.5)),
            dict(compiler="g++ 12.2.0", flags="-O2 -ffp-contract=off", load=(0.5, 0.5)),
        ], ["a", "a", "b", "b", "b"])
        text = page(self.con, [], "host", None, None, 10)
        table = text[text.index("<th>side</th>"):text.index("</table>", text.index("<th>side</th>"))]
        rows = [[re.sub(r"<[^>]*>", "", c) for c in re.findall(r"<td[^>]*>.*?</td>", row)]
                for row in re.findall(r"<tr>(.*?)</tr>", table)]
        self.assertEqual(rows, [
            ["A", "g++ 12.2.0", "-O3 -DNDEBUG -ffp-contract=off -fno-fast-math -march=native", "0.25-2.00",
             "1.50-3.75", "the governor is powersave: rates may vary (2 runs); a &lt;b&gt; &amp; c (1 run)"],
            ["B", "clang++ 16.0.6 (2 runs); g++ 12.2.0 (1 run)", "-O2 -ffp-contract=off", "0.50", "0.50", "none"],
        ])

    def test_damaged_records_in_the_store_give_no_facts_and_no_composite(self) -> None:
        records = stored(self.con, [dict(each_cpu=[1.0, 0.9]), dict(), dict(each_cpu=[1.0, 0.8]), dict()],
                         ["a", "a", "b", "b"])
        # The processors' composites gone from the store, so that they are
        # read from records that are no JSON, or JSON of another shape.
        self.con.execute("UPDATE processors SET composite = NULL")
        damaged = ["{not json", '{"cpus": 7, "warnings": 3, "program": []}', "[]", '"text"']
        for run, text in zip((1, 2, 3, 4), damaged):
            self.con.execute("UPDATE runs SET record = ? WHERE id = ?", (text, run))
        runs = self.con.execute("SELECT id FROM runs ORDER BY id").fetchall()
        self.assertEqual(side_facts(self.con, runs), ("unknown", "-O3 -DNDEBUG -ffp-contract=off -fno-fast-math "
                                                   "-march=native", "-", "-", []))
        self.assertEqual(len(records), 4)
        scores = run_scores(self.con, parse_selection([]))
        self.assertEqual([(s.composite, s.wrong) for _, s in sorted(scores.items())],
                         [(None, False), (records[1]["composite_mflops"], False), (None, False),
                          (records[3]["composite_mflops"], False)])
        rows, _, hosts = fleet_rows(self.con, [], 5.0)
        self.assertEqual(hosts, 1)


class History(unittest.TestCase):
    def setUp(self) -> None:
        self.con = support.memory_store()
        self.addCleanup(self.con.close)
        self.plt = pyplot()

    def figure(self, words: list[str], by: str) -> Any:
        fig = history_figure(self.plt, history_rows(self.con, words), by)
        self.addCleanup(self.plt.close, fig)
        return fig

    def test_one_line_per_host_and_build(self) -> None:
        # Two builds on host a, measured in turn: two lines, not one zig-zag.
        stored(self.con, [dict(host="a", when=i, revision="0ae6d64" if i % 2 else "1b06add") for i in range(6)]
               + [dict(host="b", when=10)], ["x"] * 7)
        fig = self.figure([], "host")
        labels = [line.get_label() for line in fig.axes[0].get_lines()]
        self.assertEqual(labels, ["a, 1b06add Release native", "a, 0ae6d64 Release native",
                                  "b, 0ae6d64 Release native"])
        self.assertEqual([len(line.get_xdata()) for line in fig.axes[0].get_lines()], [3, 3, 1])
        self.assertEqual([line.get_label() for line in self.figure([], "tag").axes[0].get_lines()], ["x"])

    def test_the_time_axis_spans_the_runs(self) -> None:
        import matplotlib.dates as mdates
        cases = [  # minutes of the runs, the span of the axis (seconds) at most and at least
            ([0, 0, 0], 60, 60),
            ([0, 1], 121, 120),
            ([0, 60 * 24 * 30], 60 * 60 * 24 * 33 + 1, 60 * 60 * 24 * 33 - 1),
        ]
        for minutes, most, least in cases:
            with self.subTest(minutes=minutes):
                self.con = support.memory_store()
                stored(self.con, [dict(host=f"n{i}", when=m, each_cpu=[1.0, 0.9]) for i, m in enumerate(minutes)],
                       ["x"] * len(minutes))
                fig = self.figure([], "host")
                for ax in fig.axes[:6]:
                    low, high = (mdates.num2date(x) for x in ax.get_xlim())
                    span = (high - low).total_seconds()
                    self.assertGreaterEqual(span, least - 1e-3)
                    self.assertLessEqual(span, most + 1e-3)
                # The composite of runs that measured each processor is drawn.
                composite = fig.axes[5]
                self.assertEqual(sum(len(line.get_xdata()) for line in composite.get_lines()), len(minutes))
        t = datetime.datetime(2027, 1, 1)
        self.assertEqual(time_limits([t]), (t - datetime.timedelta(seconds=30), t + datetime.timedelta(seconds=30)))


if __name__ == "__main__":
    unittest.main()

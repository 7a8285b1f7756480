#!/usr/bin/python3
"""The fleet's rules (veltrix2.fleet): each host's median against the median
of the hosts' medians, slow only when its median is past the threshold and
even its best run is below the fleet's median, WRONG for a wrong answer, the
processors of a host after it; scaling every composite changes no flag."""
import random
import statistics
import unittest

import support
from hypothesis import given
from hypothesis import strategies as st

from veltrix2.fleet import HostRun, ProcessorRun, judge_fleet, fleet_rows


def runs_of(host: str, *composites: float, model: str = "EPYC") -> list[HostRun]:
    return [HostRun(host, model, c, "ok") for c in composites]


def flags(rows: list) -> dict[str, str]:
    return {(g.host if g.cpu is None else f"{g.host}/{g.cpu}"): g.flags for g in rows}


class Rules(unittest.TestCase):
    def test_medians_and_ratios_against_the_fleets_median(self) -> None:
        runs = runs_of("a", 100, 104, 102) + runs_of("b", 90, 80) + runs_of("c", 110) + runs_of("d", 101, 99)
        rows, fleet, hosts = judge_fleet(runs, [], 5.0)
        self.assertEqual(hosts, 4)
        # The hosts' medians 102, 85, 110 and 100; the fleet's, the median of those.
        self.assertEqual(fleet, statistics.median([102, 85, 110, 100]))
        self.assertEqual([(g.host, g.runs, g.median) for g in rows],
                         [("a", 3, 102), ("b", 2, 85), ("c", 1, 110), ("d", 2, 100)])
        for g in rows:
            assert g.median is not None
            self.assertEqual(g.ratio, g.median / 101)

    def test_slow_needs_the_median_past_the_threshold_and_every_run_below_the_fleet(self) -> None:
        good = runs_of("g1", 100) + runs_of("g2", 100) + runs_of("g3", 100)
        cases = [  # the host's composites, the threshold, its flags
            ((80, 80, 80), 5.0, "slow"),
            ((96, 96, 96), 5.0, ""),             # within the threshold
            ((94, 94, 94), 5.0, "slow"),
            ((94, 94, 94), 6.0, ""),
            ((80, 80, 100), 5.0, ""),            # its best run reaches the fleet's median
            ((80, 80, 99.99), 5.0, "slow"),
            ((99.9,), 0.0, "slow"),
            ((100,), 0.0, ""),
        ]
        for composites, threshold, expected in cases:
            with self.subTest(composites=composites, threshold=threshold):
                rows, fleet, _ = judge_fleet(good + runs_of("h", *composites), [], threshold)
                self.assertEqual(fleet, 100)
                self.assertEqual(flags(rows), {"g1": "", "g2": "", "g3": "", "h": expected})

    def test_a_wrong_answer_is_flagged_and_its_run_has_no_composite(self) -> None:
        runs = runs_of("a", 100, 100) + [HostRun("a", "EPYC", None, "wrong")] + \
            [HostRun("b", "EPYC", None, "wrong")] + runs_of("c", 80)
        rows, fleet, hosts = judge_fleet(runs, [], 5.0)
        self.assertEqual(fleet, 90)
        self.assertEqual([(g.host, g.runs, g.wrong, g.median, g.ratio, g.flags) for g in rows],
                         [("a", 3, 1, 100, 100 / 90, "WRONG"), ("b", 1, 1, None, None, "WRONG"),
                          ("c", 1, 0, 80, 80 / 90, "slow")])
        self.assertEqual(judge_fleet([HostRun("a", "EPYC", None, "wrong")], [], 5.0)[1:], (None, 1))

    def test_each_processor_follows_its_host_and_is_judged_against_the_hosts_fleet(self) -> None:
        runs = runs_of("a", 100) + runs_of("b", 100) + runs_of("b", 100, model="Xeon")
        processors = [ProcessorRun("b", "EPYC", 1, 60.0, "ok"), ProcessorRun("b", "EPYC", 0, 100.0, "ok"),
                      ProcessorRun("b", "EPYC", 1, 62.0, "wrong"), ProcessorRun("a", "EPYC", 0, 99.0, "ok")]
        rows, fleet, hosts = judge_fleet(runs, processors, 5.0)
        self.assertEqual((fleet, hosts), (100, 3))
        self.assertEqual([(g.host, g.processor, g.cpu, g.runs, g.median, g.flags) for g in rows], [
            ("a", "EPYC", None, 1, 100, ""), ("a", "EPYC", 0, 1, 99, ""),
            ("b", "EPYC", None, 1, 100, ""), ("b", "EPYC", 0, 1, 100, ""), ("b", "EPYC", 1, 2, 61, "slow WRONG"),
            ("b", "Xeon", None, 1, 100, "")])

    def test_the_store_gives_the_fleet_the_runs_of_the_selection(self) -> None:
        con = support.memory_store()
        self.addCleanup(con.close)
        records = [support.record(seed=i, host=h, repetitions=1, when=i)
                   for i, h in enumerate(["n1", "n2", "n1", "n3", "n2"])]
        records.append(support.record(seed=9, host="n1", repetitions=1, when=9, each_cpu=[1.0, 0.5]))
        support.store_runs(con, records, ["x", "x", "x", "y", "x", "x"])
        rows, fleet, hosts = fleet_rows(con, ["tag:x"], 5.0)
        self.assertEqual([(g.host, g.cpu, g.runs) for g in rows],
                         [("n1", None, 3), ("n1", 0, 1), ("n1", 1, 1), ("n2", None, 2)])
        self.assertEqual(rows[0].values, [r["composite_mflops"] for r in records if r["machine"]["host"] == "n1"])
        self.assertEqual(rows[2].values, [records[5]["cpus"][1]["composite_mflops"]])
        self.assertEqual(hosts, 2)


hosts = st.lists(st.tuples(st.sampled_from(["a", "b", "c", "d", "e"]), support.rates(1000, 20000),
                           st.sampled_from(["ok", "ok", "wrong"])), min_size=1, max_size=20)


class Properties(unittest.TestCase):
    @given(hosts, st.sampled_from([0.25, 0.5, 2.0, 1024.0]), st.sampled_from([0.0, 5.0, 20.0]))
    def test_scaling_every_composite_by_a_power_of_two_changes_no_flag(self, hosts_drawn: list, factor: float,
                                                                         threshold: float) -> None:
        def runs(scale: float) -> list[HostRun]:
            return [HostRun(h, "EPYC", None if v == "wrong" else c * scale, v) for h, c, v in hosts_drawn]

        plain, scaled = judge_fleet(runs(1.0), [], threshold), judge_fleet(runs(factor), [], threshold)
        self.assertEqual([(g.host, g.flags, g.ratio) for g in scaled[0]],
                         [(g.host, g.flags, g.ratio) for g in plain[0]])

    @given(hosts, st.randoms())
    def test_the_order_of_a_hosts_runs_changes_nothing_but_the_order_of_the_hosts(self, hosts_drawn: list,
                                                                                 rng: random.Random) -> None:
        runs = [HostRun(h, "EPYC", None if v == "wrong" else c, v) for h, c, v in hosts_drawn]
        shuffled = list(runs)
        rng.shuffle(shuffled)
        plain, other = judge_fleet(runs, [], 5.0), judge_fleet(shuffled, [], 5.0)
        self.assertEqual(plain[1:], other[1:])
        self.assertEqual(sorted((g.host, g.median, g.flags, g.wrong) for g in plain[0]),
                         sorted((g.host, g.median, g.flags, g.wrong) for g in other[0]))


if __name__ == "__main__":
    unittest.main()

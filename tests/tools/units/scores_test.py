#!/usr/bin/python3
"""A stored run's composite and wrongness (veltrix2.scores): a run of one
processor as its record says; a run that measured each processor by its
processors, their composites from their entries or, where an entry has
none, from its rates; wrong only when a processor computed a wrong answer;
and the fleet built on them."""
import statistics
import unittest
from typing import Any, Optional

import support

from veltrix2.fleet import fleet_rows
from veltrix2.kernels import KERNEL_NAMES
from veltrix2.scores import entry_composite, run_scores, score_text
from veltrix2.selections import parse_selection

MEANS = support.record_fixture.MEANS


def per_cpu(seed: int, factors: list[float], host: str = "node01", top: bool = False,
            drop: tuple[int, ...] = (), wrong: tuple[int, ...] = (), scale: float = 1.0) -> dict[str, Any]:
    """A record of --each-cpu with one processor a factor; the top-level
    composite null unless TOP (as older builds write it: the median then);
    the processors of DROP without a composite of their own; those of WRONG
    with a wrong answer."""
    r = support.record(seed=seed, host=host, when=seed, repetitions=3, each_cpu=factors,
                       means={k: v * scale for k, v in MEANS.items()})
    for cpu in r["cpus"]:
        if cpu["cpu"] in drop:
            cpu["composite_mflops"] = None
        if cpu["cpu"] in wrong:
            cpu["verdict"] = "wrong"
            cpu["wrong_kernels"] = ["LU"]
            cpu["kernels"][4]["check"] = "wrong"
            cpu["composite_mflops"] = None
    composites = [composite_of_entry(c) for c in r["cpus"]]
    # A top-level composite other than the processors' median, to tell which is read.
    r["composite_mflops"] = statistics.median(composites) * 1.01 if top else None
    if wrong:
        r["verdict"], r["exit_status"], r["composite_mflops"] = "wrong", 1, None
    return r


def composite_of_entry(entry: dict[str, Any]) -> float:
    return sum(k["rate_mflops"] for k in entry["kernels"]) / len(KERNEL_NAMES)


class Scores(unittest.TestCase):
    def setUp(self) -> None:
        self.con = support.memory_store()
        self.addCleanup(self.con.close)

    def test_each_kind_of_run_gets_its_composite_and_its_wrongness(self) -> None:
        plain = support.record(seed=1, when=0)
        wrong_plain = support.record(seed=2, when=1, wrong=("FFT",))
        older = per_cpu(3, [1.0, 0.5, 0.9])
        newer = per_cpu(4, [1.0, 0.5, 0.9, 0.8], top=True)
        dropped = per_cpu(5, [1.0, 0.6, 0.7], drop=(0, 2))
        bad_cpu = per_cpu(6, [1.0, 1.0], wrong=(1,))
        # A processor flagged slow is no wrong answer; a wrong one makes its
        # run wrong whatever the top of the record says.
        older["cpus"][1]["verdict"] = "slow"
        bad_cpu_only = per_cpu(8, [1.0, 1.0], wrong=(0,))
        bad_cpu_only.update(verdict="ok", exit_status=0)
        # A correct run that gave no composite (it reported no score).
        unscored = support.record(seed=9, when=9)
        unscored["composite_mflops"] = None
        records = [plain, wrong_plain, older, newer, dropped, bad_cpu, bad_cpu_only, unscored]
        ids = support.store_runs(self.con, records)
        scores = run_scores(self.con, parse_selection([]))
        expected: list[tuple[Optional[float], bool]] = [
            (plain["composite_mflops"], False),
            (None, True),
            (statistics.median(composite_of_entry(c) for c in older["cpus"]), False),
            (newer["composite_mflops"], False),
            (statistics.median(composite_of_entry(c) for c in dropped["cpus"]), False),
            (None, True),
            (None, True),
            (None, False),
        ]
        for run, (composite, wrong) in zip(ids, expected):
            with self.subTest(run=run):
                got = scores[run]
                self.assertEqual(got.wrong, wrong)
                if composite is None:
                    self.assertIsNone(got.composite)
                else:
                    assert got.composite is not None
                    self.assertAlmostEqual(got.composite, composite, delta=1e-9 * composite)
        self.assertEqual([score_text(scores[i]) for i in ids[:2]], [f"{plain['composite_mflops']:.2f}", "wrong"])
        self.assertEqual(score_text(scores[ids[2]]), f"{expected[2][0]:.2f}")
        self.assertEqual(score_text(scores[ids[7]]), "-")
        # A selection's scores are those of its runs alone.
        self.assertEqual(sorted(run_scores(self.con, parse_selection(["3-4"]))), ids[2:4])

    def test_an_entry_without_a_composite_of_its_own_is_the_mean_of_its_rates_in_run_order(self) -> None:
        entry = per_cpu(7, [1.0])["cpus"][0]
        own = entry["composite_mflops"]
        self.assertEqual(entry_composite(entry), own)
        entry["composite_mflops"] = None
        rates = [k["rate_mflops"] for k in entry["kernels"]]
        self.assertEqual(entry_composite(entry), ((((rates[0] + rates[1]) + rates[2]) + rates[3]) + rates[4]) / 5)
        cases: list[Any] = [  # entries without a composite to give
            dict(entry, kernels=entry["kernels"][:4]),
            dict(entry, kernels=entry["kernels"][::-1]),
            dict(entry, kernels=[dict(k, rate_mflops=None) for k in entry["kernels"]]),
            dict(entry, kernels=[dict(k, rate_mflops=True) for k in entry["kernels"]]),
            dict(entry, kernels="FFT"), dict(entry, kernels=None), None, [], "cpu",
            dict(entry, composite_mflops=False, kernels=[]),
        ]
        for case in cases:
            with self.subTest(case=str(case)[:60]):
                self.assertIsNone(entry_composite(case))

    def test_a_fleet_of_per_processor_records_has_host_medians_and_flags_the_slow_host(self) -> None:
        records = [per_cpu(10 + h, [1.0, 0.97, 1.02, 0.99], host=f"host-{h:02d}",
                           scale=0.5 if h == 7 else 1.0) for h in range(1, 11)]
        support.store_runs(self.con, records)
        rows, fleet, hosts = fleet_rows(self.con, [], 5.0)
        self.assertEqual(hosts, 10)
        hosts_rows = [g for g in rows if g.cpu is None]
        self.assertEqual([g.host for g in hosts_rows], [f"host-{h:02d}" for h in range(1, 11)])
        for g, r in zip(hosts_rows, records):
            self.assertEqual(g.values, [statistics.median(composite_of_entry(c) for c in r["cpus"])])
        self.assertIsNotNone(fleet)
        self.assertEqual({g.host: g.flags for g in hosts_rows if g.flags}, {"host-07": "slow"})
        self.assertEqual(sum(g.cpu is not None for g in rows), 40)
        self.assertEqual(sum(g.wrong for g in rows), 0)


if __name__ == "__main__":
    unittest.main()

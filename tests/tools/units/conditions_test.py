#!/usr/bin/python3
"""Whether two sides' runs were measured under the same conditions
(veltrix2.conditions): a table of records that differ in one way each, and
the one line each gives; records that differ only in what a comparison of
builds compares give none."""
import unittest
from typing import Any, Callable

import support

from veltrix2 import conditions

Change = Callable[[dict[str, Any]], None]


def setter(*path: str, value: Any) -> Change:
    def change(r: dict[str, Any]) -> None:
        at = r
        for key in path[:-1]:
            at = at[key]
        at[path[-1]] = value
    return change


def load(value: float) -> Change:
    return setter("conditions", "load_average_start", value=[value, 1.0, 1.0])


def disturb(r: dict[str, Any]) -> None:
    s = r["kernels"][4]["samples"][0]
    s["wall_seconds"], s["cpu_seconds"] = 0.2, 0.17


def side(n: int, change: Change = lambda r: None, changed: int = -1) -> list[dict[str, Any]]:
    """N records, the first CHANGED of them (all with -1) changed."""
    records = [support.record(seed=i, repetitions=2, when=i) for i in range(n)]
    for r in records[:changed if changed >= 0 else n]:
        change(r)
    return records


class Differences(unittest.TestCase):
    def test_each_way_two_sides_differ(self) -> None:
        cases: list[tuple[str, list[dict[str, Any]], list[dict[str, Any]], list[str]]] = [
            ("the same conditions", side(5), side(5), []),
            ("another processor", side(5), side(5, setter("machine", "cpu_model", value="AMD EPYC 9654")),
             ["processor model: A Intel(R) Xeon(R) Platinum 8488C; B AMD EPYC 9654"]),
            ("another kernel release", side(3), side(3, setter("machine", "kernel_release", value="6.12.0")),
             ["kernel release: A 6.1.0-28-amd64; B 6.12.0"]),
            ("other microcode", side(3), side(3, setter("machine", "microcode", value="0x2b000600")),
             ["microcode: A 0x2b000590; B 0x2b000600"]),
            ("another governor", side(3), side(3, setter("conditions", "governor", value="powersave")),
             ["governor: A performance; B powersave"]),
            ("other sizes", side(3), side(3, setter("sizes", "lu_side", value=1000)), ["problem sizes: A default {\"fft_points\": 1024, \"lu_side\": 100, \"sor_side\": 100, "
              "\"sparse_nonzeros\": 5000, \"sparse_order\": 1000}; B default {\"fft_points\": 1024, "
              "\"lu_side\": 1000, \"sor_side\": 100, \"sparse_nonzeros\": 5000, \"sparse_order\": 1000}"]),
            ("another minimum time", side(3), side(3, setter("min_time", value=2.0)), ["minimum time: A 0.1; B 2.0"]),
            # The busy minute: 2.5 against 2.8 to 8.7.
            ("a busier machine", side(5, load(2.5)), side(5, load(8.7)), ["load: median load average A 2.50, B 8.70"]),
            ("a little busier", side(5, load(2.5)), side(5, load(3.3)), []),
            ("busier on the edge", side(5, load(1.0)), side(5, load(2.7)), ["load: median load average A 1.00, B 2.70"]),
            ("a few busy runs", side(5, load(0.1)), side(5, load(9.0), changed=2), []),
            ("disturbed runs", side(8), side(8, disturb, changed=6),
             ["disturbed runs (another program had the processor): A 0 of 8, B 6 of 8"]),
            ("few disturbed runs", side(8), side(8, disturb, changed=3), []),
            # A busy machine's chance: p 0.15.
            ("disturbed by chance", side(9, disturb, changed=3), side(9, disturb, changed=7), []),
            ("disturbed alike", side(8, disturb, changed=3), side(8, disturb, changed=3), []),
            ("a mixture of builds", side(4), side(4, setter("program", "revision", value="1b06add"), changed=2),
             ["B mixes 2 builds: 0ae6d64 Release native, 1b06add Release native"]),
            ("a mixture of versions", side(4, setter("program", "version", value="1.1"), changed=1), side(4),
             ["A mixes 2 program versions: 1.0, 1.1"]),
            ("a mixture of compilers", side(4), side(4, setter("program", "compiler", value="clang 16"), changed=1),
             ["B mixes 2 compilers: clang 16, g++ 12.2.0"]),
            # What a comparison of builds compares.
            ("another build", side(4), side(4, setter("program", "revision", value="1b06add")), []),
            ("other flags", side(4), side(4, setter("program", "flags", value="-O2")), []),
            ("another host", side(4), side(4, setter("machine", "host", value="node07")), []),
        ]
        for name, a, b, expected in cases:
            with self.subTest(name):
                self.assertEqual(conditions.differences(a, b), expected)
                # Swapped, the sides give as many lines.
                self.assertEqual(len(conditions.differences(b, a)), len(expected))

    def test_records_without_conditions_give_no_load_and_no_disturbance(self) -> None:
        a, b = side(3), side(3, load(9.0))
        for r in a:
            del r["conditions"]["load_average_start"]
            r["kernels"] = []
        self.assertEqual(conditions.differences(a, b), [])
        self.assertIsNone(conditions.load_before(a[0]))
        self.assertFalse(conditions.disturbed(a[0]))

    def test_fisher_p_against_every_split(self) -> None:
        import itertools
        cases = [(3, 9, 7, 9), (0, 8, 6, 8), (0, 8, 0, 8), (1, 10, 9, 10), (2, 5, 0, 7), (4, 4, 0, 3)]
        for k, n, j, m in cases:
            # Every way to choose which K + J of the N + M runs are the
            # disturbed ones, equally likely; those no likelier than this split.
            counts: dict[int, int] = {}
            for chosen in itertools.combinations(range(n + m), k + j):
                x = sum(c < n for c in chosen)
                counts[x] = counts.get(x, 0) + 1
            total = sum(counts.values())
            expected = sum(c for c in counts.values() if c <= counts[k]) / total
            self.assertAlmostEqual(conditions.fisher_p(k, n, j, m), expected, delta=1e-12, msg=(k, n, j, m))

    def test_a_disturbed_run(self) -> None:
        cases = [  # wall, cpu, disturbed
            (0.2, 0.17, True), (0.2, 0.181, False), (0.099, 0.05, False), (0.1, 0.089, True)]
        for wall, cpu, expected in cases:
            r = support.record(seed=1, repetitions=1)
            r["kernels"][2]["samples"][0].update(wall_seconds=wall, cpu_seconds=cpu)
            self.assertEqual(conditions.disturbed(r), expected, (wall, cpu))


if __name__ == "__main__":
    unittest.main()

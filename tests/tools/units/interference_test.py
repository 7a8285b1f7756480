#!/usr/bin/python3
"""The calibration bench's figures (bench/interference.py): the rule it
applies is the program's at the program's limits, a run is flagged by a
disturbed sample or a shared processor, effects are against the nearest
quiet runs, and the intervals are exact binomial ones."""
import os
import sys
import unittest
from typing import Any

import support

sys.path.insert(0, os.path.join(os.path.dirname(support.SCHEMA), "..", "bench"))
import interference  # noqa: E402


def run(kind: str, t: float, composite: float, **conditions: Any) -> dict[str, Any]:
    sample = {"wall_seconds": 0.2, "cpu_seconds": 0.2, "conditions": dict(conditions, disturbed=[])}
    return {"kind": kind, "strength": "3" if kind != "quiet" else "0", "sizes": "large", "time": t,
            "record": {"composite_mflops": composite,
                       "kernels": [{"working_set_bytes": 16e6, "samples": [sample]}]}}


class Interference(unittest.TestCase):
    def test_the_limits_are_the_programs(self) -> None:
        limits = interference.program_limits()
        self.assertEqual(set(limits), {"SHORTEST_SECONDS", "OTHERS_LIMIT", "SHARED_BYTES", "SIBLING_LIMIT",
                                       "STEAL_LIMIT", "INVOLUNTARY_PER_SECOND", "FREQUENCY_DROP"})

    def test_a_run_is_flagged_by_a_cause_or_a_shared_processor_only(self) -> None:
        limits = interference.program_limits()
        busy = limits["OTHERS_LIMIT"]
        cases = [  # what, the run, flagged
            ("quiet", run("quiet", 0, 100.0, others_busy=0.0), False),
            ("others at the limit", run("stream", 0, 100.0, others_busy=busy), True),
            ("others below it", run("stream", 0, 100.0, others_busy=busy - 0.01), False),
            ("steal", run("quiet", 0, 100.0, steal=limits["STEAL_LIMIT"]), True),
        ]
        shared = run("same", 0, 100.0)
        shared["record"]["kernels"][0]["samples"][0]["cpu_seconds"] = 0.1
        cases.append(("a shared processor", shared, True))
        small = run("stream", 0, 100.0, others_busy=1.0)
        small["record"]["kernels"][0]["working_set_bytes"] = limits["SHARED_BYTES"] - 1
        cases.append(("work within the own caches", small, False))
        short = run("stream", 0, 100.0, others_busy=1.0)
        short["record"]["kernels"][0]["samples"][0]["wall_seconds"] = limits["SHORTEST_SECONDS"] / 2
        short["record"]["kernels"][0]["samples"][0]["cpu_seconds"] = limits["SHORTEST_SECONDS"] / 2
        cases.append(("too short to tell", short, False))
        for what, r, expected in cases:
            with self.subTest(what):
                self.assertEqual(interference.flagged(r, limits), expected)

    def test_effects_are_against_the_nearest_quiet_runs_and_intervals_are_exact(self) -> None:
        runs = [run("quiet", t, 100.0 + t) for t in range(20)] + [run("stream", 10.5, 90.0)]
        effects = interference.effects(runs)
        # The 8 quiet runs nearest to t = 10.5 are t = 7 .. 14: median 110.5.
        self.assertAlmostEqual(effects[-1], 90.0 / 110.5 - 1.0)
        low, high = interference.interval(0, 300)
        self.assertEqual(low, 0.0)
        self.assertAlmostEqual(high, 1.0 - 0.025 ** (1 / 300), places=9)
        low, high = interference.interval(300, 300)
        self.assertAlmostEqual(low, 0.025 ** (1 / 300), places=9)
        self.assertEqual(high, 1.0)
        low, high = interference.interval(5, 10)
        self.assertAlmostEqual(low, 0.187086, places=5)
        self.assertAlmostEqual(high, 0.812914, places=5)
        text = interference.table(runs, interference.program_limits())
        self.assertIn("| none (quiet) | large | 20 |", text)
        self.assertIn("memory stream on 3 other processor(s) | large | 1 | -18.6 % |", text)


if __name__ == "__main__":
    unittest.main()

"""Whether two sets of runs were measured under the same conditions, from
their records: the difference of two sides' rates is the builds' only when
nothing else about their runs differs.

differences(a, b) gives one line for each way the sides differ:

- the machine: processor model, operating system kernel release,
  microcode, frequency driver and governor;
- the work: problem sizes and minimum time;
- the load: the median load average over the minute before each run
  started, when the sides' medians are more than LOAD_SLACK + LOAD_SHARE x
  the larger apart (2.5 against 8.7 is; 2.5 against 3.0 is not);
- disturbed runs: a run is disturbed when one of its samples lasted at
  least DISTURBED_SECONDS of wall time and had the processor for less than
  DISTURBED_SHARE of it (the benchmark's own warning of a shared
  processor), or, in records that hold each sample's conditions (schema
  version 3), when the benchmark found a cause that disturbed one (the
  other processors busy, a busy SMT sibling, steal, other programs on its
  processor, a frequency drop, throttling); the sides differ when their shares of disturbed runs are
  further apart than chance makes them (Fisher's exact test, two-sided, at
  DISTURBED_ALPHA): on a busy machine the runs of two interleaved sides are
  disturbed alike, a few more on one side or the other by chance;
- builds and versions within a side: a side whose runs are of more than one
  build (revision, build type, tuning) or program version, compiler or
  record schema is a mixture, whatever the other side holds.

The builds of the two sides may differ: that is what a comparison of builds
compares. A comparison whose sides differ in any of these is unsure, however
clear its rates.
"""
import json
import math
import statistics
from typing import Any, Callable, Optional, Sequence

from .records import build_of

Record = dict[str, Any]

LOAD_SLACK = 1.0
LOAD_SHARE = 0.25
DISTURBED_SECONDS = 0.1
DISTURBED_SHARE = 0.9
DISTURBED_ALPHA = 0.05


def _get(record: Record, *path: str) -> Any:
    """The value at PATH in RECORD, None where any step is missing."""
    value: Any = record
    for key in path:
        if not isinstance(value, dict):
            return None
        value = value.get(key)
    return value


# What a side's runs must share with the other side's: a label and the value of a record.
_SHARED: tuple[tuple[str, Callable[[Record], Any]], ...] = (
    ("processor model", lambda r: _get(r, "machine", "cpu_model")),
    ("kernel release", lambda r: _get(r, "machine", "kernel_release")),
    ("microcode", lambda r: _get(r, "machine", "microcode")),
    ("frequency driver", lambda r: _get(r, "conditions", "frequency_driver")),
    ("governor", lambda r: _get(r, "conditions", "governor")),
    ("problem sizes", lambda r: f"{_get(r, 'size_set')} {json.dumps(_get(r, 'sizes'), sort_keys=True)}"),
    ("minimum time", lambda r: _get(r, "min_time")),
)

# What the runs of one side must share among themselves.
_WITHIN: tuple[tuple[str, Callable[[Record], Any]], ...] = (
    ("builds", lambda r: build_of(r["program"]) if isinstance(r.get("program"), dict) else None),
    ("program versions", lambda r: _get(r, "program", "version")),
    ("compilers", lambda r: _get(r, "program", "compiler")),
    ("record schemas", lambda r: r.get("schema_version")),
)


def _text(value: Any) -> str:
    """A condition's value as the warning shows it."""
    return "unknown" if value is None else str(value)


def load_before(record: Record) -> Optional[float]:
    """The load average over the minute before the run started, None where
    the record has none."""
    load = _get(record, "conditions", "load_average_start")
    if isinstance(load, list) and load and isinstance(load[0], (int, float)) and not isinstance(load[0], bool):
        return float(load[0])
    return None


def sample_disturbed(sample: Any) -> bool:
    """True when a sample lasted at least DISTURBED_SECONDS of wall time and
    had the processor for less than DISTURBED_SHARE of it, or when its
    conditions (records of schema version 3) name a cause that disturbed it."""
    if not isinstance(sample, dict):
        return False
    wall, cpu = sample.get("wall_seconds"), sample.get("cpu_seconds")
    if isinstance(wall, (int, float)) and isinstance(cpu, (int, float)) and \
            wall >= DISTURBED_SECONDS and cpu < DISTURBED_SHARE * wall:
        return True
    conditions = sample.get("conditions")
    causes = conditions.get("disturbed") if isinstance(conditions, dict) else None
    return isinstance(causes, list) and len(causes) > 0


def disturbed(record: Record) -> bool:
    """True when a sample of the run is disturbed (sample_disturbed)."""
    for kernel in _get(record, "kernels") or []:
        for s in (kernel.get("samples") if isinstance(kernel, dict) else None) or []:
            if sample_disturbed(s):
                return True
    return False


def fisher_p(k: int, n: int, j: int, m: int) -> float:
    """The two-sided p value of Fisher's exact test of K of N against J of
    M: the chance, with the K + J counted spread over the N + M at random,
    of a split no likelier than this one."""
    total, drawn = n + m, k + j
    ways = math.comb(total, drawn)

    def chance(x: int) -> float:
        return math.comb(n, x) * math.comb(m, drawn - x) / ways

    seen = chance(k)
    low, high = max(0, drawn - m), min(n, drawn)
    return min(1.0, sum(chance(x) for x in range(low, high + 1) if chance(x) <= seen * (1 + 1e-9)))


def loads_differ(a: float, b: float) -> bool:
    """True when two sides' median loads are too far apart to compare."""
    return abs(a - b) > LOAD_SLACK + LOAD_SHARE * max(a, b)


def differences(a: Sequence[Record], b: Sequence[Record]) -> list[str]:
    """One line for each way the conditions of the runs A and B differ."""
    lines = []
    for label, value in _SHARED:
        va = sorted({_text(value(r)) for r in a})
        vb = sorted({_text(value(r)) for r in b})
        if va != vb:
            lines.append(f"{label}: A {', '.join(va)}; B {', '.join(vb)}")
    loads = [[x for x in map(load_before, side) if x is not None] for side in (a, b)]
    if loads[0] and loads[1]:
        la, lb = statistics.median(loads[0]), statistics.median(loads[1])
        if loads_differ(la, lb):
            lines.append(f"load: median load average A {la:.2f}, B {lb:.2f}")
    if a and b:
        da, db = sum(map(disturbed, a)), sum(map(disturbed, b))
        if fisher_p(da, len(a), db, len(b)) < DISTURBED_ALPHA:
            lines.append(f"disturbed runs (another program had the processor): A {da} of {len(a)}, "
                         f"B {db} of {len(b)}")
    for name, side in (("A", a), ("B", b)):
        for label, value in _WITHIN:
            seen = sorted({_text(value(r)) for r in side})
            if len(seen) > 1:
                lines.append(f"{name} mixes {len(seen)} {label}: {', '.join(seen)}")
    return lines

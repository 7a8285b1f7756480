"""A veltrix2-sweep JSON report, its shape checked before anything is drawn
from it: the points of its size and thread charts, and its context."""
import statistics
from typing import Any

from .frame import Failure, one_line
from .kernels import SWEEP_NAMES, SWEEP_REPORT_GROUPS
from .reading import number

# Limits of the values a chart is drawn from: past them the entry is not a
# measurement of this machine but a broken or forged file.
MAX_MFLOPS = 1e12
MAX_BYTES = 2 ** 62
MAX_THREADS = 1 << 20

Point = tuple[float, float]


def _median_points(groups: dict[Any, list[Point]]) -> list[Point]:
    return sorted((statistics.median(x for x, _ in v), statistics.median(y for _, y in v))
                  for v in groups.values())


def sweep_points(report: Any) -> tuple[dict[str, list[Point]], dict[tuple[str, str], list[Point]]]:
    """The points a chart of a veltrix2-sweep report draws, from the
    iterations that have an Mflops counter and no error:
    (sizes, threads), where sizes is {sweep name: [(bytes, Mflops)]} and
    threads is {(sweep name, size set): [(threads, Mflops)]}, each point the
    median over its repetitions, sorted. Entries of other benchmarks are left
    out; an entry of ours that lacks what its point needs is a Failure."""
    if not isinstance(report, dict):
        raise Failure("it is not a JSON object")
    benchmarks = report.get("benchmarks", [])
    if not isinstance(benchmarks, list):
        raise Failure("its \"benchmarks\" is not a list")
    sizes: dict[str, dict[str, list[Point]]] = {}
    threads: dict[tuple[str, str], dict[int, list[Point]]] = {}
    for i, b in enumerate(benchmarks):
        if not isinstance(b, dict):
            raise Failure(f"benchmark {i + 1} is not an object")
        name = b.get("run_name", b.get("name"))
        if not isinstance(name, str):
            raise Failure(f"benchmark {i + 1} has no name")
        where = f"benchmark {i + 1} ({one_line(name, 60)})"
        run_type = b.get("run_type", "iteration")
        if run_type != "iteration" or b.get("error_occurred") or "Mflops" not in b:
            continue
        parts = name.split("/")
        if parts[0] in SWEEP_REPORT_GROUPS:
            parts = parts[1:]
        if len(parts) >= 2 and parts[0] in SWEEP_NAMES:
            mflops = number(b["Mflops"], f"the Mflops of {where}", 0, MAX_MFLOPS)
            size = number(b.get("bytes"), f"the bytes of {where}", 0, MAX_BYTES)
            sizes.setdefault(parts[0], {}).setdefault("/".join(parts[1:]), []).append((size, mflops))
        elif len(parts) >= 3 and parts[0] == "Threads" and parts[1] in SWEEP_NAMES:
            mflops = number(b["Mflops"], f"the Mflops of {where}", 0, MAX_MFLOPS)
            count = b.get("threads", 1)
            if not isinstance(count, int):
                raise Failure(f"the threads of {where} are not a whole number")
            number(count, f"the threads of {where}", 0, MAX_THREADS)
            threads.setdefault((parts[1], parts[2]), {}).setdefault(count, []).append((count, mflops))
    return ({k: _median_points(v) for k, v in sizes.items()},
            {k: _median_points(v) for k, v in threads.items()})


def sweep_context(report: dict[str, Any]) -> dict[str, Any]:
    """The report's context as an object ({} when there is none), its caches
    checked: a list of objects with a level, a type and a size in bytes."""
    context = report.get("context", {})
    if not isinstance(context, dict):
        raise Failure("its \"context\" is not an object")
    caches = context.get("caches", [])
    if not isinstance(caches, list):
        raise Failure("its context's \"caches\" is not a list")
    for i, c in enumerate(caches):
        if not isinstance(c, dict) or not isinstance(c.get("type"), str):
            raise Failure(f"cache {i + 1} of its context has no type")
        for key, high in (("level", 16), ("size", MAX_BYTES)):
            if not isinstance(c.get(key), int):
                raise Failure(f"cache {i + 1} of its context has no whole {key}")
            number(c[key], f"the {key} of cache {i + 1} of its context", 0, high)
    return context

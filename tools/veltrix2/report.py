"""The benchmark's report on standard output, read by position as scripts
are promised: one line "Composite Score:" and right after it one line a
kernel in the run order."""
import math
import re

from .frame import Failure, one_line
from .kernels import COMPOSITE, KERNELS

_RATE = r"([0-9]+(?:\.[0-9]+)?)"
_COMPOSITE_LINE = re.compile(r"Composite Score:\s+" + _RATE)
_KERNEL_LINES = [re.compile(re.escape(k.label) + r"\s+Mflops:\s+" + _RATE + r"(?:\s+\([^()]*\))?")
                 for k in KERNELS]


def report_rates(text: str) -> dict[str, float]:
    """The rates of a veltrix2 report on standard output: {kernel name:
    Mflops, COMPOSITE: score}. The report is read by position: one line
    "Composite Score:" and right after it one line a kernel in the run
    order, each with a plain decimal rate. Raises Failure naming what is
    missing or wrong."""
    lines = text.splitlines()
    starts = [i for i, line in enumerate(lines) if line.startswith("Composite Score:")]
    if not starts:
        raise Failure("printed no veltrix2 report (no line \"Composite Score:\")")
    if len(starts) > 1:
        raise Failure("printed more than one \"Composite Score:\" line")
    first = starts[0]
    m = _COMPOSITE_LINE.fullmatch(lines[first].rstrip())
    if not m:
        raise Failure(f"printed a composite score that is not a rate: {one_line(lines[first], 80)}")
    rates = {COMPOSITE: float(m.group(1))}
    for offset, (kernel, pattern) in enumerate(zip(KERNELS, _KERNEL_LINES), 1):
        at = first + offset
        line = lines[at].rstrip() if at < len(lines) else ""
        m = pattern.fullmatch(line)
        if not m:
            if at >= len(lines) or not line.startswith(kernel.label):
                raise Failure(f"printed no {kernel.name} line where the report has it (line {at + 1})")
            raise Failure(f"printed a {kernel.name} rate that is not a rate: {one_line(line, 80)}")
        rates[kernel.name] = float(m.group(1))
    for name, rate in rates.items():
        if not math.isfinite(rate):
            raise Failure(f"printed a {name} rate out of range")
    return rates

"""The five kernels in the run order, with the names each output gives them,
and the composite score: their rates' mean."""
from typing import NamedTuple, Sequence


class Kernel(NamedTuple):
    """One kernel: its name in the report and the run record, the label that
    opens its report line, and its name in the sweep."""
    name: str
    label: str
    sweep: str


KERNELS = (
    Kernel("FFT", "FFT", "FFT"),
    Kernel("SOR", "SOR", "SOR"),
    Kernel("MonteCarlo", "MonteCarlo:", "MonteCarlo"),
    Kernel("Sparse matmult", "Sparse matmult", "Sparse"),
    Kernel("LU", "LU", "LU"),
)
KERNEL_NAMES = tuple(k.name for k in KERNELS)
COMPOSITE = "Composite Score"
# The rows of every comparison: each kernel, then the composite.
ROWS = KERNEL_NAMES + (COMPOSITE,)
SWEEP_NAMES = tuple(k.sweep for k in KERNELS)

# The sweep's benchmarks at the report's own sizes, drawn as points of the
# size sweep: Report/FFT/1024 is the same work as FFT/1024.
SWEEP_REPORT_GROUPS = ("Report", "ReportLarge")


def composite_of(rates: Sequence[float]) -> float:
    """The composite score of one rate a kernel of a run, in the run order:
    their sum, added in that order, over the number of kernels, as the
    benchmark computes it. ValueError for no rate at all."""
    if not rates:
        raise ValueError("a composite of no rate")
    return sum(rates) / len(rates)

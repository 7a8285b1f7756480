"""Two sets of samples of one rate, A the base and B the candidate, judged.

With fewer than MIN_SAMPLES samples on a side the verdict is unsure;
otherwise a two-sided Mann-Whitney U test at ALPHA decides whether the two
differ, and the direction of its statistic says faster or slower; a
difference it does not find is no change. The ratio is B's median over A's,
with a CONFIDENCE bootstrap interval (percentile method, RESAMPLES
resamples, a fixed SEED: the same samples give the same interval). Only
rank-based and median-based figures: scaling both sides by one factor
changes no verdict.
"""
import importlib
import statistics
from typing import Any, NamedTuple, Optional, Sequence

from .frame import Failure

ALPHA = 0.05
MIN_SAMPLES = 4
CONFIDENCE = 0.95
RESAMPLES = 1000
SEED = 20261221
# The heading of the interval's column, from its confidence: "95% interval".
INTERVAL_HEADING = f"{CONFIDENCE * 100:g}% interval"

Interval = tuple[float, float]


def require_scipy() -> None:
    """Failure unless NumPy and SciPy, which the verdicts need, are installed."""
    try:
        importlib.import_module("numpy")
        importlib.import_module("scipy.stats")
    except ImportError:
        raise Failure("python3-scipy is not installed (Debian: apt-get install python3-scipy)")


def judge(a: Sequence[float], b: Sequence[float]) -> tuple[str, Optional[float]]:
    """(verdict, p value or None) of candidate samples B against base samples A:
    faster, slower, no change or unsure."""
    from scipy.stats import mannwhitneyu
    if len(a) < MIN_SAMPLES or len(b) < MIN_SAMPLES:
        return "unsure", None
    test = mannwhitneyu(b, a, alternative="two-sided")
    if not test.pvalue < ALPHA:
        return "no change", float(test.pvalue)
    return ("faster" if test.statistic > len(a) * len(b) / 2 else "slower"), float(test.pvalue)


def ratio_interval(a: Sequence[float], b: Sequence[float]) -> Optional[Interval]:
    """The CONFIDENCE bootstrap interval of median(B) / median(A), or None
    with fewer than two samples a side or a rate of A that is not positive."""
    import numpy as np
    from scipy.stats import bootstrap
    if len(a) < 2 or len(b) < 2 or min(a) <= 0:
        return None

    def ratio(x: Any, y: Any, axis: int) -> Any:
        return np.median(y, axis=axis) / np.median(x, axis=axis)

    result = bootstrap((np.asarray(a), np.asarray(b)), ratio, vectorized=True, n_resamples=RESAMPLES,
                       method="percentile", confidence_level=CONFIDENCE,
                       batch=max(1, 4000000 // (len(a) + len(b))), random_state=np.random.default_rng(SEED))
    return float(result.confidence_interval.low), float(result.confidence_interval.high)


class KernelComparison(NamedTuple):
    """One row of a comparison: a kernel (or the composite), each side's
    number of samples and median, the ratio of the medians with its
    interval, the test's p value and the verdict."""
    kernel: str
    n_a: int
    n_b: int
    median_a: Optional[float]
    median_b: Optional[float]
    ratio: Optional[float]
    interval: Optional[Interval]
    p: Optional[float]
    verdict: str


def compare_samples(kernel: str, a: Sequence[float], b: Sequence[float]) -> KernelComparison:
    """The row of KERNEL with base samples A and candidate samples B."""
    ma = statistics.median(a) if a else None
    mb = statistics.median(b) if b else None
    ratio = mb / ma if ma and mb is not None else None
    verdict, p = judge(a, b)
    return KernelComparison(kernel, len(a), len(b), ma, mb, ratio, ratio_interval(a, b), p, verdict)

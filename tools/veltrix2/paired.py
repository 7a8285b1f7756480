"""Paired samples of one rate judged: the base's and the candidate's rate in
the same round, round after round, as veltrix2-compare takes them.

A round's two runs are seconds apart and share the machine's state, so the
load, the frequency and the neighbours that move a rate from one round to
the next cancel in their ratio: the test is on the ratios, never on the two
sides' rates on their own. paired_verdict(base, candidate, alpha) is the
whole of it, and the function other modules call (veltrix2-bisect judges
each of its steps with it):

- Each pair with two positive, finite rates gives d = ln(candidate / base);
  other pairs are left out (a report of 0.00 has no ratio).
- The ratio is exp of the Hodges-Lehmann estimate: the median of the Walsh
  averages (d_i + d_j) / 2, i <= j.
- The interval is the distribution-free 1 - ALPHA interval of that
  estimate, from the exact distribution of Wilcoxon's signed-rank statistic:
  [W_(c), W_(M + 1 - c)] of the M = n (n + 1) / 2 sorted Walsh averages,
  with c the largest count such that P(T <= c - 1) <= ALPHA / 2.
- The verdict is the interval's: "slower" when all of it is below 1,
  "faster" when all of it is above 1, else "no change"; "unsure" when there
  are too few pairs for any interval at that ALPHA (six at 0.05), with the
  reason. Without ties the verdict is the exact two-sided signed-rank
  test's at ALPHA, whose p value (zero differences left out, tied ones at
  their mean rank) is given beside it.

Rows judged together (the kernels of one comparison) share one ALPHA:
family_alpha divides it among them (Bonferroni), so that a build against
itself shows a "slower" row in at most ALPHA of comparisons, however many
rows they have. Only ratios: scaling both sides by one factor, or every
round by a factor of its own, changes nothing.
"""
import math
from typing import NamedTuple, Optional, Sequence

ALPHA = 0.05

Interval = tuple[float, float]


class PairedVerdict(NamedTuple):
    """The verdict of paired samples: the pairs used, the ratio of the
    candidate to the base with its interval (None with too few pairs), the
    signed-rank test's p value (None without a nonzero difference), the
    verdict, and why it is unsure ("" otherwise)."""
    pairs: int
    ratio: Optional[float]
    interval: Optional[Interval]
    p: Optional[float]
    verdict: str
    reason: str


def family_alpha(rows: int, alpha: float = ALPHA) -> float:
    """The ALPHA of each of ROWS rows judged together."""
    return alpha / max(rows, 1)


def _rank_sum_counts(ranks: Sequence[int]) -> list[int]:
    """counts[t]: how many of the 2^n ways to sign RANKS give the positive
    ones the sum t."""
    counts = [1]
    for r in ranks:
        grown = counts + [0] * r
        for t, c in enumerate(counts):
            grown[t + r] += c
        counts = grown
    return counts


def _lower_count(n: int, alpha: float) -> int:
    """The largest c with P(T <= c - 1) <= ALPHA / 2 for the signed-rank
    statistic T of n pairs without ties; 0 when even P(T <= 0) is larger."""
    counts = _rank_sum_counts(range(1, n + 1))
    total = 2 ** n
    below = 0
    c = 0
    for t, k in enumerate(counts):
        below += k
        if below / total > alpha / 2:
            break
        c = t + 1
    return c


def min_pairs(alpha: float = ALPHA) -> int:
    """The fewest pairs that give an interval at ALPHA: P(T <= 0) = 2^-n
    must be at most ALPHA / 2."""
    n = 1
    while 2.0 ** -n > alpha / 2:
        n += 1
    return n


def log_ratios(base: Sequence[float], candidate: Sequence[float]) -> list[float]:
    """ln(candidate / base) of each pair whose two rates are positive and
    finite."""
    return [math.log(c / b) for b, c in zip(base, candidate)
            if math.isfinite(b) and math.isfinite(c) and b > 0 and c > 0]


def signed_rank_p(d: Sequence[float]) -> Optional[float]:
    """The exact two-sided p value of Wilcoxon's signed-rank test of the
    differences D: zeros left out, tied magnitudes at their mean rank
    (counted in halves, so that the distribution stays exact); None when no
    difference is nonzero."""
    nonzero = sorted((abs(x), x > 0) for x in d if x != 0)
    if not nonzero:
        return None
    halves: list[int] = []
    i = 0
    while i < len(nonzero):
        j = i
        while j < len(nonzero) and nonzero[j][0] == nonzero[i][0]:
            j += 1
        # Ranks i + 1 .. j share their mean, (i + 1 + j) / 2: in halves, i + 1 + j.
        halves += [i + 1 + j] * (j - i)
        i = j
    positive = sum(h for h, (_, up) in zip(halves, nonzero) if up)
    counts = _rank_sum_counts(halves)
    total = sum(counts)
    tail = min(positive, sum(halves) - positive)
    return min(1.0, 2 * sum(counts[: tail + 1]) / total)


def paired_verdict(base: Sequence[float], candidate: Sequence[float], alpha: float = ALPHA) -> PairedVerdict:
    """The verdict on CANDIDATE's rates against BASE's, paired by position
    (round i of each), at ALPHA (see the module's text)."""
    d = log_ratios(base, candidate)
    n = len(d)
    p = signed_rank_p(d)
    c = _lower_count(n, alpha) if n else 0
    if c == 0:
        need = min_pairs(alpha)
        return PairedVerdict(n, math.exp(_median(d)) if d else None, None, p, "unsure",
                             f"{n} pair{'s' if n != 1 else ''}, at least {need} needed")
    walsh = sorted((d[i] + d[j]) / 2 for i in range(n) for j in range(i, n))
    low, high = walsh[c - 1], walsh[len(walsh) - c]
    ratio = math.exp(_median(walsh))
    if high < 0:
        verdict = "slower"
    elif low > 0:
        verdict = "faster"
    else:
        verdict = "no change"
    return PairedVerdict(n, ratio, (math.exp(low), math.exp(high)), p, verdict, "")


def _median(values_: Sequence[float]) -> float:
    """The median of VALUES_."""
    values = sorted(values_)
    mid = len(values) // 2
    return values[mid] if len(values) % 2 else (values[mid - 1] + values[mid]) / 2


def pair_rounds(base: dict[int, float], candidate: dict[int, float]) -> tuple[list[float], list[float]]:
    """The two sides' rates of the rounds both hold, in round order, from
    {round: rate} of each side."""
    rounds = sorted(set(base) & set(candidate))
    return [base[r] for r in rounds], [candidate[r] for r in rounds]


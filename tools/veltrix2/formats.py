"""Numbers, intervals and counts as the tools' tables and pages print them."""
from typing import Optional

from .stats import Interval


def plural(count: int, word: str) -> str:
    """COUNT WORD, with an s when COUNT is not 1."""
    return f"{count} {word}{'' if count == 1 else 's'}"


def fmt_number(value: Optional[float], digits: int = 2) -> str:
    """VALUE with DIGITS decimals, or - for none."""
    return "-" if value is None else f"{value:.{digits}f}"


def p_text(p: Optional[float]) -> str:
    """A p value with four decimals, <0.0001 below them, - for none."""
    return "-" if p is None else ("<0.0001" if p < 0.0001 else f"{p:.4f}")


def interval_text(interval: Optional[Interval]) -> str:
    """An interval of ratios as LOW-HIGH, - for none."""
    return "-" if interval is None else f"{interval[0]:.3f}-{interval[1]:.3f}"


def composite_text(value: Optional[float]) -> str:
    """A run's composite score, or wrong when a wrong answer suppressed it."""
    return f"{value:.2f}" if value is not None else "wrong"

"""Text from records and command lines made safe where it is shown: on a
terminal, in a column of a table, in a CSV cell a spreadsheet opens, and in
a chart's labels.

Records come from any machine and names of files from any file system:
their text may hold escape sequences, newlines, bidirectional overrides,
undecodable bytes (a command line's words and file names decode with
surrogateescape) and values megabytes long.
"""
from typing import Any, Union

from .frame import neutral

# The widest a column of a terminal table grows; longer values are cut.
CELL_WIDTH = 40
ELLIPSIS = "..."

# A spreadsheet runs a cell that begins with one of these as a formula.
_FORMULA_START = ("=", "+", "-", "@", "\t", "\r", "\n")


def utf8(text: str) -> str:
    """TEXT that can be written as UTF-8: the undecodable bytes of a file
    name or a command line's word (held as surrogates) become U+FFFD."""
    try:
        return text.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
    except UnicodeEncodeError:
        return text.encode("utf-8", "replace").decode("utf-8")


def is_utf8(text: str) -> bool:
    """Whether TEXT came from valid UTF-8 (holds no surrogate)."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def shown(text: str) -> str:
    """TEXT fit for a terminal: undecodable bytes as U+FFFD, and every
    character a terminal acts on (escapes, newlines, overrides) as '?'."""
    return neutral(utf8(text))


def cell(text: str, width: int = CELL_WIDTH) -> str:
    """TEXT as shown() makes it, cut to at most WIDTH characters with an
    ellipsis at its end when it is longer."""
    if len(text) > width:
        return shown(text[:max(width - len(ELLIPSIS), 0)]) + ELLIPSIS
    return shown(text)


def csv_cell(value: Union[str, int, float, None]) -> Union[str, int, float, None]:
    """VALUE for a CSV file: a text a spreadsheet would run as a formula
    (=, +, -, @, a tab or a line end first) behind a ', numbers as they are."""
    if isinstance(value, str) and value.startswith(_FORMULA_START):
        return "'" + value
    return value


def chart_label(text: str) -> str:
    """TEXT fit for a label of a chart's line: one line cut as cell() cuts
    it, and not hidden from the legend by a leading underscore. plain_legend keeps it from being
    read as mathtext."""
    text = cell(text)
    return " " + text if text.startswith("_") else text


def plain_legend(legend: Any) -> Any:
    """The matplotlib LEGEND with its texts drawn as they stand: a host
    named $x^$ is no formula for mathtext to parse (and fail on)."""
    for text in legend.get_texts():
        text.set_parse_math(False)
    title = legend.get_title()
    title.set_parse_math(False)
    return legend

"""Reading files and JSON that may be hostile: a bound on what is read, a
parser that refuses numbers no measurement has, and checked numbers."""
import json
import math
from typing import Any, NoReturn, Union

from .frame import Failure, one_line

MIB = 1024 * 1024


def read_bounded(path: str, limit: int) -> bytes:
    """The bytes of the file at PATH, refused (Failure) past LIMIT bytes, so
    that a link to /dev/zero or a huge file costs no more than LIMIT."""
    try:
        with open(path, "rb") as f:
            data = f.read(limit + 1)
    except OSError as e:
        raise Failure(f"cannot read {one_line(path)}: {e.strerror or e}") from None
    if len(data) > limit:
        raise Failure(f"{one_line(path)} is larger than {limit // MIB} MiB: not a report this tool reads")
    return data


def _finite_float(text: str) -> float:
    value = float(text)
    if not math.isfinite(value):
        raise ValueError(f"number out of range: {text[:20]}")
    return value


def _bounded_int(text: str) -> int:
    # Numbers past 2^63 are not counts or sizes of anything real; refusing
    # them here keeps every later conversion to float in range.
    if len(text.lstrip("-")) > 19:
        raise ValueError(f"integer out of range: {text[:20]}...")
    return int(text)


def _no_constant(text: str) -> NoReturn:
    raise ValueError(f"{text} is not a JSON number")


def load_json(data: Union[bytes, str]) -> Any:
    """The JSON value in DATA (bytes, or text already decoded), or Failure
    with the reason. Numbers
    must be finite and integers of at most 19 digits; nesting too deep for
    the parser is refused like any other malformed input."""
    try:
        return json.loads(data, parse_float=_finite_float, parse_int=_bounded_int,
                          parse_constant=_no_constant)
    except RecursionError:
        raise Failure("it is nested too deeply") from None
    except UnicodeDecodeError:
        raise Failure("it is not text") from None
    except ValueError as e:
        raise Failure(one_line(str(e).splitlines()[0] if str(e) else "it is not JSON", 80)) from None


def number(value: object, what: str, low: float, high: float) -> float:
    """VALUE if it is a JSON number with LOW < VALUE <= HIGH, else Failure
    naming WHAT. true and false are not numbers."""
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not low < value <= high:
        raise Failure(f"{what} is not a number in ({low:g}, {high:g}]: {one_line(json.dumps(value), 40)}")
    return value

"""Reading files and JSON that may be hostile: a bound on what is read, a
parser that refuses numbers no measurement has, and checked numbers."""
import errno
import json
import math
import os
import stat
from typing import Any, NoReturn, Union

from .frame import Failure, one_line

MIB = 1024 * 1024


def read_limited(path: str, limit: int) -> bytes:
    """The bytes of the file at PATH, or Failure with the reason alone (no
    name): past LIMIT bytes (a link to /dev/zero costs no more than LIMIT),
    a folder, or a pipe no program writes to. The file is opened without
    waiting for a writer; a pipe with one is read until it closes, as cat
    reads it. A folder is refused by the system's own reason."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except OSError as e:
        raise Failure(f"cannot read it: {e.strerror or e}") from None
    try:
        mode = os.fstat(fd).st_mode
        if stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode):
            # With no writer a pipe reads as empty at once; with one, reading
            # waits for it as any reader of a pipe does.
            try:
                first = os.read(fd, limit + 1)
                if not first:
                    raise Failure("it is a pipe that no program writes to")
            except BlockingIOError:
                first = b""
        else:
            first = b""
        os.set_blocking(fd, True)
        chunks = [first]
        size = len(first)
        while size <= limit:
            chunk = os.read(fd, min(limit + 1 - size, 1 << 20))
            if not chunk:
                break
            chunks.append(chunk)
            size += len(chunk)
    except OSError as e:
        reason = e.strerror or errno.errorcode.get(e.errno or 0, str(e))
        raise Failure(f"cannot read it: {reason}") from None
    finally:
        os.close(fd)
    if size > limit:
        raise Failure(f"it is larger than {limit // MIB} MiB")
    return b"".join(chunks)


def read_bounded(path: str, limit: int) -> bytes:
    """The bytes of the file at PATH as read_limited reads them; Failure
    naming PATH otherwise."""
    try:
        return read_limited(path, limit)
    except Failure as e:
        text = str(e)
        if text.startswith("it is larger"):
            raise Failure(f"{one_line(path)} is larger than {limit // MIB} MiB: not a report this tool reads") from None
        if text.startswith("cannot read it: "):
            raise Failure(f"cannot read {one_line(path)}: {text[len('cannot read it: '):]}") from None
        raise Failure(f"cannot read {one_line(path)}: {text}") from None


def _finite_float(text: str) -> float:
    value = float(text)
    if not math.isfinite(value):
        raise ValueError(f"number out of range: {text[:20]}")
    return value


# The integers a record may hold: SQLite's, a signed 64-bit word.
INT_MIN, INT_MAX = -(1 << 63), (1 << 63) - 1


def _bounded_int(text: str) -> int:
    # Numbers past 2^63 are not counts or sizes of anything real; refusing
    # them here keeps every later conversion to float or to SQLite in range.
    if len(text.lstrip("-")) > 19 or not INT_MIN <= int(text) <= INT_MAX:
        raise ValueError(f"integer out of range: {text[:20]}{'...' if len(text) > 20 else ''}")
    return int(text)


def _no_constant(text: str) -> NoReturn:
    raise ValueError(f"{text} is not a JSON number")


def load_json(data: Union[bytes, str]) -> Any:
    """The JSON value in DATA (bytes, or text already decoded), or Failure
    with the reason. Numbers
    must be finite and integers signed 64-bit ones, strings Unicode text
    (no lone surrogate); nesting too deep for the parser is refused like any
    other malformed input."""
    try:
        value = json.loads(data, parse_float=_finite_float, parse_int=_bounded_int,
                           parse_constant=_no_constant)
        # A \ud800 escape decodes to a lone surrogate, which no file, database
        # or terminal can hold as UTF-8.
        json.dumps(value, ensure_ascii=False).encode("utf-8")
        return value
    except UnicodeEncodeError as e:
        raise Failure(f"it holds a string with a lone surrogate (\\u{ord(e.object[e.start]):04x}), "
                      "which is no Unicode text") from None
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

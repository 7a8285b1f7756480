"""The frame of every tool: its failures, its messages and its signals.

Every function that meets bad input raises Failure with a message that reads
as the rest of a line after the tool's name. run_tool turns each failure into
one line on standard error and status 1, and a signal into one line and an
end by that same signal, after the tool has ended what it started.
"""
import argparse
import errno
import os
import resource
import signal
import sys
from types import FrameType
from typing import Callable, NoReturn, Optional, Sequence

# The tools' names, as their messages begin.
RESULTS = "veltrix2-results"
COMPARE = "veltrix2-compare"
PLOT = "veltrix2-plot"

# The signals that stop a tool after it has cleaned up.
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# Every signal that would end a tool and that it can catch: a tool that
# starts programs ends them first, whichever of these comes.
ENDING_SIGNALS: tuple[int, ...] = STOP_SIGNALS + tuple(
    getattr(signal, name) for name in ("SIGQUIT", "SIGUSR1", "SIGUSR2", "SIGALRM", "SIGVTALRM", "SIGPROF",
                                       "SIGXCPU", "SIGPWR", "SIGIO", "SIGSTKFLT") if hasattr(signal, name)) + tuple(
    range(signal.SIGRTMIN, signal.SIGRTMAX + 1))


class Failure(Exception):
    """A failure the user is told about in one line."""


# Characters a terminal takes as commands or as a change of direction: C0
# and C1 controls, DEL, the bidirectional marks and overrides, and lone
# surrogates (no text, and no UTF-8).
_BIDI = frozenset([0x061C, 0x200E, 0x200F, *range(0x202A, 0x202F), *range(0x2066, 0x206A)])


def neutral(text: str) -> str:
    """TEXT with every character a terminal would act on (newlines included)
    made '?'."""
    return "".join("?" if (o := ord(c)) < 32 or 127 <= o < 160 or 0xD800 <= o < 0xE000 or o in _BIDI
                   else c for c in text)


def one_line(text: object, limit: int = 200) -> str:
    """TEXT made fit for one line of a message: every control character
    (newlines included) becomes '?', and past LIMIT characters it is cut
    with '...'."""
    text = str(text)
    return neutral(text) if len(text) <= limit else neutral(text[:limit]) + "..."


def signal_name(number: int) -> str:
    """SIGINT for 2, and so on; "signal N" for a number no signal has."""
    try:
        return signal.Signals(number).name
    except ValueError:
        return f"signal {number}"


class Interrupted(BaseException):
    """A signal asked the tool to stop (SIGINT, SIGTERM or SIGHUP)."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


def _interrupt(signum: int, frame: Optional[FrameType]) -> None:
    # Every other signal waits until the tool has unwound and ends by this one.
    signal.pthread_sigmask(signal.SIG_BLOCK, ENDING_SIGNALS)
    raise Interrupted(signum)


def silence_stdout() -> None:
    """Points standard output at /dev/null, so that nothing more reaches the
    stream that failed, not even at the interpreter's exit."""
    try:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    except OSError:
        pass


def open_standard_streams() -> None:
    """Gives each of standard input, output and error that the tool was
    started without (closed, as by >&-) /dev/null, so that no file the tool
    opens takes its number and gets its output; Failure when it was
    standard output, where the tool's answer would be lost."""
    closed = []
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
        except OSError:
            closed.append(fd)
            try:
                null = os.open(os.devnull, os.O_RDWR)
                if null != fd:
                    os.dup2(null, fd)
                    os.close(null)
            except OSError:
                pass
    if 1 in closed:
        raise Failure("standard output is closed: the answer would be lost (give it a file or /dev/null)")


def write_out(text: str) -> None:
    """Writes TEXT to standard output and flushes it; a failure to write (a
    full disk, a reader that left) is a Failure."""
    try:
        sys.stdout.write(text)
        sys.stdout.flush()
    except OSError as e:
        silence_stdout()
        reason = e.strerror or errno.errorcode.get(e.errno or 0, str(e))
        raise Failure(f"cannot write to standard output: {reason}") from None


def say(prog: str, message: str) -> None:
    """One line on standard error: PROG, a colon and MESSAGE made fit for one
    line. A standard error that cannot be written loses the line."""
    try:
        if sys.stderr is not None:
            sys.stderr.write(f"{prog}: {one_line(message, 400)}\n")
            sys.stderr.flush()
    except OSError:
        pass


class OneLineParser(argparse.ArgumentParser):
    """An argument parser whose every complaint about a command line, its
    subcommands' included, is one line after the tool's name and status 1,
    like every other failure."""

    def error(self, message: str) -> NoReturn:
        say(self.prog.split()[0], message)
        sys.exit(1)


def run_tool(prog: str, main: Callable[[], int], signals: Sequence[int] = STOP_SIGNALS) -> NoReturn:
    """Runs MAIN() and exits with its status. A Failure is one line on
    standard error and status 1; so is any error the tool did not foresee,
    named by its kind, never a traceback. SIGNALS (SIGINT, SIGTERM and
    SIGHUP unless named) unwind the tool (so it ends what it started), give
    one line and end it by the same signal, so a shell sees 130, 143 or
    129; one whose default leaves a core leaves none."""
    for signum in signals:
        signal.signal(signum, _interrupt)
    try:
        open_standard_streams()
        status = main()
    except Failure as e:
        say(prog, str(e))
        status = 1
    except Interrupted as e:
        say(prog, f"stopped by {signal_name(e.signum)}")
        try:
            sys.stdout.flush()
        except OSError:
            pass
        signal.signal(e.signum, signal.SIG_DFL)
        try:
            resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))
        except (OSError, ValueError):
            pass
        signal.pthread_sigmask(signal.SIG_UNBLOCK, [e.signum])
        os.kill(os.getpid(), e.signum)
        status = 128 + e.signum
    except SystemExit:
        raise
    except Exception as e:  # noqa: BLE001 - the last guard against a traceback
        say(prog, f"internal error: {type(e).__name__}: {e}")
        status = 1
    sys.exit(status)

"""Running a program as a tool runs the benchmark: no input, a timeout, a
bound on what it may write, and nothing of it left running afterwards.

The program runs in a session and process group of its own, and this
process is the reaper of every orphan among its descendants (Linux's child
subreaper): a descendant that leaves the program's group or session, or
whose parent ends, stays a descendant of this process. Once the program has
ended, or been killed, every descendant left is killed and waited for,
whatever way run_program returns or raises.
"""
import ctypes
import os
import selectors
import signal
import subprocess
import time
from typing import Sequence

from .frame import ENDING_SIGNALS, Failure, one_line
from .reading import MIB


# prctl(2)'s option that makes a process the reaper of its descendants' orphans.
_PR_SET_CHILD_SUBREAPER = 36
_adopting = False


def adopt_orphans() -> None:
    """Makes this process the reaper of its descendants' orphans, once;
    where the system has no such thing, the orphans go to init as before."""
    global _adopting
    if not _adopting:
        try:
            ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        except (OSError, AttributeError):
            pass
        _adopting = True


def children() -> list[int]:
    """The process ids of this process's children, from /proc."""
    me = os.getpid()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # The command's name, in parentheses, may hold spaces and parentheses.
        fields = stat[stat.rfind(b")") + 2:].split()
        if len(fields) > 1 and int(fields[1]) == me:
            found.append(int(name))
    return found


def end_descendants() -> None:
    """Kills every descendant of this process and waits for it: the children
    first, then the orphans they leave, which this process adopts, until none
    is left. A child's process id stays its own until it is waited for, so no
    other process is hit."""
    while True:
        found = children()
        if not found:
            return
        for pid in found:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for pid in found:
            try:
                os.waitpid(pid, 0)
            except ChildProcessError:
                pass


def run_program(args: Sequence[str], timeout: float, limit: int) -> tuple[int, bytes, bytes]:
    """Runs ARGS with no standard input, in a process group of its own, and
    returns (status, stdout bytes, stderr bytes); a negative status is the
    signal that ended it. Raises Failure when it cannot be started, has not
    ended after TIMEOUT seconds or writes more than LIMIT bytes to either
    stream. Whatever way this returns or raises (an interrupt included), the
    program and every process it started, in its group or not, are gone."""
    adopt_orphans()
    # A stop signal is held while the program starts, and taken once the
    # program is known and can be killed; the program starts with the mask
    # this process had.
    held = signal.pthread_sigmask(signal.SIG_BLOCK, ENDING_SIGNALS)
    child = None
    try:
        child = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, start_new_session=True,
                                 preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_SETMASK, held))
    except OSError as e:
        raise Failure(f"cannot run {one_line(args[0])}: {e.strerror or e}") from None
    finally:
        if child is None:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)
    assert child.stdout is not None and child.stderr is not None
    out, err = child.stdout, child.stderr
    streams = {out.fileno(): bytearray(), err.fileno(): bytearray()}
    deadline = time.monotonic() + timeout
    late = Failure(f"{one_line(args[0])} did not finish within {timeout:g} s (see --timeout)")
    try:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)
        with selectors.DefaultSelector() as sel:
            for fd in streams:
                sel.register(fd, selectors.EVENT_READ)
            while sel.get_map():
                left = deadline - time.monotonic()
                if left <= 0:
                    raise late
                for key, _ in sel.select(left):
                    chunk = os.read(key.fd, 65536)
                    if not chunk:
                        sel.unregister(key.fd)
                        continue
                    streams[key.fd] += chunk
                    if len(streams[key.fd]) > limit:
                        raise Failure(f"{one_line(args[0])} wrote more than {limit // MIB} MiB: "
                                      "not a veltrix2 run")
        try:
            status = child.wait(max(deadline - time.monotonic(), 0.001))
        except subprocess.TimeoutExpired:
            raise late from None
        return status, bytes(streams[out.fileno()]), bytes(streams[err.fileno()])
    finally:
        # Until it is waited for, the child's process id stays its own, so
        # the group can be killed without hitting another process. A second
        # interrupt waits until the group is gone.
        held = signal.pthread_sigmask(signal.SIG_BLOCK, ENDING_SIGNALS)
        try:
            if child.returncode is None:
                try:
                    os.killpg(child.pid, signal.SIGKILL)
                except OSError:
                    pass
                child.wait()
            end_descendants()
            out.close()
            err.close()
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)

"""Running a program as a tool runs the benchmark: no input, a timeout, a
bound on what it may write, and nothing of it left running afterwards."""
import os
import selectors
import signal
import subprocess
import time
from typing import Sequence

from .frame import ENDING_SIGNALS, Failure, one_line
from .reading import MIB


def run_program(args: Sequence[str], timeout: float, limit: int) -> tuple[int, bytes, bytes]:
    """Runs ARGS with no standard input, in a process group of its own, and
    returns (status, stdout bytes, stderr bytes); a negative status is the
    signal that ended it. Raises Failure when it cannot be started, has not
    ended after TIMEOUT seconds or writes more than LIMIT bytes to either
    stream. Whatever way this returns or raises (an interrupt included), the
    program's whole process group is gone."""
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
            out.close()
            err.close()
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)

"""Files written whole or not at all.

A file the tools write is written under a temporary name in its own folder
(same file system, so the rename is atomic), flushed to the disk, and only
then renamed over the name the user gave: a full disk, an error or a signal
midway leaves the previous file as it was and no temporary one behind. A
name that is a link is written through (the file it points to is replaced);
a name that is no regular file (/dev/stdout, a pipe, a terminal) is written
in place, since it cannot be renamed over; a file this process may not
write is refused, as opening it would be.
"""
import errno
import os
import stat
import tempfile
from typing import Union

from .frame import Failure
from .safe_text import shown


class WriteFailure(Failure):
    """A file that could not be written: its name as given and the reason."""

    def __init__(self, path: str, reason: str) -> None:
        super().__init__(f"cannot write {shown(path)}: {reason}")
        self.path = path
        self.reason = reason


def _reason(e: OSError) -> str:
    return e.strerror or errno.errorcode.get(e.errno or 0, str(e))


def _mode_for(target: str) -> int:
    """The permissions of the file replaced, else those open() would give a
    new file under the umask."""
    try:
        return stat.S_IMODE(os.stat(target).st_mode)
    except OSError:
        mask = os.umask(0)
        os.umask(mask)
        return 0o666 & ~mask


def write_whole(path: str, data: Union[bytes, str]) -> None:
    """DATA (text as UTF-8) written to the file at PATH whole, or Failure
    naming PATH and the old file left as it was."""
    content = data.encode("utf-8") if isinstance(data, str) else data
    target = os.path.realpath(path)
    try:
        info = os.stat(target)
    except FileNotFoundError:
        info = None
    except OSError as e:
        raise WriteFailure(path, _reason(e)) from None
    if info is not None and stat.S_ISDIR(info.st_mode):
        raise WriteFailure(path, "it is a folder")
    if info is not None and not stat.S_ISREG(info.st_mode):
        _write_in_place(path, target, content)
        return
    if info is not None and not os.access(target, os.W_OK):
        # A file its owner made read-only is not replaced behind its back.
        raise WriteFailure(path, os.strerror(errno.EACCES))
    folder = os.path.dirname(target)
    try:
        fd, temporary = tempfile.mkstemp(prefix="." + os.path.basename(target) + ".", suffix=".part", dir=folder)
    except OSError as e:
        raise WriteFailure(path, _reason(e)) from None
    try:
        try:
            view = memoryview(content)
            while view:
                view = view[os.write(fd, view):]
            os.fchmod(fd, _mode_for(target))
            os.fsync(fd)
        finally:
            os.close(fd)
        os.rename(temporary, target)
    except OSError as e:
        raise WriteFailure(path, _reason(e)) from None
    finally:
        # Gone after the rename; left only when something failed (a signal included).
        try:
            os.unlink(temporary)
        except OSError:
            pass


def _write_in_place(path: str, target: str, content: bytes) -> None:
    try:
        # A pipe without a reader is refused at once rather than waited for.
        fd = os.open(target, os.O_WRONLY | os.O_TRUNC | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except OSError as e:
        raise WriteFailure(path, _reason(e)) from None
    try:
        os.set_blocking(fd, True)
        view = memoryview(content)
        while view:
            view = view[os.write(fd, view):]
    except OSError as e:
        raise WriteFailure(path, _reason(e)) from None
    finally:
        os.close(fd)

"""How the tests in Python start the program: a cross build's program runs
under its emulator, whose words the build gives in VELTRIX2_EMULATOR, and a
library preloaded into the program goes to the target's loader through it."""
import os

EMULATOR = os.environ.get("VELTRIX2_EMULATOR", "").split()


def preload(env, library):
    """ENV with LIBRARY preloaded into the program."""
    if EMULATOR:
        env["QEMU_SET_ENV"] = "LD_PRELOAD=" + library
    else:
        env["LD_PRELOAD"] = library
    return env


def listed_kernels(veltrix2):
    """The kernel table of the build under test, from its --list-kernels:
    one (word, name, default size, large size) a kernel, in the run order."""
    import subprocess
    out = subprocess.run(EMULATOR + [veltrix2, "--list-kernels"], capture_output=True,
                         text=True, check=True).stdout
    return [tuple(line.split("\t")) for line in out.splitlines()]

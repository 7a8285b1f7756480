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

"""The built programs as the Python test drivers start them. In the Windows build's tests ctest sets
ZUVA_WINE_RUN (build-win/wine-run): a program is then its ".exe", run under wine, and the paths it is
given name the Linux files through wine's drive Z:."""

import os

SOURCE_DIR = os.environ.get("ZUVA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_DIR = os.environ.get("ZUVA_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
WINE_RUN = os.environ.get("ZUVA_WINE_RUN", "")


def on_windows():
    """True when the programs under test are the Windows build's, run under wine."""
    return bool(WINE_RUN)


# What wine sets from its own registry as a program starts, whatever the caller's environment says
# (it fixes SystemDrive even then): the program gets it through cmd's "set" instead.
WINE_OVERRIDDEN = ("PROGRAMDATA",)


def program_command(name, env=None):
    """The command line that starts the program of build/bin named name ("Brisko") with the
    environment env."""
    if not on_windows():
        return [os.path.join(BUILD_DIR, "bin", name)]
    exe = program_path(os.path.join(BUILD_DIR, "bin", name + ".exe")).replace("/", "\\")
    settings = ["set %s=%s&&" % (key, env[key]) for key in WINE_OVERRIDDEN if env and key in env]
    if not settings:
        return [WINE_RUN, exe]
    command = " ".join(settings + [exe])
    if any(c in command for c in '"^|<>%') or " " in exe:
        raise ValueError("cannot pass through cmd: %r" % command)
    return [WINE_RUN, "cmd", "/c", command]


def program_path(path):
    """A Linux path as the program under test names it."""
    return "Z:" + path if on_windows() and os.path.isabs(path) else path

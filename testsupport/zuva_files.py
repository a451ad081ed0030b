"""File helpers for the Python test drivers."""

import os
import time


def wait_for_file(path, expected, timeout=10.0):
    """Reads the file until it holds exactly the bytes expected or timeout seconds have passed (a
    program started without waiting, such as Nudra, writes it later); returns what it last read
    (b"" while the file is missing)."""
    content = b""
    deadline = time.monotonic() + timeout
    while True:
        if os.path.exists(path):
            with open(path, "rb") as f:
                content = f.read()
        if content == expected or time.monotonic() >= deadline:
            return content
        time.sleep(0.05)

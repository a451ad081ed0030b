"""Shared steps of the trace module's tests: a real Apache httpd with mod_lumex loaded."""

import os
import re
import socket
import subprocess
import time

from zuva_httpd import Httpd

BUILD_DIR = os.environ.get("ZUVA_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "build"))
MODULE = os.path.join(BUILD_DIR, "lib", "mod_lumex.so")
CGI_DIR = os.path.join(BUILD_DIR, "tests", "lumex_cgi")
CGI = "/cgi-bin/lumex_echo"

REQUEST_SEPARATOR = "\nRequest ---------------------------------------------\n"
RESPONSE_SEPARATOR = "Response --------------------------------------------\n"


def sanitizer_runtime():
    """The address sanitizer runtime the module was built with, or None."""
    try:
        listing = subprocess.run(["ldd", MODULE], capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    match = re.search(r"libasan\.so\S*\s+=>\s+(\S+)", listing)
    return match.group(1) if match else None


def sanitizer_environment():
    """What the server process needs to load an instrumented module; {} for a plain build."""
    runtime = sanitizer_runtime()
    if not runtime:
        return {}
    # The runtime must come first in an uninstrumented server; the server's own exit leaks
    # are not ours to report.
    return {"LD_PRELOAD": runtime, "ASAN_OPTIONS": "detect_leaks=0"}


SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer")


class TracedHttpd(Httpd):
    """An Httpd that fails its stop when a sanitizer reported anything in the server."""

    def stop(self):
        output = (self.stderr_text() + self.error_log_text()) if self.server_root else ""
        code = super().stop()
        for report in SANITIZER_REPORTS:
            if report in output:
                raise AssertionError("sanitizer report in the server:\n" + output[-6000:])
        return code


def traced_server(server_conf="", vhosts=None, mpm="prefork", **options):
    """An Httpd serving the test CGI program with mod_lumex loaded."""
    environment = sanitizer_environment()
    extra = {}
    if environment:
        extra = {"preload": [environment.pop("LD_PRELOAD")], "server_env": environment}
    return TracedHttpd(cgi_dir=CGI_DIR, modules=[("trace_module", MODULE)], server_conf=server_conf,
                       vhosts=vhosts, mpm=mpm, **extra, **options)


def raw_request(port, data, timeout=30):
    """Sends the bytes of one request on a new connection and returns all bytes of the answer."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as connection:
        connection.sendall(data)
        chunks = []
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                return b"".join(chunks)
            chunks.append(chunk)


def read_log(path, settle=0.2):
    """The trace log's bytes (after a moment: entries are written as requests end)."""
    time.sleep(settle)
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def split_entries(log):
    """The log's entries as texts, each beginning with the request separator."""
    text = log.decode("latin-1")
    parts = text.split(REQUEST_SEPARATOR)
    if parts[0] != "":
        raise AssertionError("log does not begin with an entry: %r" % parts[0][:200])
    return [REQUEST_SEPARATOR + part for part in parts[1:]]


def body_pattern(length):
    """What the test CGI answers for size=length."""
    return bytes(ord("a") + i % 26 for i in range(length))

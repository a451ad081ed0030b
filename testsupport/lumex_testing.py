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
# The harness's FastCGI test program (testsupport/fcgi_echo.c), alone in its folder.
FCGI_DIR = os.path.join(BUILD_DIR, "tests", "fcgi_echo")
CGI = "/cgi-bin/lumex_echo"

REQUEST_SEPARATOR = "\nRequest ---------------------------------------------\n"
RESPONSE_SEPARATOR = "Response --------------------------------------------\n"
ERROR_TAIL = "\n            [Trace Error]\n            HTTP Status: %s\n\n\n"
MAX_BODY = 40960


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


def traced_server(server_conf="", vhosts=None, mpm="prefork", cgi_dir=CGI_DIR, mode="cgi", **options):
    """An Httpd serving the test CGI program (or, in mode "fcgid", the programs of a FastCGI
    folder such as FCGI_DIR) with mod_lumex loaded."""
    environment = sanitizer_environment()
    extra = {}
    if environment:
        extra = {"preload": [environment.pop("LD_PRELOAD")], "server_env": environment}
    return TracedHttpd(cgi_dir=cgi_dir, modules=[("trace_module", MODULE)], server_conf=server_conf,
                       vhosts=vhosts, mpm=mpm, mode=mode, **extra, **options)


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


def size_message(length, maximum=MAX_BODY):
    """What an entry shows in place of a body longer than the maximum."""
    return ("\n            [Trace Error]\n"
            "            Document size (%d bytes) is bigger than max value (%d bytes).\n"
            "            For security reasons, TROSK Trace function doesn't log such\n"
            "            big documents." % (length, maximum))


def dechunk(data):
    """The body of a chunked message and the bytes after it."""
    body = b""
    while True:
        size_line, _, data = data.partition(b"\r\n")
        size = int(size_line.split(b";")[0], 16)
        if size == 0:
            _, _, rest = data.partition(b"\r\n")  # no trailers in these tests
            return body, rest
        body += data[:size]
        data = data[size + 2:]


def parse_response(data, head_only=False):
    """One HTTP/1.x response from the front of data: (status line, [(name, value)], body, rest)."""
    head, _, data = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = [tuple(line.split(": ", 1)) for line in lines[1:]]
    fields = {name.lower(): value for name, value in headers}
    if head_only:
        body, rest = b"", data
    elif fields.get("transfer-encoding") == "chunked":
        body, rest = dechunk(data)
    elif "content-length" in fields:
        length = int(fields["content-length"])
        body, rest = data[:length], data[length:]
    else:
        body, rest = data, b""
    return lines[0], headers, body, rest


def parse_request(data):
    """The request line, headers and body of one request as sent."""
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    return lines[0], [tuple(line.split(": ", 1)) for line in lines[1:]], body


def entry_head(request, response, head_only=False):
    """The request block, request body and response block an entry must show for what was sent
    and what the client received; also the body the client received."""
    request_line, request_headers, request_body = parse_request(request)
    status_line, headers, body, _ = parse_response(response, head_only)
    server = [value for name, value in headers if name == "Server"]
    date = [value for name, value in headers if name == "Date"]
    others = [(name, value) for name, value in headers if name not in ("Server", "Date")]
    text = REQUEST_SEPARATOR + request_line + "\n"
    text += "".join("%s: %s\n" % header for header in request_headers) + "\n"
    if request_line.startswith("POST "):
        text += request_body[:8191].decode("latin-1")
    text += "\n\n" + RESPONSE_SEPARATOR
    text += "HTTP/1.1 %s\n" % status_line.split(" ", 1)[1]
    text += "Server: %s\nDate: %s\n" % (server[0], date[0])
    text += "".join("%s: %s\n" % header for header in others) + "\n"
    return text, body


def expected_trace_entry(request, response, head_only=False):
    """The whole trace entry of a request, built from the bytes sent and received."""
    head, body = entry_head(request, response, head_only)
    shown = body.decode("latin-1") if len(body) <= MAX_BODY else size_message(len(body))
    return head + shown + "\n\n\n"


def expected_error_entry(request, response, status_text, head_only=False):
    """The whole error entry of a request, built from the bytes sent and received."""
    head, _ = entry_head(request, response, head_only)
    return head + ERROR_TAIL % status_text

"""HAProxy (Debian's haproxy) in front of web servers for tests: round robin, with health checks.

Usage::

    from zuva_haproxy import HAProxy

    with HAProxy([("web1", server1.port), ("web2", server2.port)]) as proxy:
        status, headers, body = proxy.post("/cgi-bin/Vesk", body_bytes)
        proxy.wait_for_state("web2", "DOWN")

HAProxy(servers, check_interval_ms=200)

- servers: (name, port) pairs of web servers on 127.0.0.1, taken in turn (balance roundrobin).
  Each is checked by a TCP connect every check_interval_ms; one failed check takes it out, one
  good check brings it back. A request whose connection is refused is tried again, the last time
  on another server (retries, option redispatch); a request that a server accepted and then
  lost is answered 502, as it would be in production.

The proxy runs in the foreground (-db) from a generated configuration in a temporary folder and
listens on 127.0.0.1 and a free port (proxy.port). start() (called by `with`) waits until the
port accepts and the statistics socket answers; HAProxyStartError carries what it said otherwise.

Other calls: proxy.url(path); proxy.request(method, path, body=None, headers=None) -> (status,
headers, body bytes); proxy.server_states() -> {name: "UP" | "DOWN" | ...} from the statistics
socket; proxy.wait_for_state(name, state, timeout=10); proxy.log_text(); proxy.stop().
"""

import csv
import http.client
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from zuva_httpd import free_port

HAPROXY_BIN = "/usr/sbin/haproxy"
START_TIMEOUT = 20.0


class HAProxyStartError(RuntimeError):
    pass


class HAProxy:
    def __init__(self, servers, check_interval_ms=200):
        self.servers = list(servers)
        self.check_interval_ms = check_interval_ms
        self.root = None
        self.port = None
        self.process = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        self.root = tempfile.mkdtemp(prefix="zuva-haproxy-")
        self.port = free_port()
        with open(self.path("haproxy.cfg"), "w") as f:
            f.write(self._configuration())
        self._output = open(self.path("output.txt"), "wb")
        self.process = subprocess.Popen([HAPROXY_BIN, "-db", "-f", self.path("haproxy.cfg")],
                                        stdin=subprocess.DEVNULL, stdout=self._output,
                                        stderr=self._output, cwd=self.root, start_new_session=True)
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                self._fail("haproxy exited during start")
            if self._port_accepts() and self._statistics_answer():
                return
            time.sleep(0.05)
        self._fail("haproxy did not answer within %.0f seconds" % START_TIMEOUT)

    def stop(self):
        if self.process is not None:
            if self.process.poll() is None:
                self.process.send_signal(signal.SIGTERM)
                try:
                    self.process.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
            self._output.close()
            self.process = None
        if self.root:
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None

    # ----- requests ---------------------------------------------------------------------------
    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def request(self, method, path, body=None, headers=None, timeout=60):
        """One request on a new connection: (status, headers, body bytes)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request(method, path, body=body, headers=dict(headers or {}))
            response = connection.getresponse()
            return response.status, response.msg, response.read()
        finally:
            connection.close()

    def post(self, path, body, content_type="text/xml"):
        return self.request("POST", path, body=body, headers={"Content-Type": content_type})

    # ----- health of the servers --------------------------------------------------------------
    def server_states(self):
        """{server name: its check state} as HAProxy sees it now."""
        rows = csv.DictReader(self._statistics("show stat").lstrip("# ").splitlines())
        return {row["svname"]: row["status"] for row in rows
                if row["pxname"] == "web" and row["svname"] not in ("FRONTEND", "BACKEND")}

    def wait_for_state(self, name, state, timeout=10):
        deadline = time.monotonic() + timeout
        while self.server_states().get(name) != state:
            if time.monotonic() > deadline:
                raise AssertionError("haproxy: %s did not become %s: %s" % (name, state, self.server_states()))
            time.sleep(0.05)

    def log_text(self):
        with open(self.path("output.txt"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def path(self, relative):
        return os.path.join(self.root, relative)

    # ----- inside -----------------------------------------------------------------------------
    def _configuration(self):
        lines = ["global",
                 "    maxconn 512",
                 "    stats socket %s mode 600 level admin" % self.path("stats.sock"),
                 "defaults",
                 "    mode http",
                 "    timeout connect 2s",
                 "    timeout client 60s",
                 "    timeout server 60s",
                 "    retries 3",
                 "    option redispatch",
                 "frontend zuva",
                 "    bind 127.0.0.1:%d" % self.port,
                 "    default_backend web",
                 "backend web",
                 "    balance roundrobin"]
        lines += ["    server %s 127.0.0.1:%d check inter %d fall 1 rise 1" % (name, port, self.check_interval_ms)
                  for name, port in self.servers]
        return "\n".join(lines) + "\n"

    def _statistics(self, command):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(5)
            s.connect(self.path("stats.sock"))
            s.sendall(command.encode() + b"\n")
            chunks = []
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return b"".join(chunks).decode()
                chunks.append(chunk)

    def _statistics_answer(self):
        try:
            return bool(self.server_states())
        except OSError:
            return False

    def _port_accepts(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=2):
                return True
        except OSError:
            return False

    def _fail(self, message):
        code = self.process.poll()
        output = self.log_text()
        self.stop()
        raise HAProxyStartError("%s (exit status %s)\n%s" % (message, code, output))

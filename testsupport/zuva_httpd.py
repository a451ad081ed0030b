"""A real Apache httpd 2.4 for tests: started as an ordinary process, stopped at the end.

Usage::

    from zuva_httpd import Httpd, HttpdStartError

    with Httpd(env={"ZUVA_REGISTRY": reg_path, "PROGRAMDATA": data_dir}) as h:
        status, headers, body = h.post("/cgi-bin/Vesk", body_bytes, content_type="text/xml")
        status, headers, body = h.get("/cgi-bin/Halmo?x=1")
        print(h.port, h.url("/cgi-bin/Vesk"), h.error_log_text())

Httpd(env=None, cgi_dir=None, modules=None, extra_conf="", server_conf="", vhosts=None,
      mpm=None, single_process=False, log_level="warn", preload=None, server_env=None,
      keep_root=False, mode=None, backbone_addresses=("127.0.0.1", "::1"))

- env: dict of values the CGI programs see (SetEnv). Names such as ZUVA_REGISTRY, PROGRAMDATA,
  LOCALAPPDATA, PROGRAMFILES, PROGRAMFILES(X86), NUDRA_MAILBOX, SYSTEMDRIVE are passed as given;
  ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS of the test process are passed on unless env names
  them itself. Note: httpd hands CGI programs every character of a variable name that is not a
  letter, digit or "_" as "_": PROGRAMFILES(X86) arrives as PROGRAMFILES_X86_.
- cgi_dir: folder served under /cgi-bin/ (ScriptAlias); default $ZUVA_BUILD_DIR/bin.
- modules: extra LoadModule lines, as (name, path) pairs, e.g. ("trace_module", ".../mod_lumex.so").
- extra_conf: raw configuration text placed after the LoadModule lines, before the main server's
  settings (global directives). server_conf: raw text at the end of the main server's configuration.
- vhosts: dict {name: text}; each name becomes an IP-based <VirtualHost 127.0.0.1:port> on a port
  of its own (ServerName name) holding the text. Reach it with h.get(path, vhost=name),
  h.vhost_port(name) or h.url(path, vhost=name).
- mpm: "prefork" (with mod_cgi) or "event" (with mod_cgid); default prefork, event in the
  FastCGI mode. single_process=True adds -X.
- mode: how the programs under /cgi-bin/ run: "cgi" (a process per request) or "fcgid" (FastCGI
  under mod_fcgid, which starts long-lived processes and hands each its requests; mod_cgi or
  mod_cgid stays loaded for configuration that adds CGI folders of its own). Default: the
  environment variable ZUVA_HTTPD_MODE, else "cgi"; ctest runs the end-to-end tests once in each
  mode. The FastCGI processes get the env values as each request's parameters, as CGI programs
  get them as their environment; the sanitizer variables also as their process environment,
  which the sanitizer runtime reads at start. MODE_MPMS says which MPMs a test that tries
  several runs in the mode of this run.
- backbone_addresses: the addresses that may reach /cgi-bin/Vesk, Brisko and Dravo (Require ip),
  as the package's configurations let only the backbone reach them; Halmo and the rest of
  /cgi-bin/ stay open. Request bodies over BODY_LIMIT are refused (413), as in the package.
- preload: libraries for LD_PRELOAD of the server (a sanitizer runtime for an instrumented module).
- server_env: variables for the server process itself (not for the CGI programs), e.g. ASAN_OPTIONS.

The server runs in the foreground (-DFOREGROUND) from a generated httpd.conf in a temporary server
root (h.server_root), listening on 127.0.0.1 and a free port. start() (called by `with`) waits until
the server reports that it serves and its port accepts (no request is sent, so no module under test
sees one; with -X, which reports nothing, the port alone counts); if it exits first or does not
become ready in time, HttpdStartError is raised with the exit status (.returncode), standard error
(.stderr) and the error log (.error_log).

Other calls: h.request(method, path, body=None, headers=None, vhost=None) -> (status, headers, body)
with headers an http.client.HTTPMessage (case-insensitive .get) and body bytes; h.error_log_text();
h.stderr_text(); h.path(relative) inside the server root; h.stop() (also at the end of `with`),
which returns the server's exit status; h.crash(), which kills the server and the CGI programs it
runs at once, as a crash of its machine would (stop() then only cleans up).

Running as root: httpd refuses to serve as root, so the server is started in a user namespace in
which it is an ordinary user that the kernel maps back to root. Files keep their owner, and the
CGI programs can use root's temporary folders. Without user namespaces the server falls back to
User nobody, and the folders named in env must then be open to that user.
"""

import functools
import http.client
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

APACHE_BIN = "/usr/sbin/apache2"
MODULE_DIR = "/usr/lib/apache2/modules"
SANITIZER_VARIABLES = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")
MODES = ("cgi", "fcgid")
MODE = os.environ.get("ZUVA_HTTPD_MODE") or "cgi"
if MODE not in MODES:
    raise ValueError("ZUVA_HTTPD_MODE must be one of %s, not %r" % (", ".join(MODES), MODE))
# A test that runs under several MPMs runs both in CGI mode; FastCGI is tested under the event MPM,
# Debian's default (mod_fcgid hands requests to its processes alike under either MPM).
MODE_MPMS = {"cgi": ("prefork", "event"), "fcgid": ("event",)}[MODE]
# The largest request body, as the package's configurations set it: the programs' own limit.
BODY_LIMIT = 16 * 1024 * 1024
# mod_fcgid's process manager: processes per program and in all, requests a process serves before
# it is replaced, how long a request may take, and the largest body (its default, 128 KB, would
# refuse messages that the CGI programs take).
FCGID_LIMITS = ("FcgidMaxProcesses 16", "FcgidMaxProcessesPerClass 8", "FcgidMinProcessesPerClass 0",
                "FcgidMaxRequestsPerProcess 10000", "FcgidIdleTimeout 300", "FcgidIOTimeout 60",
                "FcgidBusyTimeout 300", "FcgidMaxRequestLen %d" % BODY_LIMIT)
# The programs only the backbone calls; Halmo serves the dealers' browsers.
BACKBONE_SERVICES = ("Vesk", "Brisko", "Dravo")
START_TIMEOUT = 20.0
# What httpd writes to its error log once it serves (whatever the LogLevel).
READY_MESSAGE = "resuming normal operations"


class HttpdStartError(RuntimeError):
    """The server exited or did not answer; carries what it said."""

    def __init__(self, message, returncode, stderr, error_log):
        super().__init__("%s (exit status %s)\n--- stderr ---\n%s\n--- error log ---\n%s"
                         % (message, returncode, stderr, error_log))
        self.returncode = returncode
        self.stderr = stderr
        self.error_log = error_log


def free_port():
    """A port on 127.0.0.1 that nothing listens on right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def conf_quote(text):
    """A configuration argument in double quotes, safe for blanks, quotes and backslashes."""
    return '"' + str(text).replace("\\", "\\\\").replace('"', '\\"') + '"'


@functools.lru_cache(maxsize=1)
def _user_namespace_works():
    if not shutil.which("unshare"):
        return False
    try:
        probe = subprocess.run(["unshare", "--user", "--map-user=1000", "--map-group=1000", "true"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
    except (OSError, subprocess.SubprocessError):
        return False
    return probe.returncode == 0


class Httpd:
    def __init__(self, env=None, cgi_dir=None, modules=None, extra_conf="", server_conf="",
                 vhosts=None, mpm=None, single_process=False, log_level="warn",
                 preload=None, server_env=None, keep_root=False, mode=None,
                 backbone_addresses=("127.0.0.1", "::1")):
        self.mode = mode or MODE
        if self.mode not in MODES:
            raise ValueError("mode must be cgi or fcgid")
        if mpm is None:
            mpm = "event" if self.mode == "fcgid" else "prefork"
        if mpm not in ("prefork", "event"):
            raise ValueError("mpm must be prefork or event")
        self.env = dict(env or {})
        for name in SANITIZER_VARIABLES:
            if name not in self.env and name in os.environ:
                self.env[name] = os.environ[name]
        if cgi_dir is None:
            cgi_dir = os.path.join(os.environ.get("ZUVA_BUILD_DIR", "build"), "bin")
        self.cgi_dir = os.path.abspath(cgi_dir)
        self.modules = list(modules or [])
        self.extra_conf = extra_conf
        self.server_conf = server_conf
        self.vhosts = dict(vhosts or {})
        self.mpm = mpm
        self.single_process = single_process
        self.log_level = log_level
        self.preload = list(preload or [])
        self.server_env = dict(server_env or {})
        self.keep_root = keep_root
        self.backbone_addresses = tuple(backbone_addresses)
        self.server_root = None
        self.port = None
        self.vhost_ports = {}
        self.process = None
        self.returncode = None

    # ----- life cycle -------------------------------------------------------------------------
    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        """Writes the configuration, starts the server and waits until it answers."""
        for attempt in range(3):
            try:
                return self._start_once()
            except HttpdStartError as error:
                # Another process may have taken a port between choosing and binding it.
                if "Address already in use" not in str(error) or attempt == 2:
                    raise

    def _start_once(self):
        self.server_root = tempfile.mkdtemp(prefix="zuva-httpd-")
        os.chmod(self.server_root, 0o755)
        os.mkdir(self.path("logs"))
        os.chmod(self.path("logs"), 0o777)
        os.mkdir(self.path("htdocs"))
        if self.mode == "fcgid":
            # mod_fcgid's sockets and process table, written by the server's user.
            os.mkdir(self.path("fcgid"))
            os.chmod(self.path("fcgid"), 0o777)
        with open(self.path("mime.types"), "w"):
            pass
        self.port = free_port()
        self.vhost_ports = {name: free_port() for name in self.vhosts}
        wrapper = self._privilege_wrapper()
        with open(self.path("httpd.conf"), "w") as conf:
            conf.write(self._configuration(as_nobody=not wrapper and os.geteuid() == 0))
        self._launch(wrapper)
        self._wait_until_answering()

    def stop(self):
        """Stops the server (SIGTERM, then SIGKILL) and returns its exit status."""
        if self.process is not None:
            if self.process.poll() is None:
                self.process.send_signal(signal.SIGTERM)
                try:
                    self.process.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    os.killpg(self.process.pid, signal.SIGKILL)
                    self.process.wait()
            self.returncode = self.process.returncode
            self._stderr_file.close()
            self.process = None
        if self.server_root and not self.keep_root:
            shutil.rmtree(self.server_root, ignore_errors=True)
            self.server_root = None
        return self.returncode

    def crash(self):
        """Kills the server and every process it started, CGI programs included, with SIGKILL
        at once: they all share the server's process group. Returns the exit status."""
        os.killpg(self.process.pid, signal.SIGKILL)
        return self.process.wait()

    def wait_exit(self, timeout=20):
        """Waits until the server ends by itself; returns its exit status."""
        self.returncode = self.process.wait(timeout=timeout)
        return self.returncode

    # ----- requests ---------------------------------------------------------------------------
    def url(self, path, vhost=None):
        return "http://127.0.0.1:%d%s" % (self._port_for(vhost), path)

    def vhost_port(self, name):
        return self.vhost_ports[name]

    def request(self, method, path, body=None, headers=None, vhost=None, timeout=60):
        """One request on a new connection: (status, headers, body bytes)."""
        connection = http.client.HTTPConnection("127.0.0.1", self._port_for(vhost), timeout=timeout)
        try:
            connection.request(method, path, body=body, headers=dict(headers or {}))
            response = connection.getresponse()
            data = response.read()
            return response.status, response.msg, data
        finally:
            connection.close()

    def get(self, path, headers=None, vhost=None):
        return self.request("GET", path, headers=headers, vhost=vhost)

    def post(self, path, body, content_type="text/xml", headers=None, vhost=None):
        all_headers = {"Content-Type": content_type}
        all_headers.update(headers or {})
        return self.request("POST", path, body=body, headers=all_headers, vhost=vhost)

    # ----- what the server wrote --------------------------------------------------------------
    def path(self, relative):
        return os.path.join(self.server_root, relative)

    def error_log_text(self):
        return _read_text(self.path("logs/error.log"))

    def stderr_text(self):
        return _read_text(self.path("stderr.txt"))

    # ----- inside -----------------------------------------------------------------------------
    def _port_for(self, vhost):
        return self.port if vhost is None else self.vhost_ports[vhost]

    def _privilege_wrapper(self):
        if os.geteuid() != 0:
            return []
        if _user_namespace_works():
            return ["unshare", "--user", "--map-user=1000", "--map-group=1000"]
        return []

    def _configuration(self, as_nobody):
        lines = ["# Generated for one test run.",
                 "ServerRoot " + conf_quote(self.server_root),
                 "DefaultRuntimeDir " + conf_quote(self.server_root),
                 "PidFile " + conf_quote(self.path("httpd.pid"))]
        lines += self._load_module_lines()
        if self.extra_conf:
            lines.append(self.extra_conf)
        lines += self._identity_lines(as_nobody)
        lines += ["Listen 127.0.0.1:%d" % self.port,
                  "ServerName 127.0.0.1",
                  "ErrorLog " + conf_quote(self.path("logs/error.log")),
                  "LogLevel " + self.log_level,
                  'LogFormat "%h %l %u %t \\"%r\\" %>s %b" common',
                  "CustomLog " + conf_quote(self.path("logs/access.log")) + " common",
                  "TypesConfig " + conf_quote(self.path("mime.types")),
                  "Timeout 60",
                  # Debian's default: a client that stalls in its head or body loses its
                  # connection instead of holding a worker for the whole Timeout.
                  "RequestReadTimeout header=20-40,minrate=500",
                  "RequestReadTimeout body=10,minrate=500",
                  "KeepAlive On"]
        lines += self._mpm_lines()
        lines += self._fcgid_lines()
        lines += ["DocumentRoot " + conf_quote(self.path("htdocs")),
                  "<Directory />", "    Require all denied", "</Directory>",
                  "<Directory %s>" % conf_quote(self.path("htdocs")), "    Require all granted",
                  "</Directory>"]
        lines += self._program_folder_lines()
        for name, value in sorted(self.env.items()):
            lines.append("SetEnv %s %s" % (name, conf_quote(value)))
        if self.server_conf:
            lines.append(self.server_conf)
        for name, text in self.vhosts.items():
            port = self.vhost_ports[name]
            lines += ["Listen 127.0.0.1:%d" % port,
                      "<VirtualHost 127.0.0.1:%d>" % port,
                      "    ServerName " + name,
                      text,
                      "</VirtualHost>"]
        return "\n".join(lines) + "\n"

    def _program_folder_lines(self):
        folder = ["<Directory %s>" % conf_quote(self.cgi_dir), "    Require all granted",
                  "    Options +ExecCGI", "    LimitRequestBody %d" % BODY_LIMIT]
        services = ['<LocationMatch "^/cgi-bin/(%s)$">' % "|".join(BACKBONE_SERVICES),
                    "    Require ip " + " ".join(self.backbone_addresses), "</LocationMatch>"]
        if self.mode == "cgi":
            return ["ScriptAlias /cgi-bin/ " + conf_quote(self.cgi_dir + "/")] + folder + ["</Directory>"] + services
        # Every file of the folder is a FastCGI program; configuration that maps a URL into
        # the folder (ScriptAlias included) reaches it through mod_fcgid too.
        return ["Alias /cgi-bin/ " + conf_quote(self.cgi_dir + "/")] + folder + [
            "    SetHandler fcgid-script", "</Directory>"] + services

    def _fcgid_lines(self):
        if self.mode != "fcgid":
            return []
        lines = ["FcgidIPCDir " + conf_quote(self.path("fcgid")),
                 "FcgidProcessTableFile " + conf_quote(self.path("fcgid/table"))]
        lines += FCGID_LIMITS
        for name in SANITIZER_VARIABLES:
            if name in self.env:
                lines.append("FcgidInitialEnv %s %s" % (name, conf_quote(self.env[name])))
        return lines

    @staticmethod
    def _identity_lines(as_nobody):
        # As root the server runs in a user namespace as uid 1000; otherwise it keeps its own ids.
        if as_nobody:
            return ["User nobody", "Group nogroup"]
        if os.geteuid() == 0:
            return ["User #1000", "Group #1000"]
        return ["User #%d" % os.geteuid(), "Group #%d" % os.getegid()]

    def _load_module_lines(self):
        cgi = "cgi_module mod_cgi.so" if self.mpm == "prefork" else "cgid_module mod_cgid.so"
        standard = ["mpm_%s_module mod_mpm_%s.so" % (self.mpm, self.mpm), "authz_core_module mod_authz_core.so",
                    "authz_host_module mod_authz_host.so",
                    "alias_module mod_alias.so", cgi, "env_module mod_env.so",
                    "mime_module mod_mime.so", "reqtimeout_module mod_reqtimeout.so"]
        if self.mode == "fcgid":
            standard.append("fcgid_module mod_fcgid.so")
        lines = []
        for entry in standard:
            name, file_name = entry.split()
            lines.append("LoadModule %s %s" % (name, conf_quote(os.path.join(MODULE_DIR, file_name))))
        for name, path in self.modules:
            lines.append("LoadModule %s %s" % (name, conf_quote(os.path.abspath(path))))
        return lines

    def _mpm_lines(self):
        if self.mpm == "prefork":
            return ["StartServers 2", "MinSpareServers 2", "MaxSpareServers 10",
                    "MaxRequestWorkers 32", "MaxConnectionsPerChild 0"]
        return ["StartServers 1", "ServerLimit 2", "ThreadsPerChild 16", "MaxRequestWorkers 32",
                "ScriptSock " + conf_quote(self.path("cgid.sock"))]

    def _launch(self, wrapper):
        command = wrapper + [APACHE_BIN, "-f", self.path("httpd.conf"), "-DFOREGROUND"]
        if self.single_process:
            command.append("-X")
        environment = dict(os.environ)
        environment.update(self.server_env)
        if self.preload:
            environment["LD_PRELOAD"] = " ".join(self.preload)
        self._stderr_file = open(self.path("stderr.txt"), "wb")
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self._stderr_file,
                                        stderr=self._stderr_file, env=environment,
                                        cwd=self.server_root, start_new_session=True)

    def _wait_until_answering(self):
        # No probing request: it would pass through the modules under test (and their logs).
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                self._fail("httpd exited during start")
            reported = self.single_process or READY_MESSAGE in self.error_log_text()
            if reported and self._port_accepts():
                return
            time.sleep(0.05)
        self._fail("httpd did not answer within %.0f seconds" % START_TIMEOUT)

    def _port_accepts(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=2):
                return True
        except OSError:
            return False

    def _fail(self, message):
        code = self.process.poll()
        stderr, error_log = self.stderr_text(), self.error_log_text()
        self.stop()
        raise HttpdStartError(message, code, stderr, error_log)


def _read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


if __name__ == "__main__":
    # Manual check: serve $ZUVA_BUILD_DIR/bin until interrupted.
    with Httpd() as server:
        print("serving", server.url("/cgi-bin/"), "root", server.server_root)
        sys.stdout.flush()
        try:
            signal.pause()
        except KeyboardInterrupt:
            pass

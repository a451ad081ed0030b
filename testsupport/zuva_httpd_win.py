"""Apache httpd for Windows (built by scripts/windows-httpd) under wine64 for tests: the Windows
twin of zuva_httpd.Httpd, started as an ordinary process on 127.0.0.1, stopped at the end.

Usage::

    from zuva_httpd_win import WindowsHttpd

    with WindowsHttpd(modules=[("trace_module", module_path)], server_conf="TraceLog logs/t.log") as h:
        status, headers, body = h.post("/cgi-bin/lumex_echo", b"<A/>")

WindowsHttpd(cgi_dir=None, modules=None, server_conf="", zuva_folder=None)

- cgi_dir: folder served under /cgi-bin/ (ScriptAlias); none when None.
- modules: LoadModule lines as (name, path) pairs, loaded after the modules built into httpd.exe.
- server_conf: raw text at the end of the server's configuration; relative paths in it are taken
  from the server root (h.server_root), as with the Linux harness.
- zuva_folder: a folder laid out as the Windows zip (bin, pages, ...): the server then includes
  packaging/windows/httpd-zuva.conf with its "C:/Zuva" replaced by that folder, as an operator who
  unpacked the zip elsewhere does.

The server is found through ZUVA_WIN_HTTPD (the folder scripts/windows-httpd printed) and run
through ZUVA_WINE_RUN (the build's wine-run, which uses the build's wine prefix and session).
httpd for Windows stops only as a service; here the server's processes (the parent and the child
the winnt MPM starts share one process group) are ended at stop().
"""

import os
import signal
import subprocess
import tempfile
import time
import shutil

from zuva_httpd import HttpdStartError, Httpd, conf_quote, free_port

SOURCE_DIR = os.environ.get("ZUVA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
ZUVA_CONF = os.path.join(SOURCE_DIR, "packaging", "windows", "httpd-zuva.conf")
# The winnt MPM's child says this once its workers take connections.
READY_MESSAGE = "Child: Starting"
# A wine process starts slowly, and httpd for Windows starts two.
START_TIMEOUT = 120.0


def windows_path(path):
    """The name a Windows program under wine gives a Linux path (drive Z: is "/")."""
    return "Z:" + os.path.abspath(path)


def zuva_configuration(zuva_folder):
    """httpd-zuva.conf for the zip unpacked into zuva_folder instead of C:\\Zuva."""
    with open(ZUVA_CONF, encoding="utf-8") as f:
        return f.read().replace("C:/Zuva", windows_path(zuva_folder))


class WindowsHttpd(Httpd):
    def __init__(self, cgi_dir=None, modules=None, server_conf="", zuva_folder=None):
        super().__init__(cgi_dir=cgi_dir or os.devnull, modules=modules, server_conf=server_conf,
                         mode="cgi")
        self.serve_cgi_dir = cgi_dir is not None
        self.zuva_folder = zuva_folder
        self.server_folder = os.environ["ZUVA_WIN_HTTPD"]
        self.wine_run = os.environ["ZUVA_WINE_RUN"]

    def _start_once(self):
        self.server_root = tempfile.mkdtemp(prefix="zuva-winhttpd-")
        os.mkdir(self.path("logs"))
        os.mkdir(self.path("htdocs"))
        self.port = free_port()
        with open(self.path("httpd.conf"), "w", encoding="utf-8") as conf:
            conf.write(self._configuration(as_nobody=False))
        command = [self.wine_run, os.path.join(self.server_folder, "bin", "httpd.exe"),
                   "-d", windows_path(self.server_root), "-f", windows_path(self.path("httpd.conf"))]
        self._stderr_file = open(self.path("stderr.txt"), "wb")
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self._stderr_file,
                                        stderr=self._stderr_file, cwd=self.server_root,
                                        start_new_session=True)
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                self._fail("httpd.exe exited during start")
            if READY_MESSAGE in self.error_log_text() and self._port_accepts():
                return
            time.sleep(0.2)
        self._fail("httpd.exe did not answer within %.0f seconds" % START_TIMEOUT)

    def stop(self):
        if self.process is not None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()
            self.returncode = self.process.returncode
            self._stderr_file.close()
            self.process = None
        if self.server_root and not self.keep_root:
            shutil.rmtree(self.server_root, ignore_errors=True)
            self.server_root = None
        return self.returncode

    def _configuration(self, as_nobody):
        root = windows_path(self.server_root)
        lines = ["# Generated for one test run.",
                 "ServerRoot " + conf_quote(root),
                 "PidFile logs/httpd.pid",
                 "Listen 127.0.0.1:%d" % self.port,
                 "ServerName 127.0.0.1",
                 "ErrorLog logs/error.log",
                 "LogLevel notice",
                 'LogFormat "%h %l %u %t \\"%r\\" %>s %b" common',
                 "CustomLog logs/access.log common",
                 "TypesConfig " + conf_quote(windows_path(os.path.join(self.server_folder, "conf", "mime.types"))),
                 "ThreadsPerChild 16",
                 "Timeout 60",
                 "KeepAlive On"]
        for name, path in self.modules:
            lines.append("LoadModule %s %s" % (name, conf_quote(windows_path(path))))
        lines += ["DocumentRoot " + conf_quote(root + "/htdocs"),
                  "<Directory />", "    Require all denied", "</Directory>",
                  "<Directory %s>" % conf_quote(root + "/htdocs"), "    Require all granted",
                  "</Directory>"]
        if self.serve_cgi_dir:
            folder = windows_path(self.cgi_dir)
            lines += ["ScriptAlias /cgi-bin/ " + conf_quote(folder + "/"),
                      "<Directory %s>" % conf_quote(folder), "    Require all granted",
                      "    Options +ExecCGI", "</Directory>"]
        if self.zuva_folder:
            lines.append(zuva_configuration(self.zuva_folder))
        if self.server_conf:
            lines.append(self.server_conf)
        return "\n".join(lines) + "\n"


__all__ = ["WindowsHttpd", "HttpdStartError", "windows_path", "zuva_configuration"]

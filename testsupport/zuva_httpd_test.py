"""Self-test of the Apache httpd harness: a tiny CGI program behind a real server."""

import json
import os
import socket
import sys
import tempfile
import time
import unittest

from zuva_httpd import Httpd, HttpdStartError

BUILD_DIR = os.environ.get("ZUVA_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "build"))
FCGI_DIR = os.path.abspath(os.path.join(BUILD_DIR, "tests", "fcgi_echo"))

# Echoes what a CGI program gets: its body, selected environment variables and a private file.
ECHO_CGI = r'''#!%(python)s
import json, os, sys
body = sys.stdin.buffer.read(int(os.environ.get("CONTENT_LENGTH") or 0))
names = ["ZUVA_REGISTRY", "PROGRAMDATA", "PROGRAMFILES(X86)", "PROGRAMFILES_X86_", "REQUEST_METHOD", "CONTENT_TYPE"]
private = os.path.join(os.environ["PROGRAMDATA"], "private.txt")
with open(private) as f:
    secret = f.read()
with open(os.path.join(os.environ["PROGRAMDATA"], "written.txt"), "w") as f:
    f.write("by the CGI program")
answer = {"body": body.decode("latin-1"), "env": {n: os.environ.get(n) for n in names},
          "secret": secret}
sys.stdout.write("Content-type: application/json\r\n\r\n" + json.dumps(answer))
'''


class HttpdHarnessTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.cgi_dir = os.path.join(self.work.name, "cgi")
        os.mkdir(self.cgi_dir)
        script = os.path.join(self.cgi_dir, "echo")
        with open(script, "w") as f:
            f.write(ECHO_CGI % {"python": sys.executable})
        os.chmod(script, 0o755)
        # A folder only its owner may enter, as tests' sandboxes usually are.
        self.data = os.path.join(self.work.name, "data dir")
        os.mkdir(self.data, 0o700)
        with open(os.path.join(self.data, "private.txt"), "w") as f:
            f.write("only for the owner")

    def tearDown(self):
        self.work.cleanup()

    def env(self):
        return {"ZUVA_REGISTRY": "/srv/a \"quoted\" name.reg", "PROGRAMDATA": self.data,
                "PROGRAMFILES(X86)": "/opt/x86"}

    def test_post_reaches_cgi_with_body_and_environment(self):
        body = b"<XMLMSG>" + bytes(range(1, 256)) * 40 + b"</XMLMSG>"
        with Httpd(env=self.env(), cgi_dir=self.cgi_dir, mode="cgi") as h:
            status, headers, data = h.post("/cgi-bin/echo", body, content_type="text/xml")
            self.assertEqual(200, status, h.error_log_text())
            self.assertEqual("application/json", headers.get("Content-Type"))
            answer = json.loads(data)
            self.assertEqual(body.decode("latin-1"), answer["body"])
            self.assertEqual({"ZUVA_REGISTRY": "/srv/a \"quoted\" name.reg", "PROGRAMDATA": self.data,
                              # httpd turns other characters of a name into "_" for CGI.
                              "PROGRAMFILES(X86)": None, "PROGRAMFILES_X86_": "/opt/x86",
                              "REQUEST_METHOD": "POST",
                              "CONTENT_TYPE": "text/xml"}, answer["env"])
            self.assertEqual("only for the owner", answer["secret"])
            with open(os.path.join(self.data, "written.txt")) as f:
                self.assertEqual("by the CGI program", f.read())
            self.assertTrue(h.url("/x").startswith("http://127.0.0.1:%d/" % h.port))

    def test_event_mpm_with_cgid_serves_too(self):
        with Httpd(env=self.env(), cgi_dir=self.cgi_dir, mode="cgi", mpm="event") as h:
            status, _, data = h.post("/cgi-bin/echo", b"abc")
            self.assertEqual(200, status, h.error_log_text())
            self.assertEqual("abc", json.loads(data)["body"])

    def test_fastcgi_mode_serves_requests_from_one_process_with_the_cgi_environment(self):
        # Larger than mod_fcgid's own default limit (128 KB), which would refuse it with a 500.
        body = bytes(range(32, 127)) * 2000
        env = dict(self.env(), ASAN_OPTIONS="detect_leaks=0")
        pages = 'ScriptAliasMatch "^/zuva/(fcgi_echo)$" "%s/$1"' % FCGI_DIR
        with Httpd(env=env, cgi_dir=FCGI_DIR, mode="fcgid", server_conf=pages) as h:
            self.assertEqual("event", h.mpm)
            answers = []
            for path in ("/cgi-bin/fcgi_echo", "/cgi-bin/fcgi_echo", "/zuva/fcgi_echo"):
                status, headers, data = h.post(path, body)
                self.assertEqual(200, status, h.error_log_text())
                self.assertEqual("text/plain", headers.get("Content-Type"))
                answers.append(data)
        first = answers[0].split(b"\n")
        self.assertEqual(b"body=" + body, first[1])
        self.assertEqual([b"REQUEST_METHOD=POST", b"CONTENT_TYPE=text/xml",
                          b'ZUVA_REGISTRY=/srv/a "quoted" name.reg', b"PROGRAMDATA=" + self.data.encode(),
                          b"PROGRAMFILES_X86_=/opt/x86", b"process ASAN_OPTIONS=detect_leaks=0", b""], first[2:])
        # One process served all three, the URL mapped by ScriptAliasMatch included.
        self.assertEqual(answers[0], answers[1])
        self.assertEqual(answers[0], answers[2])

    def test_clients_that_stall_in_their_body_do_not_hold_every_worker(self):
        # More stalled clients than workers: without request read time-outs a normal request
        # waits for the whole Timeout (60 s); with Debian's they are dropped after 10 s.
        stalled = []
        with Httpd(env=self.env(), cgi_dir=self.cgi_dir, mode="cgi", mpm="event") as h:
            try:
                for _ in range(40):
                    s = socket.create_connection(("127.0.0.1", h.port))
                    s.sendall(b"POST /cgi-bin/echo HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              b"Content-Length: 100000\r\n\r\nabc")
                    stalled.append(s)
                time.sleep(1)
                started = time.monotonic()
                status, _, data = h.post("/cgi-bin/echo", b"normal")
                waited = time.monotonic() - started
            finally:
                for s in stalled:
                    s.close()
            self.assertEqual(200, status, h.error_log_text())
            self.assertEqual("normal", json.loads(data)["body"])
            self.assertLess(waited, 30)

    def test_virtual_host_has_its_own_port_and_settings(self):
        vhosts = {"other.test": 'Alias /page "%s"' % os.path.join(self.cgi_dir, "echo")}
        with Httpd(env=self.env(), cgi_dir=self.cgi_dir, mode="cgi", vhosts=vhosts) as h:
            self.assertNotEqual(h.port, h.vhost_port("other.test"))
            status, _, _ = h.get("/page")
            self.assertEqual(404, status)
            status, _, data = h.get("/page", vhost="other.test")
            self.assertEqual(200, status)
            self.assertIn(b"import json", data)  # served as a file, not run

    def test_bad_configuration_raises_with_server_output(self):
        with self.assertRaises(HttpdStartError) as caught:
            Httpd(cgi_dir=self.cgi_dir, mode="cgi", extra_conf="NoSuchDirective here").start()
        self.assertNotEqual(0, caught.exception.returncode)
        self.assertIn("NoSuchDirective", caught.exception.stderr)

    def test_stop_ends_server_and_removes_root(self):
        h = Httpd(cgi_dir=self.cgi_dir, mode="cgi")
        h.start()
        root = h.server_root
        h.stop()
        self.assertFalse(os.path.exists(root))


if __name__ == "__main__":
    unittest.main()

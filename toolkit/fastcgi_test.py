"""The CGI programs as FastCGI servers, one process serving request after request: each request
sees its own environment only; a request that runs out of memory costs that request alone; Halmo
renders with a style sheet it read again once the file changed; the process ends cleanly when the
process manager asks it to."""

import os
import resource
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

from fastcgi_client import FastCgiProcess

SOURCE_DIR = os.environ.get("ZUVA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_DIR = os.environ.get("ZUVA_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "deploy"))
import make_demo  # noqa: E402

SANITIZED = os.environ.get("ZUVA_SANITIZE", "") not in ("", "0", "OFF")


def program(name):
    return os.path.join(BUILD_DIR, "bin", name)


def example(name):
    with open(os.path.join(SOURCE_DIR, "examples", name), "rb") as f:
        return f.read()


def post(env, body, content_type="text/xml"):
    return dict(env, REQUEST_METHOD="POST", CONTENT_TYPE=content_type, CONTENT_LENGTH=str(len(body)))


def cgi_reply(name, params, body):
    return subprocess.run([program(name)], input=body, env=params, capture_output=True, timeout=60).stdout


def halmo_alive_test():
    body = (b'<?xml version="1.0" encoding="ISO-8859-1"?><MESSAGE DTD="XMLMSG" VERSION="1.2.0.0"><COMMAND><REQUEST NAME="AliveTest" DTD="Zuva" '
            b'VERSION="1.1.1.0" ID="7"/></COMMAND></MESSAGE>')
    return b"data=" + urllib.parse.quote_from_bytes(body, safe="").encode()


class FastCgiTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="fastcgi-test-")
        self.addCleanup(self.work.cleanup)
        self.env = make_demo.lay_out(os.path.join(self.work.name, "demo"), debug=False,
                                     backbone_url="http://127.0.0.1:9")

    def serve(self, name, **options):
        process = FastCgiProcess(program(name), **options)
        self.addCleanup(process.kill)
        return process

    def test_each_request_sees_only_its_own_environment(self):
        # Vesk finds its settings through the registry file ZUVA_REGISTRY names; without it the
        # default registry has no entry and the order is looked up elsewhere. Each reply must be
        # the CGI program's for that very environment, in whichever order they come.
        body = example("vesk-getstatus.xml")
        with_registry = post(self.env, body)
        without_registry = post({}, body)
        vesk = self.serve("Vesk")
        for params in (with_registry, without_registry, with_registry, without_registry):
            self.assertEqual(vesk.request(params, body).stdout, cgi_reply("Vesk", params, body))
        self.assertNotEqual(cgi_reply("Vesk", with_registry, body), cgi_reply("Vesk", without_registry, body))

        # Halmo's settings folder comes from PROGRAMDATA: the request without it is told the
        # backbone is missing, the one after it is answered from the demo's settings again.
        form = halmo_alive_test()
        halmo = self.serve("Halmo")
        demo = post(self.env, form, "application/x-www-form-urlencoded")
        bare = post({}, form, "application/x-www-form-urlencoded")
        replies = [halmo.request(params, form).stdout for params in (demo, bare, demo)]
        self.assertIn(b"AliveTest", replies[0])
        self.assertIn(b"Backbone missing", replies[1])
        self.assertEqual(replies[2], replies[0])
        self.assertEqual(replies[1], cgi_reply("Halmo", bare, form))

    def test_the_children_see_the_requests_environment(self):
        # Dravo's Nudra delivers into the mailbox the request's NUDRA_MAILBOX names.
        order = (b'<?xml version="1.0"?><MESSAGE><COMMAND><REQUEST NAME="Scrutinize" DTD="PartsCatalog" '
                 b'VERSION="1.0" ID="S"><PARAM NAME="ORDER_NO" VALUE="9"/><PARAM NAME="DEALER_ID" VALUE="D"/>'
                 b'<DATA/></REQUEST></COMMAND></MESSAGE>')
        dravo = self.serve("Dravo")
        mailboxes = [os.path.join(self.work.name, "mailbox%d" % n) for n in (1, 2)]
        for mailbox in mailboxes:
            dravo.request(post(dict(self.env, NUDRA_MAILBOX=mailbox), order), order)
        for mailbox in mailboxes:
            deadline = time.monotonic() + 10
            while not os.path.isdir(mailbox) or not os.listdir(mailbox):
                self.assertLess(time.monotonic(), deadline, "nothing delivered to " + mailbox)
                time.sleep(0.05)

    @unittest.skipIf(SANITIZED, "the sanitizers reserve more address space than the limit allows")
    def test_a_request_that_runs_out_of_memory_costs_that_request_alone(self):
        # Under a 64 MiB address-space limit a 15 MB body (under the body limit) can be read but
        # not parsed: the program answers "message not readable", as the CGI program does, and
        # serves the next request.
        limit = 64 * 1024 * 1024

        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        huge = b'<?xml version="1.0"?><MESSAGE>' + b"<A>x</A>" * (15 * 1024 * 1024 // 8) + b"</MESSAGE>"
        alive = example("vesk-alivetest.xml")
        vesk = self.serve("Vesk", preexec_fn=limited)
        cgi = subprocess.run([program("Vesk")], input=huge, env=post(self.env, huge), capture_output=True,
                             preexec_fn=limited)
        self.assertIn(b"Request : message not readable", cgi.stdout)
        self.assertIn(b"zuva: out of memory", cgi.stderr)
        self.assertEqual(vesk.request(post(self.env, huge), huge).stdout, cgi.stdout)
        self.assertEqual(vesk.request(post(self.env, alive), alive).stdout, cgi_reply("Vesk", post(self.env, alive), alive))

    def test_halmo_renders_with_the_style_sheet_as_the_file_now_holds_it(self):
        style = os.path.join(make_demo.Demo(os.path.join(self.work.name, "demo")).trosk_settings, "halmo.xsl")
        form = halmo_alive_test()
        params = post(self.env, form, "application/x-www-form-urlencoded")
        halmo = self.serve("Halmo")
        first = halmo.request(params, form).stdout
        self.assertEqual(first, cgi_reply("Halmo", params, form))

        # Same size and, within the file system's clock, the same time stamp: only the bytes differ.
        with open(style, "rb") as f:
            sheet = f.read()
        stamp = os.stat(style)
        changed = sheet.replace(b"<html", b"<HTML", 1).replace(b"</html>", b"</HTML>", 1)
        self.assertNotEqual(changed, sheet)
        with open(style, "wb") as f:
            f.write(changed)
        os.utime(style, ns=(stamp.st_atime_ns, stamp.st_mtime_ns))
        second = halmo.request(params, form).stdout
        self.assertNotEqual(second, first)
        self.assertEqual(second, cgi_reply("Halmo", params, form))

        # A style sheet that no longer parses fails as it does for the CGI program.
        with open(style, "wb") as f:
            f.write(b"<xsl:stylesheet")
        self.assertEqual(halmo.request(params, form).stdout, cgi_reply("Halmo", params, form))

    def test_the_process_ends_cleanly_when_asked_to_stop(self):
        alive = example("vesk-alivetest.xml")
        for signal_name in ("SIGTERM", "SIGUSR1"):
            with self.subTest(signal=signal_name):
                vesk = self.serve("Vesk")
                vesk.request(post(self.env, alive), alive)
                vesk.process.send_signal(getattr(signal, signal_name))
                self.assertEqual(vesk.process.wait(10), 0)


if __name__ == "__main__":
    unittest.main()

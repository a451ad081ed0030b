"""The programs' bounds, run as the web server runs them (CGI): a body over the limit is refused
unparsed with little memory, an empty body is answered, and a request that runs out of memory is
answered where it can be and always leaves a line for the web server's error log."""

import os
import resource
import subprocess
import sys
import tempfile
import threading
import unittest

SOURCE_DIR = os.environ.get("ZUVA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_DIR = os.environ.get("ZUVA_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "deploy"))
import make_demo  # noqa: E402

SANITIZED = os.environ.get("ZUVA_SANITIZE", "") not in ("", "0", "OFF")
TIME = "/usr/bin/time"  # GNU time (scripts/bootstrap installs it)
BODY_LIMIT = 16 * 1024 * 1024
SERVICES = ("Vesk", "Brisko", "Dravo")
# The reply to a request whose body cannot be read: Halmo's page names it so.
HALMO_NOT_READABLE = b"CGI0202E"


def run(name, env, body, limit_memory=None):
    """Runs build/bin/<name> as a CGI program: (stdout, stderr, peak resident memory in bytes).
    The body is fed as it is read. The peak is measured by time(1): a process started straight
    from this one would count this one's memory, which it had before it started the program."""
    params = dict(env, REQUEST_METHOD="POST", CONTENT_TYPE="text/xml", CONTENT_LENGTH=str(len(body)))

    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (limit_memory, limit_memory))

    peak_file = tempfile.NamedTemporaryFile(prefix="peak-")
    command = [TIME, "-f", "%M", "-o", peak_file.name, os.path.join(BUILD_DIR, "bin", name)]
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=params, preexec_fn=limited if limit_memory else None)
    out = {}
    readers = [threading.Thread(target=lambda key, f: out.__setitem__(key, f.read()), args=(key, f))
               for key, f in (("stdout", process.stdout), ("stderr", process.stderr))]
    for reader in readers:
        reader.start()
    try:
        process.stdin.write(body)
    except BrokenPipeError:
        pass
    process.stdin.close()
    process.wait(timeout=120)
    for reader in readers:
        reader.join()
    process.stdout.close()
    process.stderr.close()
    with peak_file:
        kilobytes = int(peak_file.read().split()[-1])
    return out["stdout"], out["stderr"], kilobytes * 1024


def get_reply(name, env):
    """What the program answers a GET: its "message not readable" exception."""
    params = dict(env, REQUEST_METHOD="GET")
    return subprocess.run([os.path.join(BUILD_DIR, "bin", name)], env=params, capture_output=True,
                          timeout=60).stdout


class ProgramBoundsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="program-bounds-")
        cls.env = make_demo.lay_out(os.path.join(cls.work.name, "demo"), debug=False,
                                    backbone_url="http://127.0.0.1:9")

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def assert_not_readable(self, name, reply):
        if name == "Halmo":
            self.assertIn(HALMO_NOT_READABLE, reply)
        else:
            self.assertEqual(reply, get_reply(name, self.env))
            self.assertIn(b'IDREFS="0"', reply)

    def test_a_body_over_the_limit_is_refused_unparsed_with_little_memory(self):
        # 30 MB of "<a/>": parsed, it would be millions of elements. Refused, each program stays
        # far below eight times the body (the figures go into README "Security").
        body = b"<a/>" * (30 * 1024 * 1024 // 4)
        for name in SERVICES + ("Halmo",):
            with self.subTest(program=name):
                reply, _, peak = run(name, self.env, body)
                self.assert_not_readable(name, reply)
                sys.stderr.write("%s: 30 MB body refused, peak %.1f MB\n" % (name, peak / 1e6))
                self.assertLess(peak, 8 * len(body))
                if not SANITIZED:
                    self.assertLess(peak, 16 * 1024 * 1024)

    def test_an_empty_body_gets_the_not_readable_reply(self):
        for name in SERVICES + ("Halmo",):
            with self.subTest(program=name):
                reply, _, _ = run(name, self.env, b"")
                self.assert_not_readable(name, reply)

    def test_a_body_at_the_limit_is_read_and_answered(self):
        # Not XML: each service answers it as a request it cannot read, from the body itself.
        body = b"x" * BODY_LIMIT
        for name in SERVICES:
            with self.subTest(program=name):
                reply, _, _ = run(name, self.env, body)
                self.assertTrue(reply.startswith(b"Content-type: text/xml\r\n\r\n"), reply[:200])
                self.assertNotIn(b"IDREFS=\"0\"", reply)

    @unittest.skipIf(SANITIZED, "the sanitizers reserve more address space than the limit allows")
    def test_running_out_of_memory_is_answered_and_reported(self):
        # A body under the limit whose tree does not fit into the address space the test leaves.
        # Halmo, with its XSLT library, needs more room to start; with less than that the body
        # itself does not fit, which is reported too.
        body = b'<?xml version="1.0"?><MESSAGE>' + b"<A>x</A>" * (15 * 1024 * 1024 // 8) + b"</MESSAGE>"
        cases = [(name, 48, b"zuva: out of memory, the request was answered as not readable\n") for name in SERVICES]
        cases += [("Halmo", 64, b"zuva: out of memory, the request was answered as not readable\n"),
                  ("Vesk", 12, b"zuva: out of memory for the request's body\n"),
                  ("Halmo", 48, b"zuva: out of memory for the request's body\n")]
        for name, megabytes, line in cases:
            with self.subTest(program=name, megabytes=megabytes):
                reply, errors, _ = run(name, self.env, body, limit_memory=megabytes * 1024 * 1024)
                self.assert_not_readable(name, reply)
                self.assertEqual(errors, line)


if __name__ == "__main__":
    unittest.main()

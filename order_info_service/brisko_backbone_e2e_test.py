"""End to end, the demo as it is laid out (deploy/make_demo.py) and served (testsupport/zuva_httpd.py):
a Subscription may name the demo's own backbone only; the services answer the backbone's address
only, Halmo everyone; a body over the limit is never held by a program."""

import os
import tempfile
import unittest

from zuva_httpd import BODY_LIMIT, Httpd

from brisko_lists_harness import SOURCE_DIR, BackboneProcess, demo_with_hub


EXAMPLE_HUB = b"http://127.0.0.1:8081"


def example(name):
    with open(os.path.join(SOURCE_DIR, "examples", name), "rb") as f:
        return f.read()


class DemoBackboneThroughHttpd(unittest.TestCase):
    def setUp(self):
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        self.demo, self.hub, self.env = demo_with_hub(self, work.name)
        # Another backbone, one the demo was never told about.
        os.makedirs(os.path.join(work.name, "other"))
        self.other = BackboneProcess(os.path.join(work.name, "other")).start()
        self.addCleanup(self.other.stop)

    def brisko_ini(self):
        with open(os.path.join(self.demo.trosk_settings, "Brisko.ini"), "rb") as f:
            return f.read()

    def test_a_subscription_may_name_the_demos_own_backbone_only(self):
        settings = self.brisko_ini()
        self.assertIn(b"TroskNetAllowed=" + self.hub.base().encode() + b"\r\n", settings)
        with Httpd(env=self.env) as server:
            for backbone, allowed in ((self.other, False), (self.hub, True)):
                with self.subTest(backbone=backbone.base(), allowed=allowed):
                    body = example("brisko-subscription.xml").replace(EXAMPLE_HUB, backbone.base().encode())
                    status, _, reply = server.post("/cgi-bin/Brisko", body)
                    self.assertEqual(status, 200, server.error_log_text())
                    refused = b"<CODE>ZUV9998E</CODE>" in reply
                    self.assertEqual(refused, not allowed, reply)
                    self.assertEqual(len(backbone.requests()), 0 if refused else 1)
                    self.assertEqual(self.brisko_ini(), settings)

    def test_the_services_answer_the_backbones_address_only(self):
        halmo = b"data=" + example("halmo-listorder.xml").replace(b"<", b"%3C").replace(b">", b"%3E")
        for addresses, service_status in ((("127.0.0.1", "::1"), 200), (("192.0.2.10",), 403)):
            with Httpd(env=self.env, backbone_addresses=addresses) as server:
                for name in ("Vesk", "Brisko", "Dravo"):
                    with self.subTest(addresses=addresses, program=name):
                        status, _, _ = server.post("/cgi-bin/" + name, example("vesk-alivetest.xml"))
                        self.assertEqual(status, service_status)
                status, _, page = server.post("/cgi-bin/Halmo", halmo, "application/x-www-form-urlencoded")
                self.assertEqual(status, 200, addresses)

    def test_a_body_over_the_limit_is_refused(self):
        # The web server refuses it (413 under CGI); mod_fcgid starts the program all the same,
        # with the length and without the body, and the program refuses it by its own limit.
        with Httpd(env=self.env) as server:
            status, _, reply = server.post("/cgi-bin/Vesk", b"x" * (BODY_LIMIT + 1))
            if server.mode == "cgi":
                self.assertEqual(status, 413)
            else:
                self.assertEqual(status, 200)
                self.assertIn(b'<ERROR IDREFS="0" LEVEL="ERROR">', reply)
                self.assertIn(b"<TEXT>Request : message not readable</TEXT>", reply)
            status, _, reply = server.post("/cgi-bin/Vesk", example("vesk-alivetest.xml"))
            self.assertEqual(status, 200)
            self.assertIn(b"AliveTest", reply)
        self.assertFalse(os.path.exists(os.path.join(self.demo.settings, "Vesk.dbg")))


if __name__ == "__main__":
    unittest.main()

"""End to end: Apache httpd runs Brisko from build/bin in the demo installation of deploy/make_demo.py,
with the stand-in backbone as the hub in front of it. The example requests of examples/brisko-*.xml go
through the hub: a subscription, the order data it brings (names and vehicles looked up at the hub's
dealer-side services), ListOrder and BussinessOrders from the list, a reconstruction."""

import http.client
import os
import sys
import tempfile
import time
import unittest

from zuva_httpd import MODE_MPMS, Httpd

from brisko_lists_harness import SOURCE_DIR, demo_with_hub

sys.path.insert(0, os.path.join(SOURCE_DIR, "deploy"))
import make_demo  # noqa: E402

EXAMPLE_HUB = "http://127.0.0.1:8081"
LINE_1001 = ("WO-1001=WO-1001\tR\t2026-12-01\tWORKSHOPORDER\t10001\tM\xfcller Anna \tWVWZZZ1KZ6W000001\tGolf\t2006\t"
             "BKD\t2.0 TDI\tHDU\t6-Gang\tB-ZU 4711 \t2006-03-01\t2027-03\t2027-03\t152000\t")
LINE_1002 = "WO-1002=WO-1002\tW\t2026-12-03\tWORKSHOPORDER" + "\t" * 15


class BriskoListsThroughHttpd(unittest.TestCase):
    def setUp(self):
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        self.demo, self.hub, self.env = demo_with_hub(self, work.name)
        self.hub_url = self.hub.base()
        # The dealer starts without a list: the first order data bring all their orders.
        list_file = os.path.join(self.demo.trosk_settings, "ZuvaOrderList.ini")
        if os.path.exists(list_file):
            os.remove(list_file)

    def example(self, name):
        with open(os.path.join(SOURCE_DIR, "examples", name), "rb") as f:
            return f.read().replace(EXAMPLE_HUB.encode(), self.hub_url.encode())

    def through_hub(self, example):
        connection = http.client.HTTPConnection("127.0.0.1", self.hub.port, timeout=60)
        try:
            connection.request("POST", "/OrderServiceParts.bb", body=self.example(example),
                               headers={"Content-Type": "text/xml"})
            response = connection.getresponse()
            return response.status, response.getheader("Content-Type"), response.read()
        finally:
            connection.close()

    def answer(self, example, server):
        status, content_type, body = self.through_hub(example)
        self.assertEqual((status, content_type), (200, "text/xml"), server.error_log_text())
        return body

    def list_file(self):
        with open(os.path.join(self.demo.trosk_settings, "ZuvaOrderList.ini"), "rb") as f:
            return f.read().decode("latin-1")

    def check_demo_flow(self, server):
        make_demo.register_services(self.hub_url, server.url("/cgi-bin/"))

        subscribed = self.answer("brisko-subscription.xml", server)
        self.assertIn(b'<RESPONSE NAME="listorder" DTD="WorkshopOrder"', subscribed)
        self.assertIn(b'<REQUEST NAME="Subscription"', self.hub.requests()[-1]["body"].encode("latin-1"))

        data = self.answer("brisko-subscriptiondata.xml", server)
        self.assertIn(b'<RESPONSE NAME="SubscriptionData" DTD="OrderServiceParts" VERSION="1.0.0.1" ID="3002">', data)
        self.assertNotIn(b"EXCEPTION", data)
        sections = "[INFO_0112345_WSO]\r\n" + LINE_1001 + "\r\n" + LINE_1002 + "\r\n"
        self.assertEqual(self.list_file(), sections)

        self.assertEqual(self.answer("brisko-listorder.xml", server), sections.encode("latin-1"))
        self.assertEqual(self.answer("brisko-bussinessorders.xml", server),
                         ("[INFO_0112345_WSO]\n" + LINE_1001 + "\n").encode("latin-1"))

        # A reconstruction sends no reply (the web server reports the missing one); its outcome is
        # the status that RekoRunning sends.
        self.assertEqual(self.through_hub("brisko-reconstruction.xml")[0], 500)
        deadline = time.monotonic() + 30
        status = b""
        while b"<CODE>0</CODE>" not in status and time.monotonic() < deadline:
            status = self.answer("brisko-rekorunning.xml", server)
        self.assertIn(b'<ERROR IDREFS="3005">\n\t\t\t\t<CODE>0</CODE>\n\t\t\t\t<TEXT>Reconstruction successful</TEXT>',
                      status)
        # The hub answers both brands with WO-1001: the second pass leaves its letter.
        self.assertEqual(self.list_file(), "[INFO_0112345_WSO]\r\n" + LINE_1001 + "A\t\r\n")

    @unittest.skipUnless("prefork" in MODE_MPMS, "FastCGI is tested under the event MPM")
    def test_prefork_with_mod_cgi(self):
        with Httpd(env=self.env, mpm="prefork") as server:
            self.check_demo_flow(server)

    def test_event_with_mod_cgid(self):
        with Httpd(env=self.env, mpm="event") as server:
            self.check_demo_flow(server)


if __name__ == "__main__":
    unittest.main()

"""Vesk through a real Apache httpd: AliveTest and an order's whole life (NewOrder, GetStatus,
DeleteOrder), in the demo installation that scripts/serve lays out."""

import os
import socket
import sys
import tempfile
import unittest

from zuva_httpd import Httpd

SOURCE_DIR = os.environ.get("ZUVA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE_DIR, "deploy"))
import make_demo  # noqa: E402

DECLARATION = '<?xml version="1.0" encoding="utf-8"?>'
MESSAGE = '\n\t<MESSAGE DTD="XMLMSG" VERSION="1.4.0.0">'


def example(name):
    with open(os.path.join(SOURCE_DIR, "examples", name), "rb") as f:
        return f.read()


def request(command, request_id, order_ref):
    return ('<?xml version="1.0"?>\n<MESSAGE DTD="XMLMSG" VERSION="1.4.0.0"><COMMAND>'
            '<REQUEST NAME="%s" DTD="PartsPurchase" VERSION="1.4.0.0" ID="%s">'
            '<PARAM NAME="BRAND_ID" VALUE="V"/><PARAM NAME="ORDER_REF" VALUE="%s"/>'
            '</REQUEST></COMMAND></MESSAGE>' % (command, request_id, order_ref)).encode()


def result_reply(response_attributes, data):
    return (DECLARATION + MESSAGE + "\n\t\t<RESULT>\n\t\t\t<RESPONSE " + response_attributes + ">"
            "\n\t\t\t\t<DATA>" + data + "\n\t\t\t\t</DATA>\n\t\t\t</RESPONSE>\n\t\t</RESULT>\n\t</MESSAGE>").encode()


def status_reply(command, request_id, status):
    return result_reply(' NAME="%s" DTD="PartsPurchase" VERSION="1.4.0.0" ID="%s"' % (command, request_id),
                        "\n\t\t\t\t\t<ORDER_STATUS>%s</ORDER_STATUS>" % status)


class VeskThroughApacheTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.demo = make_demo.Demo(cls.work.name)
        cls.server = Httpd(env=make_demo.lay_out(cls.work.name, debug=False))
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.work.cleanup()

    def post(self, body):
        status, headers, data = self.server.post("/cgi-bin/Vesk", body)
        self.assertEqual(200, status, self.server.error_log_text())
        self.assertEqual("text/xml", headers.get("Content-Type"))
        return data

    def order_file(self, order_ref):
        return os.path.join(self.demo.order_folder("VW"), order_ref + ".vz")

    def test_alive_test(self):
        methods = "".join('\n\t\t\t\t\t\t<METHOD VERSION="1.4.0.0">%s</METHOD>' % name
                          for name in ("AliveTest", "GetStatus", "NewOrder", "DeleteOrder"))
        expected = result_reply(
            ' NAME="AliveTest" DTD="" VERSION="" ID="1000"',
            '\n\t\t\t\t\t<APPLICATION HOSTNAME="%s" NAME="ZUVA" VERSION="6.4" VENDOR="Brenlo"></APPLICATION>'
            '\n\t\t\t\t\t<SERVICE NAME="PartsPurchase" DTD="PartsPurchase" VERSION="1.4.0.0">%s'
            '\n\t\t\t\t\t</SERVICE>' % (socket.gethostname(), methods))
        self.assertEqual(expected, self.post(example("vesk-alivetest.xml")))

    def test_order_round_trip(self):
        # The README's example order.
        self.assertEqual(
            result_reply(' NAME="NewOrder" DTD="PartsPurchase" VERSION="1.4.0.0" ID="1001"',
                         "\n\t\t\t\t\t<ORDER_REF>4711_001</ORDER_REF>"),
            self.post(example("vesk-neworder.xml")))
        header = "4711_001" + " " * 14 + "DMS" + " " * 75 + "\r\n"
        with open(self.order_file("4711_001"), "rb") as f:
            self.assertEqual((header +
                              "e\tV\t \tN10180201\tHexagon bolt\t\t\t  8\t \t        3,2\t  \t\t\t4711\t \t \t \t  \t\r\n"
                              "e\tV\t \t1K0615301AA\tBrake disc\t\t\t  2\t \t      97,80\t61\t\t\t4711\t \t \t \t  \t\r\n"
                              ).encode(), f.read())

        self.assertEqual(status_reply("GetStatus", "1002", "accepted"), self.post(example("vesk-getstatus.xml")))

        # The ordering system marks the order as forwarded: it can no longer be deleted.
        with open(self.order_file("4711_001"), "r+b") as f:
            f.seek(20)
            f.write(b"2")
        self.assertEqual(status_reply("GetStatus", "11", "forwarded"),
                         self.post(request("GetStatus", "11", "4711_001")))
        self.assertEqual(status_reply("DeleteOrder", "12", "forwarded"),
                         self.post(request("DeleteOrder", "12", "4711_001")))
        self.assertTrue(os.path.exists(self.order_file("4711_001")))

        with open(self.order_file("4711_001"), "r+b") as f:
            f.seek(20)
            f.write(b" ")
        self.assertEqual(status_reply("DeleteOrder", "1003", "deleted"), self.post(example("vesk-deleteorder.xml")))
        self.assertFalse(os.path.exists(self.order_file("4711_001")))
        self.assertEqual(status_reply("GetStatus", "1002", "deleted"), self.post(example("vesk-getstatus.xml")))


if __name__ == "__main__":
    unittest.main()

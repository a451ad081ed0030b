"""Dravo behind a real Apache httpd: one order from Scrutinize to GetResult."""

import os
import tempfile
import time
import unittest

from zuva_files import wait_for_file
from zuva_httpd import Httpd

DECLARATION = '<?xml version="1.0" encoding="utf-8"?>'
HEADER_TYPE = "text/xml"


def request(command, request_id, order_no, dealer_id, line="Bremsscheibe \u00e4", version="1.0"):
    """A request in the layout Dravo writes, so stored messages come back byte for byte."""
    return (DECLARATION + '\n\t<MESSAGE DTD="XMLMSG" VERSION="1.0.0.0">\n\t\t<COMMAND>'
            '\n\t\t\t<REQUEST NAME="%s" DTD="PartsCatalog" VERSION="%s" ID="%s">'
            '\n\t\t\t\t<PARAM NAME="ORDER_NO" VALUE="%s"></PARAM>'
            '\n\t\t\t\t<PARAM NAME="DEALER_ID" VALUE="%s"></PARAM>'
            '\n\t\t\t\t<DATA>\n\t\t\t\t\t<ORDER_LINE PART="1K0 615 301">%s</ORDER_LINE>\n\t\t\t\t</DATA>'
            '\n\t\t\t</REQUEST>\n\t\t</COMMAND>\n\t</MESSAGE>'
            % (command, version, request_id, order_no, dealer_id, line)).encode("utf-8")


def plain_reply(command, version, request_id):
    return (DECLARATION + '\n\t<MESSAGE DTD="XMLMSG" VERSION="1.0.0.0">\n\t\t<RESULT>'
            '\n\t\t\t<RESPONSE NAME="%s" DTD="PartsCatalog" VERSION="%s" ID="%s"></RESPONSE>'
            '\n\t\t</RESULT>\n\t</MESSAGE>' % (command, version, request_id)).encode("utf-8")


class DravoThroughHttpdTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        root = self.work.name
        self.settings = os.path.join(root, "settings")
        self.orders = os.path.join(root, "orders")
        self.mailbox = os.path.join(root, "mailbox")
        for folder in (self.settings, self.orders, self.mailbox):
            os.mkdir(folder)
        self.registry = os.path.join(root, "registry.reg")
        with open(self.registry, "w") as f:
            f.write('Windows Registry Editor Version 5.00\r\n\r\n'
                    '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\KOVUS]\r\n"IniPath"="%s"\r\n' % self.settings)
        with open(os.path.join(self.settings, "DravoInfo.ini"), "wb") as f:
            f.write(b"[PFADE]\r\nSAVEPATH=" + self.orders.encode() + b"\r\n"
                    b"[MESSAGE_TO_STATIONS]\r\nSTATION_1=WS01\r\n")

    def tearDown(self):
        self.work.cleanup()

    def post(self, server, body):
        status, headers, reply = server.post("/cgi-bin/Dravo", body, content_type="text/xml")
        self.assertEqual(200, status, server.error_log_text())
        self.assertEqual(HEADER_TYPE, headers.get("Content-Type"))
        return reply

    def wait_for_mailbox(self, station, expected):
        return wait_for_file(os.path.join(self.mailbox, station), expected)

    def test_order_life_cycle(self):
        env = {"ZUVA_REGISTRY": self.registry, "NUDRA_MAILBOX": self.mailbox}
        with Httpd(env=env) as server:
            set_message = (DECLARATION + '<MESSAGE><COMMAND><REQUEST NAME="SetMessage" VERSION="1.0" ID="M">'
                           '<PARAM NAME="CLIENT" VALUE="WS02"/><PARAM NAME="MESSAGE" VALUE="1"/>'
                           '</REQUEST></COMMAND></MESSAGE>').encode()
            self.assertEqual(plain_reply("SetMessage", "1.0", "M"), self.post(server, set_message))

            scrutinize = request("Scrutinize", "S-1", "4711", "D1")
            self.assertEqual(plain_reply("Scrutinize", "1.0", "S-1"), self.post(server, scrutinize))
            message = "Neuer Ulvent Auftrag 4711 eingetroffen\n".encode()
            self.assertEqual(message, self.wait_for_mailbox("WS01", message))
            self.assertEqual(message, self.wait_for_mailbox("WS02", message))

            list_order = (DECLARATION + '<MESSAGE><COMMAND><REQUEST NAME="ListOrder" VERSION="1.0" ID="L">'
                          '</REQUEST></COMMAND></MESSAGE>').encode()
            listed = self.post(server, list_order)
            today = time.strftime("%d.%m.%Y", time.gmtime())
            self.assertIn(("<ORDER>\n\t\t\t\t\t\t<DATE>%s</DATE>\n\t\t\t\t\t\t<STATUS>0</STATUS>"
                           "\n\t\t\t\t\t\t<DEALER_ID>D1</DEALER_ID>\n\t\t\t\t\t\t<ORDER_ID>4711</ORDER_ID>"
                           % today).encode(), listed)

            self.assertEqual(scrutinize, self.post(server, request("GetOrder", "G-1", "4711", "D1")))
            self.assertIn(b"<STATUS>1</STATUS>", self.post(server, list_order))

            close = request("CloseOrder", "C-9", "4711", "D1", line="Bremsscheibe \u00e4 ok", version="1.1")
            self.assertEqual(plain_reply("CloseOrder", "1.1", "C-9"), self.post(server, close))
            self.assertIn(b"<STATUS>2</STATUS>", self.post(server, list_order))

            expected = (close.replace(b"<COMMAND>", b"<RESULT>").replace(b"</COMMAND>", b"</RESULT>")
                        .replace(b'<REQUEST NAME="CloseOrder" DTD="PartsCatalog" VERSION="1.1" ID="C-9">',
                                 b'<RESPONSE NAME="GetResult" DTD="PartsCatalog" VERSION="1.1" ID="R-1">')
                        .replace(b"</REQUEST>", b"</RESPONSE>"))
            self.assertEqual(expected, self.post(server, request("GetResult", "R-1", "4711", "D1")))
            self.assertEqual(["Yarlo_D1_4711.tmp"], sorted(os.listdir(self.orders)))


if __name__ == "__main__":
    unittest.main()

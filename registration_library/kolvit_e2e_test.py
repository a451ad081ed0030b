"""End to end: the kolvit tool registers Dravo, served by Apache httpd, at the stand-in backbone;
requests routed through the backbone by service name reach Dravo and its answers come back;
the workstation puts itself on Dravo's station list through the backbone and takes itself off."""

import http.client
import os
import socket
import unittest

from kolvit_fixture import DECLARATION, KolvitTestCase, Workstation, run_tool
from zuva_httpd import MODE_MPMS, Httpd

STATION_NAME_CAPACITY = 19


def parts_request(command, request_id, params=""):
    return (DECLARATION + '<MESSAGE><COMMAND><REQUEST NAME="%s" DTD="PartsCatalog" VERSION="1.0" ID="%s">%s'
            '</REQUEST></COMMAND></MESSAGE>' % (command, request_id, params)).encode()


SCRUTINIZE = parts_request("Scrutinize", "S-1", '<PARAM NAME="ORDER_NO" VALUE="4711"/>'
                           '<PARAM NAME="DEALER_ID" VALUE="D1"/><DATA><ORDER_LINE PART="1K0"/></DATA>')
LIST_ORDER = parts_request("ListOrder", "L-1")


class KolvitWithDravo(KolvitTestCase):
    def setUp(self):
        super().setUp()
        self.dravo_settings = os.path.join(self.root, "dravo")
        self.orders = os.path.join(self.root, "orders")
        os.mkdir(self.dravo_settings)
        os.mkdir(self.orders)
        self.registry = os.path.join(self.root, "registry.reg")
        with open(self.registry, "w") as f:
            f.write('Windows Registry Editor Version 5.00\r\n\r\n'
                    '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\KOVUS]\r\n"IniPath"="%s"\r\n' % self.dravo_settings)
        self.dravo_ini = os.path.join(self.dravo_settings, "DravoInfo.ini")
        with open(self.dravo_ini, "wb") as f:
            f.write(b"[PFADE]\r\nSAVEPATH=" + self.orders.encode() + b"\r\n")

    def post_to_backbone(self, service, body):
        connection = http.client.HTTPConnection("127.0.0.1", self.backbone.port, timeout=30)
        try:
            connection.request("POST", "/%s.bb" % service, body=body, headers={"Content-Type": "text/xml"})
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def station_list(self):
        with open(self.dravo_ini, "rb") as f:
            content = f.read()
        return content[content.find(b"[MESSAGE_TO_STATIONS]"):] if b"[MESSAGE_TO_STATIONS]" in content else b""

    def run_with(self, mpm):
        with Httpd(env={"ZUVA_REGISTRY": self.registry, "NUDRA_MAILBOX": self.root}, mpm=mpm) as server:
            # The workstation's web server is the one that serves Dravo.
            station = Workstation(os.path.join(self.root, "station-" + mpm), "127.0.0.1:%d" % self.backbone.port)
            station.settings["VARIABLE"]["SERVERNAME"] = "127.0.0.1"
            station.save()
            station.write("web/conf/httpd.conf", b"ServerRoot /srv/web\nPort %d\n" % server.port)
            self.assertEqual((0, b"1 ZUVA000\n", b""),
                             run_tool(["register", station.settings_file, "Dravo"], station.work))

            status, answer = self.post_to_backbone("Dravo", SCRUTINIZE)
            self.assertEqual(200, status, server.error_log_text())
            self.assertIn(b'<RESPONSE NAME="Scrutinize" DTD="PartsCatalog" VERSION="1.0" ID="S-1">', answer)
            self.assertEqual("forward", self.backbone.requests()[-1]["route"])
            self.assertEqual(["Yarlo_D1_4711.xml"], os.listdir(self.orders))
            status, answer = self.post_to_backbone("Dravo", LIST_ORDER)
            self.assertEqual(server.post("/cgi-bin/Dravo", LIST_ORDER, content_type="text/xml")[2], answer)
            self.assertIn(b"<ORDER_ID>4711</ORDER_ID>", answer)

            host = socket.gethostname()
            if len(host) > STATION_NAME_CAPACITY:
                self.skipTest("host name %r is longer than a station name may be" % host)
            self.assertEqual((0, b"1 ZUVA000\n", b""),
                             run_tool(["client", "on", station.settings_file, "Dravo.bb"], station.work))
            self.assertEqual(b"[MESSAGE_TO_STATIONS]\r\nSTATION_1=" + host.encode() + b"\r\n", self.station_list())
            self.assertEqual((0, b"1 ZUVA000\n", b""),
                             run_tool(["client", "off", station.settings_file, "Dravo.bb"], station.work))
            self.assertEqual(b"[MESSAGE_TO_STATIONS]\r\n", self.station_list())

            self.assertEqual((0, b"1 ZUVA000\n", b""),
                             run_tool(["unregister", station.settings_file, "Dravo"], station.work))
            self.assertEqual(404, self.post_to_backbone("Dravo", LIST_ORDER)[0])

    @unittest.skipUnless("prefork" in MODE_MPMS, "FastCGI is tested under the event MPM")
    def test_prefork_with_mod_cgi(self):
        self.run_with("prefork")

    def test_event_with_mod_cgid(self):
        self.run_with("event")


if __name__ == "__main__":
    unittest.main()

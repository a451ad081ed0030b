"""Brisko through a real Apache httpd, in the demo installation that scripts/serve lays out: an
UpdateOrder posted to Brisko is stored, announced to the demo's station and imported by the
stand-in import library (build/lib/libqx58Orders.so), under both MPMs users run."""

import os
import re
import sys
import tempfile
import time
import unittest
import urllib.request

from zuva_files import wait_for_file
from zuva_httpd import MODE_MPMS, Httpd

SOURCE_DIR = os.environ.get("ZUVA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE_DIR, "deploy"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "backbone"))
import make_demo  # noqa: E402
from backbone import BackboneProcess  # noqa: E402

DECLARATION = '<?xml version="1.0" encoding="utf-8"?>'


def example(name):
    with open(os.path.join(SOURCE_DIR, "examples", name), "rb") as f:
        return f.read()


def item(product, pos, quantity, notices):
    empty = lambda names: "".join("\n\t\t\t<%s></%s>" % (n, n) for n in names)  # noqa: E731
    return ("\n\t\t<Item>" + empty(("Price", "BoardNumber", "BoardPos", "ChassisNumber", "ConstructionYear", "Epis"))
            + "\n\t\t\t<ProductID>%s</ProductID>\n\t\t\t<Currency> </Currency>\n\t\t\t<PartGroup> </PartGroup>"
              "\n\t\t\t<Pos>%s</Pos>" % (product, pos)
            + empty(("ProductDescription", "ProductModel", "ProductRemark", "Model", "ModelShort"))
            + "\n\t\t\t<Quantity>%s</Quantity>\n\t\t\t<VAT></VAT>\n\t\t\t<Status>0</Status>" % quantity
            + "".join("\n\t\t\t<Notice>%s</Notice>" % n for n in notices) + "\n\t\t</Item>")


def order_document(date):
    """The Order document of examples/brisko-updateorder.xml."""
    selv = "".join("\n\t\t\t<%s>%s</%s>" % (name, text, name) for name, text in (
        ("Street", " "), ("City", " "), ("Country", " "), ("Fax", ""), ("FirstName", ""), ("LastName", ""),
        ("Email", " "), ("Tel", " "), ("Title", ""), ("Zip", " "), ("Company", "Autohaus Nord")))
    return (DECLARATION + "\n\t<Order>\n\t\t<Language>DEU</Language>\n\t\t<Version>1.4.0.0</Version>"
            "\n\t\t<OrderID>MS-5001</OrderID>\n\t\t<SelvId>selv1</SelvId>\n\t\t<CustomerRef>10001</CustomerRef>"
            "\n\t\t<Date>%s</Date>\n\t\t<DealerID>12345</DealerID>\n\t\t<Selv>%s\n\t\t</Selv>"
            "\n\t\t<TransferNumber>100200</TransferNumber>\n\t\t<Manufacturer>VW</Manufacturer>"
            "\n\t\t<Statuscode>0</Statuscode>\n\t\t<Worker>Hans Berger</Worker>" % (date, selv)
            + item("1J0698151A", "1", "2", ["vorn"]) + item("1K0129620D", "2", "1", [])
            + "\n\t\t<DeliveryWay>Post</DeliveryWay>\n\t</Order>").encode("latin-1")


class UpdateOrderThroughApache:
    mpm = None
    through_hub = False  # posted to the stand-in backbone's hub, as the README shows, not to Brisko

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.demo = make_demo.Demo(cls.work.name)
        cls.server = Httpd(env=make_demo.lay_out(cls.work.name, debug=False), mpm=cls.mpm)
        cls.server.start()
        cls.backbone = None
        if cls.through_hub:
            cls.backbone = BackboneProcess(cls.demo.backbone_data).start()
            make_demo.register_services("http://127.0.0.1:%d" % cls.backbone.port, cls.server.url("/cgi-bin/"))

    @classmethod
    def tearDownClass(cls):
        if cls.backbone:
            cls.backbone.stop()
        cls.server.stop()
        cls.work.cleanup()

    def post(self, body):
        if not self.backbone:
            return self.server.post("/cgi-bin/Brisko", body)
        request = urllib.request.Request(self.backbone.url("OrderServiceParts"), data=body, method="POST",
                                         headers={"Content-Type": "text/xml"})
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(request, timeout=30) as response:
            return response.status, response.headers, response.read()

    def test_update_order_is_imported(self):
        body = example("brisko-updateorder.xml")
        before = int(time.time())
        status, headers, reply = self.post(body)
        self.assertEqual(200, status, self.server.error_log_text())
        self.assertEqual("text/xml", headers.get("Content-Type"))
        self.assertEqual((DECLARATION + '\n\t<MESSAGE DTD="XMLMSG" VERSION="1.4.0.0">\n\t\t<RESULT>\n\t\t\t<RESPONSE '
                          'NAME="UpdateOrder" DTD="OrderServiceParts" VERSION="1.4.0.0" ID="3001">\n\t\t\t\t<DATA>'
                          '\n\t\t\t\t\t<ORDER_NO>MS-5001</ORDER_NO>\n\t\t\t\t</DATA>\n\t\t\t</RESPONSE>\n\t\t</RESULT>'
                          '\n\t</MESSAGE>').encode(), reply)

        # The import folder keeps the request; the order went on to the ordering system.
        import_folder = self.demo.import_folder("VW")
        self.assertEqual(["LastUpdateOrder.xml"], sorted(os.listdir(import_folder)))
        with open(os.path.join(import_folder, "LastUpdateOrder.xml"), "rb") as f:
            self.assertEqual(body, f.read())

        imported = self.demo.imported_folder("VW")
        names = sorted(name for name in os.listdir(imported) if name != "qx58Orders.log")
        self.assertEqual(1, len(names), names)
        self.assertRegex(names[0], r"^[0-9]{6}-[0-9]{6}-0[0-3][0-9]{4}-MS-5001\.xml$")
        with open(os.path.join(imported, names[0]), "rb") as f:
            document = f.read()
        date = re.search(rb"<Date>([0-9]+)</Date>", document).group(1).decode()
        self.assertTrue(before <= int(date) <= time.time())
        self.assertEqual(order_document(date), document)

        brand_ini = os.path.join(self.demo.program_folder(), "zuva_VW.ini")
        with open(os.path.join(imported, "qx58Orders.log"), "rb") as f:
            self.assertEqual(("Imported %s%s as %s%s (%s)\n" % (import_folder, names[0], imported, names[0],
                                                               brand_ini)).encode(), f.read())

        arrival = b"Neuer Materialschein eingetroffen\n"
        self.assertEqual(arrival, wait_for_file(self.demo.path("mailbox", "DEMO01"), arrival))


@unittest.skipUnless("prefork" in MODE_MPMS, "FastCGI is tested under the event MPM")
class UpdateOrderUnderPreforkTest(UpdateOrderThroughApache, unittest.TestCase):
    mpm = "prefork"


class UpdateOrderUnderEventThroughTheHubTest(UpdateOrderThroughApache, unittest.TestCase):
    mpm = "event"
    through_hub = True


if __name__ == "__main__":
    unittest.main()

"""Halmo forwarding through the stand-in backbone: the routing table, the answers passed on (and
converted for GetOrder), and every failure of the backbone client as the page shows it. Halmo runs
as the web server runs it (CGI environment, form body on standard input); pages are compared whole.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

SOURCE_DIR = os.environ.get("ZUVA_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD_DIR = os.path.abspath(os.environ.get("ZUVA_BUILD_DIR", os.path.join(SOURCE_DIR, "build")))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "backbone"))

from backbone import BackboneProcess  # noqa: E402

# A Windows build's Halmo.exe runs under wine through the build's wine-run (ZUVA_WINE_RUN); it sees
# this machine's folders through drive Z:.
WINE_RUN = os.environ.get("ZUVA_WINE_RUN")
HALMO = os.path.join(BUILD_DIR, "bin", "Halmo.exe" if WINE_RUN else "Halmo")


def program_path(path):
    return "Z:" + path if WINE_RUN else path


def halmo_command(env):
    """Halmo, or Halmo.exe under wine. wine gives a program started from here the prefix's own
    ProgramData, so cmd sets the test's before it starts Halmo.exe."""
    if not WINE_RUN:
        return [HALMO]
    return [WINE_RUN, "cmd", "/c", "set PROGRAMDATA=%s&& %s" % (env.pop("PROGRAMDATA"), program_path(HALMO))]

SECURITY_HEADERS = (b"Content-Security-Policy: default-src 'none'; style-src 'self'; form-action 'self'; "
                    b"base-uri 'none'; frame-ancestors 'none'\r\n"
                    b"X-Content-Type-Options: nosniff\r\n"
                    b"X-Frame-Options: DENY\r\n")
# Answers passed on as they came (no style sheet here) are text to the browser; rendered pages HTML.
HEADER = b"Content-type: text/plain; charset=utf-8\r\n" + SECURITY_HEADERS + b"\r\n"
PAGE_HEADER = b"Content-type: text/html; charset=utf-8\r\n" + SECURITY_HEADERS + b"\r\n"
SETTINGS = os.path.join("ProgramData", "Brenlo", "ZUVA TROSK Services", "CONFIG")


def request(attributes, params=()):
    text = '<?xml version="1.0" encoding="utf-8"?><MESSAGE DTD="XMLMSG" VERSION="1.0.0.0"><COMMAND><REQUEST %s>' % attributes
    text += "".join('<PARAM NAME="%s" VALUE="%s"/>' % param for param in params)
    return text + "</REQUEST></COMMAND></MESSAGE>"


WHERE = (("REGION", "01"), ("DEALER", "12345"))


def error_page(idrefs, code, text):
    return HEADER + ('<?xml version="1.0" encoding="utf-8"?>\n\t<MESSAGE DTD="XMLMSG" VERSION="1.0.0.0">\n\t\t'
                     '<EXCEPTION>\n\t\t\t<ERROR IDREFS="%s" LEVEL="ERROR">\n\t\t\t\t<CODE>%s</CODE>\n\t\t\t\t'
                     '<TEXT>%s</TEXT>\n\t\t\t</ERROR>\n\t\t</EXCEPTION>\n\t</MESSAGE>' % (idrefs, code, text)).encode()


class HalmoForwardTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="halmo-forward-")
        cls.data = os.path.join(cls.root, "backbone")
        os.makedirs(cls.data)
        cls.backbone = BackboneProcess(cls.data).start()
        cls.settings = os.path.join(cls.root, SETTINGS)
        os.makedirs(cls.settings)

    @classmethod
    def tearDownClass(cls):
        cls.backbone.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.write_settings("Brisko.ini", "[Settings]\r\nTroskNet=http://127.0.0.1:%d\r\n" % self.backbone.port)
        self.write_settings("Halmo.ini", "")

    def write_settings(self, name, text):
        with open(os.path.join(self.settings, name), "w", newline="") as f:
            f.write(text)

    def script(self, service, command, body=b"", sidecar=None):
        """The backbone's answer to <service>/<command>: body bytes, and the sidecar's settings."""
        folder = os.path.join(self.data, service)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, command + ".xml"), "wb") as f:
            f.write(body)
        sidecar_path = os.path.join(folder, command + ".json")
        if sidecar is None:
            if os.path.exists(sidecar_path):
                os.remove(sidecar_path)
        else:
            with open(sidecar_path, "w") as f:
                json.dump(sidecar, f)

    def run_halmo(self, request_text):
        body = ("data=" + urllib.parse.quote_plus(request_text, encoding="latin-1")).encode("ascii")
        env = {"PROGRAMDATA": program_path(os.path.join(self.root, "ProgramData")), "PATH": "/usr/bin:/bin",
               "REQUEST_METHOD": "POST", "CONTENT_TYPE": "application/x-www-form-urlencoded",
               "CONTENT_LENGTH": str(len(body)), "ZUVA_REGISTRY": program_path(os.path.join(self.root, "registry.reg"))}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        command = halmo_command(env)
        result = subprocess.run(command, input=body, env=env, capture_output=True, timeout=60, cwd=self.root)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        return result.stdout

    def last_request(self):
        return self.backbone.requests()[-1]

    def test_each_kind_goes_to_its_service_and_its_answer_is_the_page(self):
        cases = [
            ('NAME="GetStockInformation"', WHERE + (("SPAREPART_NO", " 1J0 "),), "ShopData"),
            ('NAME="UpdateOrder" DTD="WorkshopOrder"', WHERE + (("ORDER_NO", "1"),), "WorkshopOrder"),
            ('NAME="UpdateOrder" DTD="PartsOrder"', WHERE + (("ORDER_NO", "1"),), "SparepartOrder"),
            ('NAME="GetOrder" DTD="WorkshopOrder"', WHERE + (("ORDER_NO", "1"),), "WorkshopOrder"),
            ('NAME="GetOrder" DTD="Other"', WHERE + (("ORDER_NO", "1"),), "SparepartOrder"),
            ('NAME="GetEntry" DTD="BusinessPartnerData"', WHERE + (("ACCOUNT_NO", "7"),), "BusinessPartnerData"),
            ('NAME="GetEntry" DTD="CustomerVehicleData"', WHERE + (("VIN", "W"), ("NAME", "N")),
             "CustomerVehicleData"),
            ('NAME="ListEntries" DTD="BusinessPartnerData"', WHERE + (("SUBJECT", "x"),), "BusinessPartnerData"),
            ('NAME="ListEntries"', WHERE + (("SUBJECT", "x"),), "CustomerVehicleData"),
        ]
        for attributes, params, service in cases:
            with self.subTest(attributes):
                command = attributes.split('"')[1]
                answer = ('<?xml version="1.0"?><MESSAGE><RESULT><RESPONSE NAME="%s" DTD="%s"/></RESULT>'
                          '</MESSAGE>' % (command, service)).encode()
                self.script(service, command, answer)
                text = request(attributes + ' ID="f1"', params)
                self.assertEqual(self.run_halmo(text), HEADER + answer)
                logged = self.last_request()
                self.assertEqual((logged["service"], logged["command"]), (service, command))
                # The request goes out re-laid out by the XML tree, its own declaration kept.
                self.assertTrue(logged["body"].startswith('<?xml version="1.0" encoding="utf-8"?>\n\t<MESSAGE'))
                self.assertEqual(logged["headers"].get("Content-Type"), "text/xml")

    def test_get_order_answers_are_converted_from_utf8_others_are_not(self):
        answer = '<?xml version="1.0" encoding="UTF-8"?><MESSAGE><RESULT><RESPONSE NAME="GetOrder">' \
                 '<DATA>M\u00fcller</DATA></RESPONSE></RESULT></MESSAGE>'
        self.script("WorkshopOrder", "GetOrder", answer.encode("utf-8"))
        self.script("WorkshopOrder", "UpdateOrder", answer.encode("utf-8"))
        get = request('NAME="GetOrder" DTD="WorkshopOrder" ID="g"', WHERE + (("ORDER_NO", "1"),))
        update = request('NAME="UpdateOrder" DTD="WorkshopOrder" ID="u"', WHERE + (("ORDER_NO", "1"),))
        self.assertEqual(self.run_halmo(get), HEADER + answer.encode("latin-1"))
        self.assertEqual(self.run_halmo(update), HEADER + answer.encode("utf-8"))

    def test_answers_are_passed_on_whatever_they_hold(self):
        exception = (b'<?xml version="1.0"?><MESSAGE><EXCEPTION><ERROR IDREFS="s"><CODE>X1</CODE>'
                     b'<TEXT>Service down</TEXT></ERROR></EXCEPTION></MESSAGE>')
        text = request('NAME="GetStockInformation" ID="s"', WHERE + (("SPAREPART_NO", "1"),))
        cases = [
            ("service exception", exception, None),
            ("error status with a body", b"<html>Internal error</html>", {"status": 500}),
        ]
        for name, body, sidecar in cases:
            with self.subTest(name):
                self.script("ShopData", "GetStockInformation", body, sidecar)
                self.assertEqual(self.run_halmo(text), HEADER + body)
        # A service answer the style sheet cannot render goes out as it came. (wine's MSXML ignores
        # terminate="yes" and renders an empty page; Windows' own stops.)
        if WINE_RUN:
            return
        with open(os.path.join(self.settings, "stop.xsl"), "w") as f:
            f.write('<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">'
                    '<xsl:template match="/"><xsl:message terminate="yes">x</xsl:message></xsl:template>'
                    '</xsl:stylesheet>')
        self.write_settings("Halmo.ini", "[Settings]\r\nStyle=stop.xsl\r\n")
        self.script("ShopData", "GetStockInformation", exception)
        self.assertEqual(self.run_halmo(text), HEADER + exception)

    def test_an_answer_the_dealers_style_sheet_cannot_render_goes_out_as_text(self):
        with open(os.path.join(SOURCE_DIR, "browser_gateway", "pages", "halmo.xsl"), "rb") as f:
            style = f.read()
        with open(os.path.join(self.settings, "halmo.xsl"), "wb") as f:
            f.write(style)
        self.write_settings("Halmo.ini", "[Settings]\r\nStyle=halmo.xsl\r\n")
        text = request('NAME="GetStockInformation" ID="s"', WHERE + (("SPAREPART_NO", "1"),))
        hostile = b"<p>stock <img src=x onerror=alert(14)><script>alert(15)</script>"
        self.script("ShopData", "GetStockInformation", hostile)
        self.assertEqual(self.run_halmo(text), HEADER + hostile)
        # The same service's well-formed answer is rendered.
        self.script("ShopData", "GetStockInformation", b'<MESSAGE><RESULT><RESPONSE NAME="GetStockInformation">'
                                                       b'<DATA><STOCK>4</STOCK></DATA></RESPONSE></RESULT></MESSAGE>')
        self.assertTrue(self.run_halmo(text).startswith(PAGE_HEADER + b"<!DOCTYPE html>"))

    def test_client_failures_are_connection_errors_with_the_clients_code(self):
        text = request('NAME="GetStockInformation" ID="c"', WHERE + (("SPAREPART_NO", "1"),))
        cases = [
            ("no answer at all", {"hangup": True}, "ZUV9"),
            ("answer cut short", {"truncate": True}, "ZUV14"),
            ("empty answer", {"empty": True}, "ZUV15"),
            ("server authentication asked twice", {"status": 401}, "ZUV12"),
            ("proxy authentication asked twice", {"status": 407}, "ZUV11"),
        ]
        for name, sidecar, code in cases:
            with self.subTest(name):
                self.script("ShopData", "GetStockInformation", b"<A/>", sidecar)
                self.assertEqual(self.run_halmo(text), error_page("c", code, "Connection error"))


if __name__ == "__main__":
    unittest.main()

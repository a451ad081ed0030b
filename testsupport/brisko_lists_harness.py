"""Shared pieces of the Brisko list tests: a throw-away installation, Brisko run as the web server
runs it, the stand-in backbone with scripted answers, and the messages the tests send."""

import glob
import os
import subprocess
import sys
import tempfile

from zuva_programs import SOURCE_DIR, program_command, program_path

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "backbone"))
from backbone import BackboneProcess  # noqa: E402

DECLARATION = '<?xml version="1.0" encoding="utf-8"?>'
HEADER = b"Content-type: text/xml\r\n\r\n"


def demo_with_hub(test, folder):
    """The demo laid out in folder/demo (deploy/make_demo.py) with its own stand-in hub, which
    stops when the test ends. Returns the demo, the hub and the programs' environment."""
    sys.path.insert(0, os.path.join(SOURCE_DIR, "deploy"))
    import make_demo

    demo = make_demo.Demo(os.path.join(folder, "demo"))
    os.makedirs(demo.backbone_data)
    hub = BackboneProcess(demo.backbone_data).start()
    test.addCleanup(hub.stop)
    env = make_demo.lay_out(demo.root, debug=False, backbone_url=hub.base())
    return demo, hub, env


class Installation:
    """A sandbox: registry file, PROGRAMDATA with Brisko's settings folder, drive root."""

    def __init__(self, mandant=False, no_full_reko=False, debug=False):
        self._temp = tempfile.TemporaryDirectory(prefix="brisko-lists-")
        self.root = self._temp.name
        self.settings = os.path.join(self.root, "ProgramData", "Brenlo", "ZUVA TROSK Services", "CONFIG")
        for folder in (self.settings, os.path.join(self.root, "drive"), os.path.join(self.root, "home")):
            os.makedirs(folder)
        lines = ["[Settings]"]
        if mandant:
            lines.append("Mandant=1")
        if no_full_reko:
            lines.append("NoFullReko=1")
        if debug:
            lines.append("Debug=1")
        self.write("Brisko.ini", "\r\n".join(lines) + "\r\n")

    def cleanup(self):
        self._temp.cleanup()

    def path(self, name):
        return os.path.join(self.settings, name)

    def write(self, name, text):
        with open(self.path(name), "wb") as f:
            f.write(text.encode("latin-1") if isinstance(text, str) else text)

    def read(self, name):
        try:
            with open(self.path(name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def leftovers(self):
        """Files of the settings folder that only a request should have had."""
        return sorted(os.path.basename(p) for p in glob.glob(self.path("*"))
                      if os.path.basename(p) not in ("Brisko.ini", "RekoTemp.xml", "Debug.log")
                      and not os.path.basename(p).endswith("List.ini"))

    def environment(self):
        env = {
            "ZUVA_REGISTRY": program_path(os.path.join(self.root, "registry.reg")),
            "PROGRAMDATA": program_path(os.path.join(self.root, "ProgramData")),
            "SYSTEMDRIVE": program_path(os.path.join(self.root, "drive")),
            "HOME": os.path.join(self.root, "home"),
            "PATH": "/usr/local/bin:/usr/bin:/bin",
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        return env

    def start(self, body):
        """Starts Brisko on body as the web server does; returns the process."""
        data = body.encode("latin-1") if isinstance(body, str) else body
        env = self.environment()
        env.update({"REQUEST_METHOD": "POST", "CONTENT_TYPE": "text/xml", "CONTENT_LENGTH": str(len(data))})
        process = subprocess.Popen(program_command("Brisko", env), env=env, cwd=self.root,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        process.stdin.write(data)
        process.stdin.close()
        return process

    def run(self, body, timeout=60):
        """Runs Brisko on body; returns its standard output."""
        process = self.start(body)
        out = process.stdout.read()
        err = process.stderr.read()
        process.stdout.close()
        process.stderr.close()
        if process.wait(timeout=timeout) != 0 or err:
            raise AssertionError("Brisko ended with %s: %r" % (process.returncode, err))
        return out


class Backbone:
    """The stand-in backbone with a data folder of scripted answers; behind TLS with cert and key."""

    def __init__(self, cert=None, key=None):
        self._temp = tempfile.TemporaryDirectory(prefix="brisko-backbone-")
        self.data = self._temp.name
        self.process = BackboneProcess(self.data, cert=cert, key=key).start()
        self.base = self.process.base()

    def stop(self):
        self.process.stop()
        self._temp.cleanup()

    def script(self, service, command, answer=None, sidecar=None):
        folder = os.path.join(self.data, service)
        os.makedirs(folder, exist_ok=True)
        for suffix, content in ((".xml", answer), (".json", sidecar)):
            path = os.path.join(folder, command + suffix)
            if content is None:
                if os.path.exists(path):
                    os.remove(path)
                continue
            with open(path, "wb") as f:
                f.write(content.encode("latin-1") if isinstance(content, str) else content)

    def unscript(self, service):
        for path in glob.glob(os.path.join(self.data, service, "*")):
            os.remove(path)

    def requests(self, service=None):
        return [r for r in self.process.requests() if service is None or r["service"] == service]


def request(name, params, inner="", id_="R1", dtd="OrderServiceParts"):
    """An XMLMSG request; params are (NAME, VALUE) pairs."""
    text = "".join('\n\t\t\t\t<PARAM NAME="%s" VALUE="%s"></PARAM>' % p for p in params)
    return (DECLARATION + '\n\t<MESSAGE DTD="XMLMSG" VERSION="1.2.0.0">\n\t\t<COMMAND>\n\t\t\t<REQUEST NAME="%s" '
            'DTD="%s" VERSION="1.0.0.1" ID="%s">%s%s\n\t\t\t</REQUEST>\n\t\t</COMMAND>\n\t</MESSAGE>'
            % (name, dtd, id_, text, inner))


def order(order_no, order_type="", date="", customer=None, vehicle=None):
    parts = ["<ORDER_NO>%s</ORDER_NO>" % order_no]
    if order_type:
        parts.append("<ORDER_TYPE>%s</ORDER_TYPE>" % order_type)
    if date:
        parts.append("<DATE>%s</DATE>" % date)
    if customer is not None:
        parts.append("<CUSTOMER_REF>%s</CUSTOMER_REF>" % customer)
    if vehicle is not None:
        parts.append("<VEHICLE_REF>%s</VEHICLE_REF>" % vehicle)
    return "\n\t\t\t\t\t<ORDER>" + "".join(parts) + "</ORDER>"


def data(*orders):
    return "\n\t\t\t\t<DATA>" + "".join(orders) + "\n\t\t\t\t</DATA>"


def subscription_data(subject, orders, region="01", dealer="12345", service="WorkshopOrder", id_="S1"):
    return request("SubscriptionData", [("COUNTRY_CODE", "DEU"), ("REGION", region), ("DEALER", dealer),
                                        ("SUBJECT", subject), ("SERVICE", service)], data(*orders), id_=id_)


def list_answer(*orders, name="ListOrder"):
    """The order service's answer to a ListOrder request."""
    return (DECLARATION + '\n<MESSAGE DTD="XMLMSG" VERSION="1.2.0.0"><RESULT><RESPONSE NAME="%s" DTD="WorkshopOrder" '
            'VERSION="1.0" ID="L">%s</RESPONSE></RESULT></MESSAGE>' % (name, data(*orders)))


def partner_answer(last, first, extra=""):
    return (DECLARATION + '<MESSAGE DTD="XMLMSG"><RESULT><RESPONSE NAME="GetEntry"><DATA><BUSINESS_PARTNER>'
            '<NAME TYPE="FIRST">%s</NAME><NAME TYPE="LAST">%s</NAME>%s</BUSINESS_PARTNER></DATA></RESPONSE>'
            '</RESULT></MESSAGE>' % (first, last, extra))


VEHICLE = ("<VEHICLE_TYPE>1K1</VEHICLE_TYPE><MY>2009</MY><ENGINE><ENGINE_CODE>CAYC</ENGINE_CODE>"
           "<DESCRIPTION>1.6 TDI</DESCRIPTION></ENGINE><TRANSMISSION><TRANSMISSION_CODE>LHW</TRANSMISSION_CODE>"
           "<DESCRIPTION>5-Gang</DESCRIPTION></TRANSMISSION><REGISTRATION><LICENSE_TAGS>M-&#220;B 12</LICENSE_TAGS>"
           "<LICENSE_DATE>2009-03-01</LICENSE_DATE></REGISTRATION><HISTORY><HU>2025-03</HU><AU>2025-03</AU>"
           "<ODOMETER>123456</ODOMETER></HISTORY>")
VEHICLE_COLUMNS = "1K1\t2009\tCAYC\t1.6 TDI\tLHW\t5-Gang\tM-\xdcB 12 \t2009-03-01\t2025-03\t2025-03\t123456\t"


def vehicle_answer(inner=VEHICLE, exception=""):
    return (DECLARATION + '<MESSAGE DTD="XMLMSG">%s<RESULT><RESPONSE NAME="GetEntry"><DATA><VEHICLE>%s</VEHICLE>'
            '</DATA></RESPONSE></RESULT></MESSAGE>' % (exception, inner))


def exception_reply(id_, code, text, version="1.2.0.0"):
    return (HEADER + (DECLARATION + '\n\t<MESSAGE DTD="XMLMSG" VERSION="%s">\n\t\t<EXCEPTION>\n\t\t\t<ERROR IDREFS="%s">'
                      '\n\t\t\t\t<CODE>%s</CODE>\n\t\t\t\t<TEXT>%s</TEXT>\n\t\t\t</ERROR>\n\t\t</EXCEPTION>\n\t</MESSAGE>'
                      % (version, id_, code, text)).encode("latin-1"))

"""What the Kolvit tests share: a workstation folder with its settings file and the web server's
configuration, the stand-in backbone, the kolvit tool run in that folder, and the messages Kolvit
posts, written out byte for byte."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("ZUVA_SOURCE_DIR",
                            os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_DIR = os.environ.get("ZUVA_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "backbone"))

from backbone import BackboneProcess  # noqa: E402

# The Windows build: kolvit.exe runs under the build tree's wine-run, which ZUVA_WINE_RUN names;
# the Linux paths of the tests reach it through drive Z:, wine's "/".
WINE_RUN = os.environ.get("ZUVA_WINE_RUN")
WINDOWS = bool(WINE_RUN)
TOOL = os.path.join(BUILD_DIR, "bin", "kolvit.exe" if WINDOWS else "kolvit")
LIBRARY_DIR = os.path.join(BUILD_DIR, "lib")
PASSED_ON = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH", "HOME")
# Kolvit's message boxes as lines on standard error, also on Windows.
QUIET_MESSAGE_BOXES = {"ZUVA_MESSAGE_BOX": "stderr"}

DECLARATION = '<?xml version="1.0" encoding="utf-8"?>'


def envelope(request_attributes, inner):
    """A request as Kolvit lays it out; inner is what stands below REQUEST, one level deeper."""
    return (DECLARATION + '\n\t<MESSAGE DTD="XMLMSG" VERSION="1.2.0.0">\n\t\t<COMMAND>'
            '\n\t\t\t<REQUEST%s>%s</REQUEST>\n\t\t</COMMAND>\n\t</MESSAGE>'
            % (request_attributes, inner + "\n\t\t\t" if inner else "")).encode("latin-1")


def hub_request(command, inner=""):
    return envelope(' NAME="%s" DTD="TroskNet" VERSION="1.0.0.0" ID="1.2"' % command, inner)


def register_message(name, comment, url):
    return hub_request("AddService", '\n\t\t\t\t<DATA>\n\t\t\t\t\t<SERVICES>\n\t\t\t\t\t\t<SERVICE NAME="%s" '
                       'COMMENT="%s" URL="%s" ACCESS="all" ADMINACCESS="" ADMINURL="" STATUS="new"></SERVICE>'
                       '\n\t\t\t\t\t</SERVICES>\n\t\t\t\t</DATA>' % (name, comment, url))


def unregister_message(name):
    return hub_request("AddService", '\n\t\t\t\t<DATA>\n\t\t\t\t\t<SERVICES>\n\t\t\t\t\t\t<SERVICE NAME="%s" '
                       'STATUS="deleted"></SERVICE>\n\t\t\t\t\t</SERVICES>\n\t\t\t\t</DATA>' % name)


def remove_message(name):
    return hub_request("RemoveService", '\n\t\t\t\t<DATA>\n\t\t\t\t\t<SERVICE NAME="%s"></SERVICE>'
                       '\n\t\t\t\t</DATA>' % name)


ACTIVATE = hub_request("Activate")


def client_message(host, switch):
    return envelope(' NAME="SetMessage" DTD="PartsCatalog" VERSION="1.4.0.0" ID="1.2"',
                    '\n\t\t\t\t<PARAM NAME="CLIENT" VALUE="%s"></PARAM>'
                    '\n\t\t\t\t<PARAM NAME="MESSAGE" VALUE="%s"></PARAM>'
                    '\n\t\t\t\t<PARAM NAME="BRAND_ID" VALUE=""></PARAM>' % (host, switch))


def hub_answer(command, code=None, text=None):
    """The hub's answer shape; with a code, an exception beside RESPONSE."""
    exception = ""
    if code is not None:
        exception = ('\n\t\t\t<EXCEPTION>\n\t\t\t\t<ERROR>\n\t\t\t\t\t<CODE>%s</CODE>\n\t\t\t\t\t<TEXT>%s</TEXT>'
                     '\n\t\t\t\t</ERROR>\n\t\t\t</EXCEPTION>' % (code, text))
    return (DECLARATION + '\n\t<MESSAGE DTD="XMLMSG" VERSION="1.2.0.0">\n\t\t<RESULT>\n\t\t\t<RESPONSE NAME="%s">'
            '</RESPONSE>%s\n\t\t</RESULT>\n\t</MESSAGE>' % (command, exception)).encode("utf-8")


def ini_text(sections):
    """An INI file with CR LF line ends from {section: {key: value}} (insertion order kept)."""
    lines = []
    for section, keys in sections.items():
        lines.append("[%s]" % section)
        lines += ["%s=%s" % (key, value) for key, value in keys.items()]
    return ("\r\n".join(lines) + "\r\n").encode("latin-1")


class Workstation:
    """A throw-away workstation: settings file, web server folder, working folder for the tool."""

    def __init__(self, root, backbone_address):
        self.root = root
        self.settings_file = os.path.join(root, "zuva.ini")
        self.web = os.path.join(root, "web")
        self.work = os.path.join(root, "work")
        os.makedirs(os.path.join(self.web, "conf"))
        os.makedirs(self.work)
        self.write("web/conf/httpd.conf", b"ServerRoot /srv/web\nPort 8080\nServerName ws\n")
        self.settings = {
            "VARIABLE": {"INI_PATH": root + "/", "SERVERNAME": "catalogue-host"},
            "DEFAULTS": {"BACKBONE": backbone_address},
            "CONNECT": {"ZuvaWeb": self.web},
            "Dravo": {"Comment": "Parts catalogue", "Prog": "Dravo"},
            "OrderServiceParts": {"Comment": "Order information", "Prog": "Brisko"},
        }
        self.save()

    def write(self, relative, data):
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def save(self):
        self.write("zuva.ini", ini_text(self.settings))

    def answer_file(self):
        with open(os.path.join(self.work, "AnswerFromService.xml"), "rb") as f:
            return f.read()


def tool_environment(extra=None):
    env = {name: os.environ[name] for name in PASSED_ON if name in os.environ}
    env.update(QUIET_MESSAGE_BOXES)
    env.update(extra or {})
    return env


def run_tool(args, cwd, tool=TOOL, env=None, prefix=()):
    """Runs the tool (behind the prefix arguments of a wrapper given as tool); (exit status,
    standard output, standard error) as bytes."""
    command = [tool] + list(prefix) + list(args)
    if WINDOWS and tool.endswith(".exe"):
        command.insert(0, WINE_RUN)
    process = subprocess.run(command, cwd=cwd, env=tool_environment(env),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return process.returncode, process.stdout, process.stderr


class KolvitTestCase(unittest.TestCase):
    """A workstation and a stand-in backbone of its own for every test."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kolvit-test-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.data = os.path.join(self.root, "backbone")
        os.mkdir(self.data)
        self.backbone = BackboneProcess(self.data).start()
        self.addCleanup(self.backbone.stop)
        self.station = Workstation(os.path.join(self.root, "station"), "127.0.0.1:%d" % self.backbone.port)

    def script(self, service, command, body):
        path = os.path.join(self.data, service, command + ".xml")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(body)

    def kolvit(self, *args, **options):
        """Runs the tool in the workstation's folder; (exit status, stdout, stderr)."""
        return run_tool(args, self.station.work, **options)

    def posted(self):
        """(path, body bytes) of every request the backbone received, in order."""
        return [(r["path"], r["body"].encode("latin-1")) for r in self.backbone.requests()]

"""The package's two Apache httpd configurations, loaded into a test server as they are, only
their installation paths pointed at the build and a demo installation: zuva.conf serves the
programs as CGI programs, zuva-fcgid.conf under mod_fcgid, at the same URLs with the same replies.
Runs as any user (the package test proper, package_install, installs as root)."""

import os
import re
import sys
import tempfile
import unittest
import urllib.parse

from zuva_httpd import BODY_LIMIT, MODULE_DIR, Httpd

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
BUILD_DIR = os.path.abspath(os.environ.get("ZUVA_BUILD_DIR", os.path.join(SOURCE_DIR, "build")))
sys.path.insert(0, os.path.join(SOURCE_DIR, "deploy"))

import make_demo  # noqa: E402

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "backbone"))
from backbone import BackboneProcess  # noqa: E402


def example(name):
    with open(os.path.join(SOURCE_DIR, "examples", name), "rb") as f:
        return f.read()


def installed_at(conf_text, env):
    """The configuration with the installation's folders replaced by the build's and the SetEnv
    values by the demo's."""
    text = conf_text.replace("/usr/lib/zuva", os.path.join(BUILD_DIR, "bin"))
    text = text.replace("/usr/share/zuva/halmo", os.path.join(SOURCE_DIR, "browser_gateway", "pages"))
    return re.sub(r"^(\s*SetEnv (\S+)) .*$", lambda m: '%s "%s"' % (m.group(1), env[m.group(2)]), text,
                  flags=re.M)


# (path, body, content type) of requests that read each program's settings.
REQUESTS = [
    ("/zuva/Vesk", example("vesk-getstatus.xml"), "text/xml"),
    ("/zuva/Vesk", example("vesk-alivetest.xml"), "text/xml"),
    ("/zuva/Dravo", example("dravo-getentry.xml"), "text/xml"),
    ("/zuva/Brisko", example("brisko-listorder.xml"), "text/xml"),
    ("/zuva/Halmo", urllib.parse.urlencode({"data": example("halmo-listorder.xml")}).encode(),
     "application/x-www-form-urlencoded"),
]


# The two configurations and the way of running the programs each is for.
CONFIGURATIONS = (("zuva.conf", "cgi"), ("zuva-fcgid.conf", "fcgid"))
SERVICES_REQUIRE = "Require ip 127.0.0.1 ::1"


def packaged_server(conf_name, mode, env, backbone_addresses=None):
    """A test server with the configuration named, installed at the build and env's folders;
    backbone_addresses, when given, in place of the addresses the services answer."""
    with open(os.path.join(HERE, conf_name)) as f:
        text = f.read()
    if backbone_addresses is not None:
        assert text.count(SERVICES_REQUIRE) == 1
        text = text.replace(SERVICES_REQUIRE, "Require ip " + " ".join(backbone_addresses))
    modules = [("headers_module", os.path.join(MODULE_DIR, "mod_headers.so"))]
    return Httpd(env=env, mode=mode, mpm="event", modules=modules, server_conf=installed_at(text, env))


def subscription(backbone_url):
    return example("brisko-subscription.xml").replace(b"http://127.0.0.1:8081", backbone_url.encode())


class PackagedConfigurations(unittest.TestCase):
    def serve(self, conf_name, mode):
        """Status, content type and body of each request and of the start page, through the
        configuration named; the mailbox and order folders as they are afterwards."""
        with tempfile.TemporaryDirectory() as root:
            # Halmo answers ListOrder from the order list, but only with a backbone address.
            env = make_demo.lay_out(root, debug=False, backbone_url="http://127.0.0.1:9")
            with packaged_server(conf_name, mode, env) as server:
                answers = []
                for path, body, content_type in REQUESTS:
                    status, headers, data = server.post(path, body, content_type=content_type)
                    answers.append((path, status, headers.get("Content-Type"), data.replace(root.encode(), b"ROOT")))
                    self.assertEqual(200, status, server.error_log_text())
                status, headers, page = server.get("/zuva/pages/index.html")
                answers.append(("page", status, headers.get("X-Frame-Options"), len(page)))
                # Only the four programs are mapped, not what lies beside them.
                answers.append(("Nudra", server.get("/zuva/Nudra")[0]))
            return answers

    def test_fastcgi_configuration_serves_what_the_cgi_configuration_serves(self):
        cgi = self.serve("zuva.conf", "cgi")
        fastcgi = self.serve("zuva-fcgid.conf", "fcgid")
        self.assertEqual(("page", 200, "DENY"), cgi[-2][:3])
        self.assertEqual(("Nudra", 404), cgi[-1])
        for expected, got in zip(cgi, fastcgi):
            with self.subTest(expected[0]):
                self.assertEqual(expected, got)

    def test_the_packaged_settings_let_a_subscription_name_their_backbone_only(self):
        # Brisko.ini as the package installs it; a backbone that is not its own is never posted to.
        with open(os.path.join(HERE, "settings", "Brisko.ini"), "rb") as f:
            packaged = f.read()
        self.assertIn(b"\nTroskNetAllowed=http://localhost:81\n", packaged)
        for conf_name, mode in CONFIGURATIONS:
            with self.subTest(conf_name), tempfile.TemporaryDirectory() as root:
                env = make_demo.lay_out(root, debug=False)
                brisko_ini = os.path.join(make_demo.Demo(root).trosk_settings, "Brisko.ini")
                with open(brisko_ini, "wb") as f:
                    f.write(packaged)
                os.makedirs(os.path.join(root, "other"))
                with BackboneProcess(os.path.join(root, "other")) as other, \
                        packaged_server(conf_name, mode, env) as server:
                    status, _, reply = server.post("/zuva/Brisko", subscription(other.base()))
                    self.assertEqual(status, 200, server.error_log_text())
                    self.assertIn(b"<CODE>ZUV9998E</CODE>", reply)
                    self.assertEqual(other.requests(), [])
                with open(brisko_ini, "rb") as f:
                    self.assertEqual(f.read(), packaged)

    def test_the_services_answer_the_named_backbone_only_and_bodies_are_bounded(self):
        halmo = urllib.parse.urlencode({"data": example("halmo-listorder.xml")}).encode()
        for conf_name, mode in CONFIGURATIONS:
            with self.subTest(conf_name), tempfile.TemporaryDirectory() as root:
                env = make_demo.lay_out(root, debug=False, backbone_url="http://127.0.0.1:9")
                with packaged_server(conf_name, mode, env, backbone_addresses=["192.0.2.10"]) as server:
                    for name in ("Vesk", "Brisko", "Dravo"):
                        self.assertEqual(server.post("/zuva/" + name, example("vesk-alivetest.xml"))[0], 403, name)
                    status, _, _ = server.post("/zuva/Halmo", halmo, content_type="application/x-www-form-urlencoded")
                    self.assertEqual(status, 200)
                    # Refused by the web server under CGI; mod_fcgid hands the program the length
                    # without the body, and the program refuses it by its own limit.
                    status, _, page = server.post("/zuva/Halmo", b"x" * (BODY_LIMIT + 1),
                                                  content_type="application/x-www-form-urlencoded")
                    if mode == "cgi":
                        self.assertEqual(status, 413)
                    else:
                        self.assertIn(b"CGI0202E", page)


if __name__ == "__main__":
    unittest.main()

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

from zuva_httpd import MODULE_DIR, Httpd

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
BUILD_DIR = os.path.abspath(os.environ.get("ZUVA_BUILD_DIR", os.path.join(SOURCE_DIR, "build")))
sys.path.insert(0, os.path.join(SOURCE_DIR, "deploy"))

import make_demo  # noqa: E402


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


class PackagedConfigurations(unittest.TestCase):
    def serve(self, conf_name, mode):
        """Status, content type and body of each request and of the start page, through the
        configuration named; the mailbox and order folders as they are afterwards."""
        with tempfile.TemporaryDirectory() as root:
            # Halmo answers ListOrder from the order list, but only with a backbone address.
            env = make_demo.lay_out(root, debug=False, backbone_url="http://127.0.0.1:9")
            with open(os.path.join(HERE, conf_name)) as f:
                conf = installed_at(f.read(), env)
            modules = [("headers_module", os.path.join(MODULE_DIR, "mod_headers.so"))]
            with Httpd(env=env, mode=mode, mpm="event", modules=modules, server_conf=conf) as server:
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


if __name__ == "__main__":
    unittest.main()

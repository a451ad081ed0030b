"""The Debian package, from its contents to a purge: built from the build tree with cpack,
checked with dpkg-deb and lintian, installed on this machine, served by the system's Apache
httpd (a separate instance on a free port, with the installed and enabled configuration), and
purged again, after which the machine is as before apart from the debug log the services wrote.

The test changes the machine: it runs only as root (as CI does), alone (RUN_SERIAL), and only
where no zuva package and no zuva state are present. Whatever happens, it ends with the package
purged and the state it created removed.
"""

import glob
import hashlib
import html
import os
import pwd
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

SOURCE_DIR = os.environ.get("ZUVA_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD_DIR = os.environ.get("ZUVA_BUILD_DIR") or os.path.join(SOURCE_DIR, "build")
sys.path.insert(0, os.path.join(SOURCE_DIR, "testsupport"))

from zuva_httpd import free_port  # noqa: E402

PACKAGE = "zuva"
APACHE_BIN = "/usr/sbin/apache2"
PROGRAMS = ("Vesk", "Brisko", "Dravo", "Halmo", "Nudra", "kolvit")
LIBRARIES = ("libKolvit.so", "libqx58Orders.so", "libZuvaPartsData.so", "libZuvaMsg.so", "libProvide.so")
CONFFILES = ["/etc/zuva/registry.reg", "/etc/apache2/conf-available/zuva.conf",
             "/etc/apache2/conf-available/zuva-fcgid.conf",
             "/etc/apache2/mods-available/lumex.load", "/etc/apache2/mods-available/lumex.conf"]
# Where the package may put files, and where its state goes.
PACKAGE_ROOTS = ("/etc/apache2/conf-available/", "/etc/apache2/mods-available/", "/etc/zuva/", "/usr/lib/zuva/",
                 "/usr/lib/apache2/modules/", "/usr/share/zuva/", "/usr/share/doc/zuva/",
                 "/usr/share/lintian/overrides/")
STATE = ("/etc/zuva", "/var/lib/zuva", "/var/spool/zuva")
TROSK_SETTINGS = "/var/lib/zuva/Brenlo/ZUVA TROSK Services/CONFIG"
# Compared whole before and after; /var/log/apache2 by its names only (a running server writes).
WATCHED = ("/etc/apache2", "/etc/zuva", "/var/lib/apache2", "/var/lib/zuva", "/var/spool/zuva", "/usr/lib/zuva",
           "/usr/lib/apache2/modules", "/usr/share/zuva", "/usr/share/doc/zuva", "/usr/share/lintian/overrides")
WATCHED_BY_NAME = ("/var/log/apache2",)
# What a2enmod and a2enconf note when an administrator switches something on.
APACHE_MARKER_FOLDERS = {"/var/lib/apache2/module/enabled_by_admin", "/var/lib/apache2/conf/enabled_by_admin"}


def run(*command, check=True):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if check and result.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s" % (" ".join(command), result.returncode, result.stdout))
    return result.stdout


def package_status():
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    return result.stdout if result.returncode == 0 else ""


def describe(path):
    info = os.lstat(path)
    entry = (stat.filemode(info.st_mode), info.st_uid, info.st_gid)
    if stat.S_ISLNK(info.st_mode):
        return entry + (os.readlink(path),)
    if stat.S_ISREG(info.st_mode):
        with open(path, "rb") as f:
            return entry + (hashlib.sha256(f.read()).hexdigest(),)
    return entry


def snapshot():
    """Every path below the watched folders with its mode, owner and content."""
    state = {}
    for root in WATCHED + WATCHED_BY_NAME:
        if not os.path.lexists(root):
            continue
        paths = [root]
        for folder, dirs, files in os.walk(root):
            paths += [os.path.join(folder, name) for name in dirs + files]
        for path in paths:
            state[path] = "" if root in WATCHED_BY_NAME else describe(path)
    return state


def difference(before, after):
    return ({path for path in after if path not in before}, {path for path in before if path not in after},
            {path for path in before if path in after and before[path] != after[path]})


def enabled(kind, name):
    return os.path.lexists("/etc/apache2/%s-enabled/%s" % (kind, name))


def readme_block(first_line):
    """The README's indented example that begins with this line, without its indentation: the
    test follows the operator's guide as written."""
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = next(i for i, line in enumerate(lines) if line.strip() == first_line and line.startswith("    "))
    indent = len(lines[start]) - len(lines[start].lstrip())
    block = []
    for line in lines[start:]:
        if line.strip() and not line.startswith(" " * indent):
            break
        block.append(line[indent:])
    return "\n".join(block).strip() + "\n"


def ini_text(sections):
    return "".join("[%s]\r\n" % name + "".join("%s=%s\r\n" % pair for pair in pairs) for name, pairs in sections)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def post(url, body, content_type="text/xml"):
    request = urllib.request.Request(url, data=body, method="POST", headers={"Content-Type": content_type})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(request, timeout=60) as response:
        return response.status, response.headers.get("Content-Type"), response.read()


def get(url):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(url, timeout=60) as response:
        return response.status, response.headers.get("Content-Type"), response.read()


def get_headers(url):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(url, timeout=60) as response:
        return response.headers


class ApacheInstance:
    """The system's Apache httpd with the system's enabled modules and configurations
    (mods-enabled, conf-enabled) as the package's README enables them, but with its own port,
    run and log folders, and no sites: the main server answers."""

    def __init__(self, folder, site=""):
        self.folder = folder
        self.port = free_port()
        self.process = None
        self.site = site  # a <VirtualHost> of the operator's, or nothing
        for name in ("run", "lock", "log"):
            os.makedirs(os.path.join(folder, name), mode=0o755, exist_ok=True)

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def configuration(self):
        lines = ['ServerRoot "/etc/apache2"',
                 'PidFile "%s"' % self.path("run", "apache2.pid"),
                 'DefaultRuntimeDir "%s"' % self.path("run"),
                 'Mutex file:%s default' % self.path("lock"),
                 "User www-data", "Group www-data",
                 'ErrorLog "%s"' % self.path("log", "error.log"), "LogLevel info",
                 "IncludeOptional mods-enabled/*.load", "IncludeOptional mods-enabled/*.conf"]
        # The README has the operator enable a CGI module; the test leaves the machine's module
        # choice alone and loads the one that fits the enabled MPM into this instance only.
        if not (enabled("mods", "cgi.load") or enabled("mods", "cgid.load")):
            module = "cgi" if enabled("mods", "mpm_prefork.load") else "cgid"
            lines.append("LoadModule %s_module /usr/lib/apache2/modules/mod_%s.so" % (module, module))
            if module == "cgid":
                lines.append('ScriptSock "%s"' % self.path("run", "cgisock"))
        # Likewise mod_headers, which the README has the operator enable for the pages' headers.
        if not enabled("mods", "headers.load"):
            lines.append("LoadModule headers_module /usr/lib/apache2/modules/mod_headers.so")
        lines += ["Listen 127.0.0.1:%d" % self.port, "ServerName 127.0.0.1",
                  "<Directory />", "    AllowOverride None", "    Require all denied", "</Directory>",
                  "IncludeOptional conf-enabled/*.conf", self.site]
        with open(self.path("apache2.conf"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def environment(self):
        return dict(os.environ, APACHE_RUN_USER="www-data", APACHE_RUN_GROUP="www-data",
                    APACHE_RUN_DIR=self.path("run"), APACHE_LOCK_DIR=self.path("lock"),
                    APACHE_LOG_DIR=self.path("log"), APACHE_PID_FILE=self.path("run", "apache2.pid"), LANG="C")

    def check_configuration(self):
        """apache2 -t on the configuration as it is now: (exit status, what it said)."""
        self.configuration()
        result = subprocess.run([APACHE_BIN, "-t", "-f", self.path("apache2.conf")], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, env=self.environment(), text=True)
        return result.returncode, result.stdout

    def start(self):
        self.configuration()
        self.output = open(self.path("log", "stderr.txt"), "wb")
        self.process = subprocess.Popen([APACHE_BIN, "-f", self.path("apache2.conf"), "-DFOREGROUND"],
                                        stdin=subprocess.DEVNULL, stdout=self.output, stderr=self.output,
                                        env=self.environment(), start_new_session=True)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError("Apache httpd ended at start:\n" + self.logs())
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=2):
                    return
            except OSError:
                time.sleep(0.1)
        raise AssertionError("Apache httpd did not answer:\n" + self.logs())

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.output.close()
        self.process = None

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def logs(self):
        text = ""
        for name in ("stderr.txt", "error.log"):
            try:
                text += "--- %s ---\n%s\n" % (name, read_bytes(self.path("log", name)).decode("utf-8", "replace"))
            except OSError:
                pass
        return text


def owner_name(uid):
    return pwd.getpwuid(uid).pw_name


def built(name, folder):
    return os.path.isfile(os.path.join(BUILD_DIR, folder, name))


@unittest.skipUnless(os.geteuid() == 0, "installs a package: runs as root only (CI does)")
@unittest.skipUnless(shutil.which("dpkg") and shutil.which("cpack"), "needs dpkg and cpack")
class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if package_status():
            raise unittest.SkipTest("a %s package is installed here; the test would purge it" % PACKAGE)
        leftovers = [path for path in STATE if os.path.lexists(path)]
        if leftovers:
            raise unittest.SkipTest("state of an earlier installation is here (%s); the test would mix it with its"
                                    " own" % ", ".join(leftovers))
        cls.work = tempfile.mkdtemp(prefix="zuva-package-")
        os.chmod(cls.work, 0o755)  # the web server's user reaches the order folder inside
        run("cpack", "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", cls.work)
        cls.deb = glob.glob(os.path.join(cls.work, "zuva_*.deb"))[0]
        cls.listing = run("dpkg-deb", "--contents", cls.deb)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def entries(self):
        """(mode, owner, path) of every file in the package, paths without the leading "."."""
        entries = []
        for line in self.listing.splitlines():
            fields = line.split()
            entries.append((fields[0], fields[1], fields[5][1:]))
        return entries

    def test_contents_permissions_conffiles_and_lintian(self):
        entries = {path: (mode, owner) for mode, owner, path in self.entries()}
        expected = {"/usr/lib/zuva/" + name: "-rwxr-xr-x" for name in PROGRAMS if built(name, "bin")}
        expected.update({"/usr/lib/zuva/" + name: "-rw-r--r--" for name in LIBRARIES if built(name, "lib")})
        if built("mod_lumex.so", "lib"):
            expected["/usr/lib/apache2/modules/mod_lumex.so"] = "-rw-r--r--"
        expected.update({path: "-rw-r--r--" for path in CONFFILES + [
            "/usr/share/doc/zuva/copyright", "/usr/share/doc/zuva/changelog.gz",
            "/usr/share/zuva/settings/Vesk.ini", "/usr/share/zuva/settings/Brisko.ini"]})
        self.assertIn("/usr/lib/zuva/Vesk", expected)
        for path, mode in expected.items():
            with self.subTest(path=path):
                self.assertEqual((mode, "root/root"), entries.get(path))
        for path, (mode, owner) in entries.items():
            with self.subTest(path=path):
                self.assertEqual("root/root", owner)
                self.assertTrue(path.startswith(PACKAGE_ROOTS) or mode.startswith("d"), path)
                self.assertFalse(mode.startswith("d") and mode != "drwxr-xr-x", mode)
                self.assertNotIn("test", os.path.basename(path).lower())  # no test programs or variants

        control = tempfile.mkdtemp(dir=self.work)
        run("dpkg-deb", "--control", self.deb, control)
        self.assertEqual(CONFFILES, read_bytes(os.path.join(control, "conffiles")).decode().split())
        for script in ("postinst", "postrm"):
            self.assertEqual(0o755, stat.S_IMODE(os.stat(os.path.join(control, script)).st_mode))
        depends = run("dpkg-deb", "--field", self.deb, "Depends")
        self.assertIn("apache2", depends)
        self.assertIn("libc6", depends)  # computed from the binaries
        if built("Brisko", "bin"):
            self.assertIn("libcurl4", depends)

        if shutil.which("lintian"):
            report = run("lintian", "--allow-root", "--no-cfg", "--fail-on", "error,warning", self.deb, check=False)
            self.assertNotRegex(report, re.compile(r"^[EW]: ", re.M), report)

    def test_install_serve_and_purge(self):
        before = snapshot()
        apache = ApacheInstance(os.path.join(self.work, "apache"))
        # The operator's virtual host with the trace lines as the guide shows them.
        apache.site = readme_block("<VirtualHost *:80>").replace("*:80", "127.0.0.1:%d" % apache.port)
        apache.site = apache.site.replace("    ...\n", "    ServerName 127.0.0.1\n")
        self.addCleanup(self.restore, before)
        self.addCleanup(apache.stop)

        run("dpkg", "--install", self.deb)
        for path in ("/var/lib/zuva/settings/Vesk.ini", TROSK_SETTINGS + "/Brisko.ini"):
            info = os.stat(path)
            self.assertEqual(("www-data", 0o644), (owner_name(info.st_uid), stat.S_IMODE(info.st_mode)), path)
            self.assertIn(b"[Settings]\r\n", read_bytes(path))
        for path in ("/var/lib/zuva/settings", TROSK_SETTINGS, "/var/lib/zuva/catalogue_orders",
                     "/var/spool/zuva/messages"):
            self.assertEqual("www-data", owner_name(os.stat(path).st_uid), path)
        self.assertFalse(enabled("conf", "zuva.conf") or enabled("mods", "lumex.load"), "enabled by the package")

        # The operator's part: the guide's brand INI naming the order folders, debug logs on, and
        # enabling.
        srv = os.path.join(self.work, "srv")
        brand_text = readme_block("[VARIABLE]").replace("/srv/zuva", srv)
        for name in ("orders", "selv", "imported"):
            os.makedirs(os.path.join(srv, name, "VW"))
            shutil.chown(os.path.join(srv, name, "VW"), "www-data", "www-data")
        orders = os.path.join(srv, "orders", "VW")
        brand_ini = os.path.join(srv, "zuva_VW.ini")
        with open(brand_ini, "w") as f:
            f.write(brand_text)
        with open("/var/lib/zuva/settings/Vesk.ini", "w", newline="") as f:
            f.write(ini_text([("Settings", [("Debug", "1"), ("VW", brand_ini)])]))
        run("a2enconf", "-q", "zuva")
        run("a2enmod", "-q", "lumex")
        apache.start()

        new_order = read_bytes(os.path.join(SOURCE_DIR, "examples", "vesk-neworder.xml"))
        status, content_type, reply = post(apache.url("/zuva/Vesk"), new_order)
        self.assertEqual((200, "text/xml"), (status, content_type), apache.logs())
        self.assertIn(b"<ORDER_REF>4711_001</ORDER_REF>", reply)
        order_file = os.path.join(orders, "4711_001.vz")
        self.assertTrue(os.path.isfile(order_file), os.listdir(orders))
        self.assertEqual("www-data", owner_name(os.stat(order_file).st_uid))
        self.assertIn(b"NewOrder", read_bytes("/var/lib/zuva/settings/Vesk.dbg"))

        # Audi has no brand INI: the exception reply.
        _, _, reply = post(apache.url("/zuva/Vesk"), new_order.replace(b'VALUE="V"', b'VALUE="A"'))
        self.assertIn(b"<CODE>ZUV0002E</CODE>", reply)
        self.assertIn(b'IDREFS="1001"', reply)

        if built("Brisko", "bin"):
            alive = read_bytes(os.path.join(SOURCE_DIR, "examples", "brisko-alivetest.xml"))
            status, _, reply = post(apache.url("/zuva/Brisko"), alive)
            self.assertIn(b'NAME="AliveTest"', reply, apache.logs())
        if built("Halmo", "bin"):
            # Rendered with the style sheet postinst put beside Halmo.ini.
            status, content_type, reply = get(apache.url("/zuva/Halmo?requesttyp=init"))
            self.assertEqual("text/html; charset=utf-8", content_type)
            self.assertNotIn(b"CGI0502E", reply, reply)
            self.assertTrue(os.path.isfile(TROSK_SETTINGS + "/halmo.xsl"))
            # The dealer's start page, and its AliveTest form posted as the browser posts it.
            _, _, page = get(apache.url("/zuva/pages/index.html"))
            headers = get_headers(apache.url("/zuva/pages/halmo.css"))
            self.assertEqual(("nosniff", "DENY"), (headers["X-Content-Type-Options"], headers["X-Frame-Options"]))
            self.assertIn("frame-ancestors 'none'", headers["Content-Security-Policy"])
            form = re.search(rb'id="alive-test"[^>]*action="../Halmo">.*?<textarea[^>]*>(.*?)</textarea>', page, re.S)
            data = html.unescape(form.group(1).decode("utf-8"))
            _, content_type, reply = post(apache.url("/zuva/Halmo"), urllib.parse.urlencode({"data": data}).encode(),
                                          "application/x-www-form-urlencoded")
            self.assertEqual("text/html; charset=utf-8", content_type)
            self.assertIn(b"AliveTest", reply)
            self.assertIn(b"web-alive", reply)  # the ID of the page's request, rendered
        # Nudra and the libraries lie in the program folder too, but are not served.
        with self.assertRaises(urllib.error.HTTPError):
            post(apache.url("/zuva/Nudra"), b"x")

        trace = read_bytes(apache.path("log", "zuva-trace.log"))
        self.assertIn(b"<ORDER_REF>4711</ORDER_REF>", trace)  # the request body
        self.assertIn(b"<ORDER_REF>4711_001</ORDER_REF>", trace)  # and the reply's
        apache.stop()

        output = run("dpkg", "--purge", PACKAGE)
        self.assertFalse(package_status())
        # The operator's virtual host still reads without the module.
        self.assertEqual(0, apache.check_configuration()[0], apache.check_configuration()[1])
        self.assertEqual([], glob.glob("/var/lib/dpkg/info/%s.*" % PACKAGE))
        # The operator kept the debug log (Debug=1): it and its folders stay, named by the purge.
        # a2enmod and a2enconf made their (now empty) marker folders: Apache httpd's own.
        self.assertIn("kept /var/lib/zuva/settings", output)
        kept = {"/var/lib/zuva", "/var/lib/zuva/settings", "/var/lib/zuva/settings/Vesk.dbg"}
        added, removed, changed = difference(before, snapshot())
        self.assertEqual((kept, set(), set()), (added - APACHE_MARKER_FOLDERS, removed, changed))
        for folder in added & APACHE_MARKER_FOLDERS:
            self.assertEqual([], os.listdir(folder))
        shutil.rmtree("/var/lib/zuva")
        self.remove_new_marker_folders(before)
        self.assertEqual((set(), set(), set()), difference(before, snapshot()))

    def restore(self, before):
        """After a failure too: the package purged, state the test created removed."""
        if package_status():
            subprocess.run(["dpkg", "--purge", PACKAGE], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for path in STATE:
            if path not in before and os.path.lexists(path):
                shutil.rmtree(path, ignore_errors=True)
        self.remove_new_marker_folders(before)

    @staticmethod
    def remove_new_marker_folders(before):
        for folder in APACHE_MARKER_FOLDERS:
            if folder not in before and os.path.isdir(folder) and not os.listdir(folder):
                os.rmdir(folder)


if __name__ == "__main__":
    unittest.main()

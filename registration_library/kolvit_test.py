"""Kolvit through the kolvit tool against the stand-in backbone: the messages it posts, the
answers it judges, its settings and its error texts, the caller's buffers, the display library."""

import os
import shutil
import socket
import subprocess
import unittest

from kolvit_fixture import (ACTIVATE, BUILD_DIR, LIBRARY_DIR, TOOL, WINDOWS, KolvitTestCase, Workstation, client_message,
                            hub_answer, register_message, remove_message, run_tool, unregister_message)
# The fixture puts tools/backbone on the module path.
from backbone import BackboneProcess  # noqa: E402
from tls_certificates import make_certificates  # noqa: E402

DRAVO_URL = "http://catalogue-host:8080/cgi-bin/Dravo"
PARTS_ORDER_URL = "http://localhost:81/OrderServiceParts.bb"


class Registration(KolvitTestCase):
    def test_register_posts_add_service_then_activate_and_the_hub_forwards_to_the_service(self):
        status, out, err = self.kolvit("register", self.station.settings_file, "Dravo")
        self.assertEqual((0, b"1 ZUVA000\n", b""), (status, out, err))
        self.assertEqual([("/TroskNet.bb", register_message("Dravo", "Parts catalogue", DRAVO_URL)),
                          ("/TroskNet.bb", ACTIVATE)], self.posted())
        headers = self.backbone.requests()[0]["headers"]
        self.assertEqual("text/xml", headers.get("Content-Type"))
        self.assertEqual("Halmo.dll", headers.get("User-Agent"))
        # The answer file stays, holding the last answer as Kolvit parsed it.
        self.assertIn(b'<RESPONSE NAME="Activate"', self.station.answer_file())

    def test_order_service_parts_registers_its_suffixed_name_also_without_server(self):
        suffixed = ("OrderServiceParts:12", "Order information", PARTS_ORDER_URL)
        plain = ("OrderServiceParts", "Order information", "http://catalogue-host:8080/cgi-bin/Brisko")
        cases = [  # NoServer, service name, BB_BETRIEB, registrations expected
            ("1", "OrderServiceParts", "12", [suffixed]),
            ("0", "OrderServiceParts", "12", [plain, suffixed]),
            ("", "orderserviceparts", "12", [("orderserviceparts",) + plain[1:],
                                             ("orderserviceparts:12",) + suffixed[1:]]),
            ("1", "Dravo", "12", []),
            ("0", "OrderServiceParts", "", [plain]),
            ("0", "OrderServiceParts", "7%UNDEFINED%", [plain]),
        ]
        for no_server, service, betrieb, expected in cases:
            with self.subTest(no_server=no_server, service=service, betrieb=betrieb):
                open(os.path.join(self.data, "requests.log"), "w").close()
                self.station.settings["CONNECT"]["NoServer"] = no_server
                self.station.settings["DEFAULTS"]["BB_BETRIEB"] = betrieb
                self.station.save()
                status, out, err = self.kolvit("register", self.station.settings_file, service)
                self.assertEqual((0, b"1 ZUVA000\n", b""), (status, out, err))
                messages = []
                for name, comment, url in expected:
                    messages += [("/TroskNet.bb", register_message(name, comment, url)), ("/TroskNet.bb", ACTIVATE)]
                self.assertEqual(messages, self.posted())

    def test_unregister_removes_and_falls_back_to_status_deleted(self):
        self.kolvit("register", self.station.settings_file, "Dravo")
        open(os.path.join(self.data, "requests.log"), "w").close()
        self.assertEqual((0, b"1 ZUVA000\n", b""), self.kolvit("unregister", self.station.settings_file, "Dravo"))
        self.assertEqual([("/TroskNet.bb", remove_message("Dravo")), ("/TroskNet.bb", ACTIVATE)], self.posted())

        # Now unknown to the hub: RemoveService is refused, AddService with STATUS="deleted" is accepted,
        # and the call succeeds with the refusal's code and text, which tell that the fallback was taken.
        open(os.path.join(self.data, "requests.log"), "w").close()
        self.assertEqual((0, b"1 BB0002E Unknown service Dravo\n", b""),
                         self.kolvit("unregister", self.station.settings_file, "Dravo"))
        self.assertEqual([("/TroskNet.bb", remove_message("Dravo")), ("/TroskNet.bb", unregister_message("Dravo")),
                          ("/TroskNet.bb", ACTIVATE)], self.posted())
        # The next call's success is a plain one again.
        self.assertEqual((0, b"1 ZUVA000\n", b""), self.kolvit("register", self.station.settings_file, "Dravo"))
        self.kolvit("unregister", self.station.settings_file, "Dravo")

        # Both refused: the second refusal is reported and Activate is not sent.
        self.script("TroskNet", "AddService", hub_answer("AddService", "BB0009E", "Not now"))
        open(os.path.join(self.data, "requests.log"), "w").close()
        self.assertEqual((1, b"0 BB0009E Not now\n", b""),
                         self.kolvit("unregister", self.station.settings_file, "Dravo"))
        self.assertEqual(["/TroskNet.bb"] * 2, [path for path, _ in self.posted()])

    def test_a_recovered_refusal_of_either_name_reaches_the_caller(self):
        cases = [  # names registered before (NoServer, BB_BETRIEB of the registration), what unregister prints
            ([("0", "7")], b"1 ZUVA000\n"),
            ([("0", "")], b"1 BB0002E Unknown service OrderServiceParts:7\n"),
            # The plain name's refusal stays although the suffixed name's RemoveService is accepted.
            ([("1", "7")], b"1 BB0002E Unknown service OrderServiceParts\n"),
        ]
        for registrations, printed in cases:
            with self.subTest(registrations=registrations):
                for no_server, betrieb in registrations:
                    self.station.settings["CONNECT"]["NoServer"] = no_server
                    self.station.settings["DEFAULTS"]["BB_BETRIEB"] = betrieb
                    self.station.save()
                    self.assertEqual(0, self.kolvit("register", self.station.settings_file, "OrderServiceParts")[0])
                self.station.settings["CONNECT"]["NoServer"] = "0"
                self.station.settings["DEFAULTS"]["BB_BETRIEB"] = "7"
                self.station.save()
                self.assertEqual((0, printed, b""),
                                 self.kolvit("unregister", self.station.settings_file, "OrderServiceParts"))

    def test_unregister_of_the_suffixed_name(self):
        self.station.settings["CONNECT"]["NoServer"] = "1"
        self.station.settings["DEFAULTS"]["BB_BETRIEB"] = "7"
        self.station.save()
        self.kolvit("register", self.station.settings_file, "OrderServiceParts")
        open(os.path.join(self.data, "requests.log"), "w").close()
        self.assertEqual(0, self.kolvit("unregister", self.station.settings_file, "OrderServiceParts")[0])
        self.assertEqual([("/TroskNet.bb", remove_message("OrderServiceParts:7")), ("/TroskNet.bb", ACTIVATE)],
                         self.posted())

    def test_attribute_values_are_escaped(self):
        self.station.settings["Dravo"]["Comment"] = 'Parts "A" & <B>'
        self.station.save()
        self.assertEqual(0, self.kolvit("register", self.station.settings_file, "Dravo")[0])
        self.assertEqual(register_message("Dravo", "Parts &quot;A&quot; &amp; &lt;B&gt;", DRAVO_URL),
                         self.posted()[0][1])


class Settings(KolvitTestCase):
    def test_each_missing_setting_is_named(self):
        cases = [  # section, key removed, text
            ("VARIABLE", "INI_PATH", "INI_PATH"),
            ("DEFAULTS", "BACKBONE", "BACKBONE"),
            ("Dravo", "Comment", "Comment"),
            ("Dravo", "Prog", "Prog"),
            ("CONNECT", "ZuvaWeb", "ZuvaWeb"),
            ("VARIABLE", "SERVERNAME", "SERVERNAME"),
        ]
        for section, key, text in cases:
            with self.subTest(key=key):
                saved = self.station.settings[section].pop(key)
                self.station.save()
                for action in ("register", "unregister"):
                    self.assertEqual((1, b"0 ZUVA101 " + text.encode() + b"\n", b""),
                                     self.kolvit(action, self.station.settings_file, "Dravo"))
                self.station.settings[section][key] = saved
        self.assertEqual([], self.posted())

    def test_port_discovery_in_the_web_servers_configuration(self):
        cases = [  # httpd.conf, result line
            (b"# the Port comes later\nPort 81\n", b"0 ZUVA101 PORT\n"),
            (b"Listen 80\nport 81\nPort 82\n", b"1 ZUVA000\n"),
            (b"LoadModule support_module x\n", b"0 ZUVA101 PORT\n"),
            (b"# SUPPORT 9 and 1\n", b"1 ZUVA000\n"),
            (b"ServerName x\nPort 81", b"0 ZUVA101 PORT\n"),  # a last line without line break is not read
            (b"Port 1234567890123\n", b"1 ZUVA000\n"),
            (b"\n" * 3 + b"x" * 199 + b"PORT 5\n", b"1 ZUVA000\n"),  # found in the second piece of the line
        ]
        urls = {1: "http://catalogue-host:81/cgi-bin/Dravo", 3: "http://catalogue-host:91/cgi-bin/Dravo",
                5: "http://catalogue-host:123456789/cgi-bin/Dravo", 6: "http://catalogue-host:5/cgi-bin/Dravo"}
        for index, (conf, line) in enumerate(cases):
            with self.subTest(conf=conf[:40]):
                self.station.write("web/conf/httpd.conf", conf)
                open(os.path.join(self.data, "requests.log"), "w").close()
                self.assertEqual(line, self.kolvit("register", self.station.settings_file, "Dravo")[1])
                if index in urls:
                    self.assertEqual(register_message("Dravo", "Parts catalogue", urls[index]), self.posted()[0][1])

    def test_an_unreadable_configuration_is_named_by_its_path(self):
        os.remove(os.path.join(self.station.web, "conf", "httpd.conf"))
        expected = ("0 ZUVA101 %s/conf/httpd.conf\n" % self.station.web).encode()
        self.assertEqual((1, expected, b""), self.kolvit("register", self.station.settings_file, "Dravo"))

    def test_variables_and_the_next_ini_file(self):
        self.station.write("next.ini", b"[VARIABLE]\r\nHOST=127.0.0.1\r\n")
        self.station.settings["VARIABLE"]["NEXTINI"] = os.path.join(self.station.root, "next.ini")
        port = self.station.settings["DEFAULTS"]["BACKBONE"].split(":")[1]
        self.station.settings["DEFAULTS"]["BACKBONE"] = "%HOST%:" + port
        self.station.settings["Dravo"]["Comment"] = "100%% %HOST%"
        self.station.save()
        self.assertEqual(0, self.kolvit("register", self.station.settings_file, "Dravo")[0])
        self.assertEqual(register_message("Dravo", "100% 127.0.0.1", DRAVO_URL), self.posted()[0][1])

    def test_posting_failures(self):
        self.station.settings["DEFAULTS"]["BACKBONE"] = "no host here"
        self.station.save()
        self.assertEqual((1, b"0 ZUVA001E URL = http://no host here/TroskNet.bb\n", b""),
                         self.kolvit("register", self.station.settings_file, "Dravo"))
        self.script("TroskNet", "AddService", b"")
        self.station.settings["DEFAULTS"]["BACKBONE"] = "127.0.0.1:%d" % self.backbone.port
        self.station.save()
        self.assertEqual((1, b"0 ZUVA005E\n", b""), self.kolvit("register", self.station.settings_file, "Dravo"))
        self.assertFalse(os.path.exists(os.path.join(self.station.work, "AnswerFromService.xml")))


class AnswerEvaluation(KolvitTestCase):
    def test_answer_shapes(self):
        decl = b'<?xml version="1.0"?>'
        cases = [  # AddService answer, result line
            (decl + b"<MESSAGE><RESULT><RESPONSE/></RESULT></MESSAGE>", b"1 ZUVA000\n"),
            (decl + b"<MESSAGE><EXCEPTION><ERROR><CODE>X1</CODE><TEXT>T</TEXT></ERROR></EXCEPTION></MESSAGE>",
             b"0 ZUVA010E (RESULT)\n"),
            (decl + b"<OTHER/>", b"0 ZUVA010E (MESSAGE)\n"),
            (decl + b"<MESSAGE><RESULT></RESULT></MESSAGE>", b"0 ZUVA010E (RESPONSE)\n"),
            (decl + b"<MESSAGE><RESULT><RESPONSE/><EXCEPTION/></RESULT></MESSAGE>", b"0 ZUVA010E (ERROR)\n"),
            (decl + b"<MESSAGE><RESULT><RESPONSE/><EXCEPTION><ERROR><CODE>X1</CODE><TEXT>Too &amp; late</TEXT>"
             b"</ERROR></EXCEPTION></RESULT></MESSAGE>", b"0 X1 Too & late\n"),
            (decl + b"<MESSAGE><RESULT><RESPONSE/><EXCEPTION><ERROR><CODE>X2</CODE></ERROR></EXCEPTION></RESULT>"
             b"</MESSAGE>", b"0 X2\n"),
            (b"<MESSAGE><RESULT><RESPONSE/></RESULT></MESSAGE>", b"0 ZUVA005E\n"),
            (b"<?XML version='1.0'?>\r\n<MESSAGE>\r\n\t<RESULT>\r\n\t\t<RESPONSE\r\n NAME='x'/>\r\n\t</RESULT>"
             b"\r\n</MESSAGE>\r\n", b"1 ZUVA000\n"),
        ]
        for answer, line in cases:
            with self.subTest(answer=answer):
                self.script("TroskNet", "AddService", answer)
                self.assertEqual((line, b""), self.kolvit("register", self.station.settings_file, "Dravo")[1:])

    def test_an_error_without_code_keeps_the_previous_code(self):
        self.script("TroskNet", "Activate", b'<?xml version="1.0"?><MESSAGE><RESULT><RESPONSE/><EXCEPTION><ERROR>'
                    b"<TEXT>Only a text</TEXT></ERROR></EXCEPTION></RESULT></MESSAGE>")
        self.assertEqual((1, b"0 ZUVA000 Only a text\n", b""),
                         self.kolvit("register", self.station.settings_file, "Dravo"))

    def test_utf8_answers_are_read_in_the_ansi_code_page_and_written_back_in_utf8(self):
        answer = ('<?xml version="1.0" encoding="UTF-8"?>\n<MESSAGE>\n  <RESULT><RESPONSE NAME="AddService"/>'
                  '<EXCEPTION><ERROR><CODE>E\u00c4</CODE><TEXT>\tGr\u00fc\u00dfe\n</TEXT></ERROR></EXCEPTION>'
                  '</RESULT></MESSAGE>').encode("utf-8")
        self.script("TroskNet", "AddService", answer)
        status, out, err = self.kolvit("register", self.station.settings_file, "Dravo")
        self.assertEqual((1, "0 E\u00c4 Gr\u00fc\u00dfe\n".encode("cp1252"), b""), (status, out, err))
        written_back = ('<?xml version="1.0" encoding="utf-8"?>\n\t<MESSAGE>\n\t\t<RESULT>'
                        '\n\t\t\t<RESPONSE NAME="AddService"></RESPONSE>\n\t\t\t<EXCEPTION>\n\t\t\t\t<ERROR>'
                        '\n\t\t\t\t\t<CODE>E\u00c4</CODE>\n\t\t\t\t\t<TEXT>Gr\u00fc\u00dfe</TEXT>'
                        '\n\t\t\t\t</ERROR>\n\t\t\t</EXCEPTION>\n\t\t</RESULT>\n\t</MESSAGE>').encode("utf-8")
        self.assertEqual(written_back, self.station.answer_file())

    def test_the_callers_buffers_hold_at_most_29_and_255_characters(self):
        code, text = "C" * 28 + "DEFG", "T" * 254 + "UVWX"
        self.script("TroskNet", "AddService", hub_answer("AddService", code, text))
        self.assertEqual((1, ("0 %s %s\n" % (code[:29], text[:255])).encode(), b""),
                         self.kolvit("register", self.station.settings_file, "Dravo"))
        # Texts of the library itself are cut the same way.
        long_folder = os.path.join(self.station.root, "w" * (250 - len(self.station.root)))
        self.station.settings["CONNECT"]["ZuvaWeb"] = long_folder
        self.station.save()
        expected = ("0 ZUVA101 " + (long_folder + "/conf/httpd.conf")[:255] + "\n").encode()
        self.assertEqual((1, expected, b""), self.kolvit("register", self.station.settings_file, "Dravo"))


class Client(KolvitTestCase):
    def setUp(self):
        super().setUp()
        self.script("Dravo", "SetMessage", hub_answer("SetMessage"))
        self.host = socket.gethostname()

    def test_client_on_and_off_post_set_message(self):
        for switch, value in (("on", "1"), ("off", "0")):
            with self.subTest(switch=switch):
                open(os.path.join(self.data, "requests.log"), "w").close()
                self.assertEqual((0, b"1 ZUVA000\n", b""),
                                 self.kolvit("client", switch, self.station.settings_file, "Dravo.bb"))
                self.assertEqual([("/Dravo.bb", client_message(self.host, value))], self.posted())

    def test_target_url_rules(self):
        port = self.backbone.port
        self.script("Fixed", "SetMessage", hub_answer("SetMessage"))
        user = "[DEFAULTS]\r\nBACKBONE=127.0.0.1:%d\r\n" % port
        cases = [  # settings changes, user settings file (name, text), path and host expected
            ({"BASIS": {"10002": "http://127.0.0.1:%d/Fixed.bb?x=1" % port}}, None, "/Fixed.bb?x=1", "127.0.0.1"),
            ({"VARIABLE": {"INIUSER": "user.ini"}}, ("user.ini", user), "/Dravo.bb", "127.0.0.1"),
            ({"VARIABLE": {"INIUSER": "user.ini"}}, ("user.ini", "[DEFAULTS]\r\n"), "/Dravo.bb", "localhost"),
            ({"VARIABLE": {"INIUSER": "user.ini", "INI_PATH": "%ROOT%/sub"}}, ("subuser.ini", user), "/Dravo.bb",
             "127.0.0.1"),
            ({"BASIS": {"10002": ""}}, None, "/Dravo.bb", "localhost"),
        ]
        for index, (changes, user_settings, path, host) in enumerate(cases):
            with self.subTest(changes=changes):
                station = Workstation(os.path.join(self.root, "case%d" % index), "localhost:%d" % port)
                station.settings["VARIABLE"]["ROOT"] = station.root
                for section, keys in changes.items():
                    station.settings.setdefault(section, {}).update(keys)
                station.save()
                if user_settings is not None:
                    station.write(user_settings[0], user_settings[1].encode())
                open(os.path.join(self.data, "requests.log"), "w").close()
                self.assertEqual((0, b"1 ZUVA000\n", b""),
                                 run_tool(["client", "on", station.settings_file, "Dravo.bb"], station.work))
                requests = self.backbone.requests()
                self.assertEqual([(path, "%s:%d" % (host, port))], [(r["path"], r["headers"]["Host"]) for r in requests])

    def test_without_a_target_url(self):
        del self.station.settings["DEFAULTS"]["BACKBONE"]
        self.station.save()
        expected = b"0 ZUVA100 No backbone address is configured for this workstation.\n"
        self.assertEqual((1, expected, b""), self.kolvit("client", "on", self.station.settings_file, "Dravo.bb"))
        self.assertEqual([], self.posted())

    @unittest.skipIf(WINDOWS, "needs a Linux UTS namespace")
    def test_without_a_host_name(self):
        # A UTS namespace of its own whose host name is empty.
        set_empty = 'python3 -c "import socket; socket.sethostname(\'\')" && exec "$@"'
        probe = subprocess.run(["unshare", "-Ur", "--uts", "sh", "-c", set_empty, "sh", "true"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode != 0:
            self.skipTest("no user and UTS namespaces here")
        status, out, err = run_tool(["client", "on", self.station.settings_file, "Dravo.bb"], self.station.work,
                                    tool="unshare", env=None, prefix=["-Ur", "--uts", "sh", "-c", set_empty, "sh", TOOL])
        self.assertEqual((1, b"0 ZUVA100 Cannot determine the workstation's host name or IP\n", b""), (status, out, err))
        self.assertEqual([], self.posted())

    def test_refusals_and_long_urls(self):
        self.script("Dravo", "SetMessage", hub_answer("SetMessage", "ZUV1110E", "Client not found"))
        self.assertEqual(b"0 ZUV1110E Client not found\n",
                         self.kolvit("client", "on", self.station.settings_file, "Dravo.bb")[1])
        # A target the URL field cannot hold is not cut into another address.
        self.assertEqual(b"0 ZUVA100 No backbone address is configured for this workstation.\n",
                         self.kolvit("client", "on", self.station.settings_file, "x" * 300)[1])
        # [BASIS] 10002 is taken unchanged; the error text of a bad one is cut to the buffer.
        url = "https://" + "u" * 246
        self.station.settings["BASIS"] = {"10002": url}
        self.station.save()
        expected = "0 ZUVA001E " + ("URL = " + url)[:255] + "\n"
        self.assertEqual(expected.encode(), self.kolvit("client", "on", self.station.settings_file, "Dravo.bb")[1])


# WinHTTP trusts the system's authorities only: the Windows client's TLS is tested with the client.
@unittest.skipIf(WINDOWS, "needs a CA file the client honours")
class BehindTls(KolvitTestCase):
    def test_https_backbone_with_the_certificate_checked(self):
        certificates = os.path.join(self.root, "certificates")
        make_certificates(certificates)
        data = os.path.join(self.root, "secure-backbone")
        os.mkdir(data)
        secure = BackboneProcess(data, cert=os.path.join(certificates, "trusted.pem"),
                                 key=os.path.join(certificates, "trusted.key")).start()
        self.addCleanup(secure.stop)
        os.makedirs(os.path.join(data, "Dravo"))
        with open(os.path.join(data, "Dravo", "SetMessage.xml"), "wb") as f:
            f.write(hub_answer("SetMessage"))
        trusted = {"Https": "1", "CaFile": os.path.join(certificates, "ca.pem")}
        stranger = {"Https": "1", "CaFile": os.path.join(certificates, "stranger-ca.pem")}
        cases = [  # TLS settings, tool arguments, result, paths posted
            (trusted, ["register"], b"1 ZUVA000\n", ["/TroskNet.bb", "/TroskNet.bb"]),
            (trusted, ["client", "on"], b"1 ZUVA000\n", ["/Dravo.bb"]),
            (stranger, ["register"], b"0 ZUVA007E Certificate not trusted\n", []),
        ]
        for tls, command, result, paths in cases:
            with self.subTest(tls=tls, command=command):
                self.station.settings["DEFAULTS"] = dict(tls, BACKBONE="127.0.0.1:%d" % secure.port)
                self.station.save()
                open(os.path.join(data, "requests.log"), "w").close()
                target = "Dravo.bb" if command[0] == "client" else "Dravo"
                status, out, err = self.kolvit(*command, self.station.settings_file, target)
                self.assertEqual((0 if result.startswith(b"1") else 1, result, b""), (status, out, err))
                self.assertEqual(paths, [r["path"] for r in secure.requests()])


class DebugDisplay(KolvitTestCase):
    def test_requests_and_answers_are_shown_one_line_each(self):
        self.station.settings["DEFAULTS"]["DMSDEBUG"] = "1"
        self.station.save()
        status, out, err = self.kolvit("register", self.station.settings_file, "Dravo")
        self.assertEqual((0, b"1 ZUVA000\n"), (status, out))
        lines = err.decode("latin-1").split("\n")
        self.assertEqual(5, len(lines), err)  # request, answer, request, answer, and the end
        shown = (register_message("Dravo", "Parts catalogue", DRAVO_URL).decode()
                 .replace('ID="1.2">', 'ID="1.2">' + " " * 21, 1).replace(" URL=", "\n URL=", 1)
                 .replace('ACCESS="all"', 'ACCESS="all"\n', 1))
        self.assertEqual("Zuva registration: " + shown.replace("\n", "\\n"), lines[0])
        self.assertTrue(lines[1].startswith('Zuva registration: <?xml version="1.0" encoding="utf-8"?>\\n\t<MESSAGE'))
        self.assertEqual("Zuva registration: " + ACTIVATE.decode().replace("\n", "\\n"), lines[2])
        # What is posted is not spread over lines.
        self.assertEqual(register_message("Dravo", "Parts catalogue", DRAVO_URL), self.posted()[0][1])


# On Windows: kolvit_library_test (registration_library/kolvit_library_windows_test.cpp).
@unittest.skipIf(WINDOWS, "Linux library names and search")
class DisplayLibrarySearch(KolvitTestCase):
    """The tool copied into a folder of its own, with Kolvit and Provide found through
    LD_LIBRARY_PATH, as on a workstation."""

    def setUp(self):
        super().setUp()
        self.app = os.path.join(self.root, "app")
        self.libs = os.path.join(self.root, "libs")
        os.mkdir(self.app)
        os.mkdir(self.libs)
        shutil.copy(TOOL, self.app)
        for name in ("libKolvit.so", "libProvide.so"):
            shutil.copy(os.path.join(LIBRARY_DIR, name), self.libs)
        self.station.settings["DEFAULTS"]["DMSDEBUG"] = "1"
        self.station.save()
        self.good = os.path.join(LIBRARY_DIR, "libZuvaMsg.so")
        self.without = os.path.join(BUILD_DIR, "tests", "ZuvaMsg", "without_ShowZuvaMsg", "libZuvaMsg.so")

    def run_copy(self, *args):
        return run_tool(args, self.station.work, tool=os.path.join(self.app, "kolvit"),
                        env={"LD_LIBRARY_PATH": self.libs})

    def test_a_missing_library_is_reported_once_per_call_and_nothing_else_is_shown(self):
        for action in ("register", "unregister"):
            status, out, err = self.run_copy(action, self.station.settings_file, "Dravo")
            self.assertEqual((0, b"1 ZUVA000\n"), (status, out))
            self.assertEqual(1, err.count(b"\n"), err)
            self.assertIn(b"libZuvaMsg.so: cannot open shared object file", err)

    def test_the_program_folder_comes_before_the_system_search(self):
        shutil.copy(self.without, self.app)
        shutil.copy(self.good, self.libs)
        status, out, err = self.run_copy("register", self.station.settings_file, "Dravo")
        self.assertEqual((b"1 ZUVA000\n", b"Access-Error: 'ShowZuvaMsg'\n"), (out, err))

        os.remove(os.path.join(self.app, "libZuvaMsg.so"))
        status, out, err = self.run_copy("register", self.station.settings_file, "Dravo")
        self.assertEqual(4, err.count(b"Zuva registration: "), err)

        os.remove(os.path.join(self.libs, "libZuvaMsg.so"))
        shutil.copy(self.good, self.app)
        status, out, err = self.run_copy("register", self.station.settings_file, "Dravo")
        self.assertEqual(4, err.count(b"Zuva registration: "), err)


class Deliverables(unittest.TestCase):
    # On Windows: windows_binaries (packaging/windows/check_binaries.py).
    @unittest.skipIf(WINDOWS, "ELF files")
    def test_kolvit_exports_exactly_its_three_functions(self):
        listed = subprocess.run(["nm", "-D", "--defined-only", os.path.join(LIBRARY_DIR, "libKolvit.so")],
                                stdout=subprocess.PIPE, check=True, text=True).stdout
        names = sorted(line.split()[-1] for line in listed.splitlines() if line.strip())
        self.assertEqual(["ZuvaRegClient", "ZuvaRegService", "ZuvaUnregService"], names)

    @unittest.skipIf(WINDOWS, "ELF files")
    def test_nothing_carries_a_run_path(self):
        for path in (os.path.join(LIBRARY_DIR, "libKolvit.so"), os.path.join(LIBRARY_DIR, "libProvide.so"),
                     os.path.join(LIBRARY_DIR, "libZuvaMsg.so"), TOOL):
            dynamic = subprocess.run(["readelf", "-d", path], stdout=subprocess.PIPE, check=True, text=True).stdout
            self.assertNotIn("PATH", dynamic, path)

    def test_usage(self):
        for args in ([], ["register", "x"], ["client", "maybe", "x", "y"], ["remove", "x", "y"]):
            status, out, err = run_tool(args, BUILD_DIR)
            self.assertEqual((2, b""), (status, out), args)
            self.assertIn(b"usage: kolvit", err)


if __name__ == "__main__":
    unittest.main()

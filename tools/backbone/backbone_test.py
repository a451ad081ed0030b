"""Tests of the stand-in backbone: scripted answers, faults, hub mode and the request log."""

import hashlib
import http.client
import http.server
import json
import os
import shutil
import socket
import ssl
import tempfile
import threading
import unittest

from backbone import BackboneProcess, LOG_BODY_LIMIT, REGISTRY_FILE
from tls_certificates import make_certificates


def request_xml(command, inner=""):
    return ('<?xml version="1.0" encoding="utf-8"?>\n<MESSAGE DTD="XMLMSG" VERSION="1.2.0.0"><COMMAND>'
            '<REQUEST NAME="%s" DTD="TroskNet" VERSION="1.0.0.0" ID="1.2">%s</REQUEST>'
            '</COMMAND></MESSAGE>' % (command, inner)).encode("latin-1")


def add_service(name, url, status="new"):
    return request_xml("AddService", '<DATA><SERVICES><SERVICE NAME="%s" COMMENT="c" URL="%s" ACCESS="all" '
                       'ADMINACCESS="" ADMINURL="" STATUS="%s"/></SERVICES></DATA>' % (name, url, status))


def remove_service(name):
    return request_xml("RemoveService", '<DATA><SERVICE NAME="%s"/></DATA>' % name)


class BackboneTestCase(unittest.TestCase):
    def setUp(self):
        self.data = tempfile.mkdtemp(prefix="backbone-test-")
        self.addCleanup(shutil.rmtree, self.data, True)
        self.backbone = BackboneProcess(self.data).start()
        self.addCleanup(self.backbone.stop)

    def write(self, relative, content):
        path = os.path.join(self.data, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(path, mode) as f:
            f.write(json.dumps(content) if isinstance(content, dict) else content)

    def post(self, path, body, headers=None, timeout=10):
        connection = http.client.HTTPConnection("127.0.0.1", self.backbone.port, timeout=timeout)
        try:
            all_headers = {"Content-Type": "text/xml"}
            all_headers.update(headers or {})
            connection.request("POST", path, body=body, headers=all_headers)
            response = connection.getresponse()
            return response.status, response.headers, response.read()
        finally:
            connection.close()


class ScriptedAnswers(BackboneTestCase):
    def test_answer_is_chosen_by_service_and_command(self):
        self.write("Shop/GetEntry.xml", b"<entry/>")
        self.write("Shop/default.xml", b"<default/>")
        cases = [
            ("/Shop.bb", "GetEntry", 200, b"<entry/>"),
            ("/Shop.bb", "ListOrder", 200, b"<default/>"),
            ("/Shop.bb?x=1", "GetEntry", 200, b"<entry/>"),
            # The absolute form a proxy receives.
            ("http://elsewhere.invalid:80/Shop.bb", "GetEntry", 200, b"<entry/>"),
            ("/Other.bb", "GetEntry", 404, b"<CODE>BB0404E</CODE>"),
            ("/Shop", "GetEntry", 404, b"<CODE>BB0404E</CODE>"),
            ("/../Shop.bb", "GetEntry", 404, b"<CODE>BB0404E</CODE>"),
            # A command that is no plain name never reaches a file path.
            ("/Shop.bb", "../Shop/GetEntry", 200, b"<default/>"),
        ]
        for path, command, status, body in cases:
            with self.subTest(path=path, command=command):
                got_status, headers, got_body = self.post(path, request_xml(command))
                self.assertEqual(got_status, status)
                self.assertIn(body, got_body)
                self.assertEqual(headers["Content-Type"], "text/xml")

    def test_answer_bytes_are_returned_unchanged(self):
        answer = b'<?xml version="1.0"?>\n\t<A>\xe4\xf6\r\n</A>'
        self.write("Shop/GetEntry.xml", answer)
        self.assertEqual(self.post("/Shop.bb", request_xml("GetEntry"))[2], answer)

    def test_log_holds_every_request_with_headers_and_body(self):
        self.write("Shop/default.xml", b"<a/>")
        body = request_xml("GetEntry", "\xe4")
        self.post("/Shop.bb", body, headers={"Authorization": "Basic dTpw"})
        self.post("/Nowhere.bb", b"no xml")
        records = self.backbone.requests()
        self.assertEqual([(r["path"], r["status"], r["route"]) for r in records],
                         [("/Shop.bb", 200, "default"), ("/Nowhere.bb", 404, "unknown")])
        first = records[0]
        self.assertEqual(first["method"], "POST")
        self.assertEqual(first["command"], "GetEntry")
        self.assertEqual(first["headers"]["Authorization"], "Basic dTpw")
        self.assertEqual(first["headers"]["Content-Type"], "text/xml")
        self.assertEqual(first["body"].encode("latin-1"), body)
        self.assertNotIn("body_length", first)
        self.assertTrue(first["time"])

    def test_log_keeps_the_start_of_a_long_body_with_its_length_and_digest(self):
        self.write("Big/default.xml", b"<a/>")
        body = request_xml("Put") + bytes(range(256)) * (5 * 1024 * 1024 // 256)
        for _ in range(3):
            self.assertEqual(self.post("/Big.bb", body, timeout=60)[0], 200)
        records = self.backbone.requests()
        self.assertEqual(len(records), 3)
        for record in records:
            self.assertEqual(record["body"].encode("latin-1"), body[:LOG_BODY_LIMIT])
            self.assertEqual(record["body_length"], len(body))
            self.assertEqual(record["body_sha256"], hashlib.sha256(body).hexdigest())
        # Three 5 MB posts; each record holds at most 64 KiB of body, escaped up to six bytes a byte.
        self.assertLess(os.path.getsize(self.backbone.log_path), 3 * 6 * LOG_BODY_LIMIT + 3 * 4096)


class Faults(BackboneTestCase):
    def test_status_and_body_instructions(self):
        self.write("F/Error.xml", b"<error page/>")
        self.write("F/Error.json", {"status": 500})
        self.write("F/Empty.xml", b"<never sent/>")
        self.write("F/Empty.json", {"empty": True})
        self.write("F/Proxy.json", {"status": 407})
        self.write("F/Inline.json", {"body": "<inline/>", "headers": {"X-Extra": "1"}})
        cases = [
            ("Error", 500, b"<error page/>", {}),
            ("Empty", 200, b"", {}),
            ("Proxy", 407, b"", {"Proxy-Authenticate": 'Basic realm="backbone"'}),
            ("Inline", 200, b"<inline/>", {"X-Extra": "1"}),
        ]
        for command, status, body, headers in cases:
            with self.subTest(command=command):
                got_status, got_headers, got_body = self.post("/F.bb", request_xml(command))
                self.assertEqual((got_status, got_body), (status, body))
                for name, value in headers.items():
                    self.assertEqual(got_headers[name], value)

    def test_sequence_advances_per_request_and_stays_on_its_last_entry(self):
        self.write("F/Login.xml", b"<ok/>")
        self.write("F/Login.json", {"sequence": [401, {"status": 200, "body": "<first/>"}, 200]})
        statuses = [self.post("/F.bb", request_xml("Login"))[:3:2] for _ in range(4)]
        self.assertEqual(statuses, [(401, b"<ok/>"), (200, b"<first/>"), (200, b"<ok/>"), (200, b"<ok/>")])
        # A rewritten sequence starts again.
        self.write("F/Login.json", {"sequence": [403, 200]})
        self.assertEqual(self.post("/F.bb", request_xml("Login"))[0], 403)

    def test_delay_holds_the_answer_back(self):
        self.write("F/Slow.json", {"delay": 2, "body": "<late/>"})
        with self.assertRaises(socket.timeout):
            self.post("/F.bb", request_xml("Slow"), timeout=0.5)
        # The request was logged on arrival, before the delay.
        self.assertEqual(self.backbone.requests()[-1]["command"], "Slow")

    def test_truncated_answer_hangs_up_early(self):
        self.write("F/Cut.json", {"truncate": True, "body": "<partial"})
        with self.assertRaises(http.client.IncompleteRead):
            self.post("/F.bb", request_xml("Cut"))

    def test_hangup_closes_without_an_answer(self):
        self.write("F/Gone.json", {"hangup": True})
        with self.assertRaises(http.client.RemoteDisconnected):
            self.post("/F.bb", request_xml("Gone"))

    def test_broken_instructions_give_500(self):
        cases = ["{not json", '{"status": null}', '{"delay": [1]}', "[401, 200]", '{"sequence": "401"}']
        for sidecar in cases:
            with self.subTest(sidecar=sidecar):
                self.write("F/Bad.json", sidecar)
                status, _, body = self.post("/F.bb", request_xml("Bad"))
                self.assertEqual(status, 500)
                self.assertIn(b"bad answer instructions", body)


class BehindTls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certificates = tempfile.mkdtemp(prefix="backbone-tls-")
        make_certificates(cls.certificates)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.certificates, True)

    def start(self, name):
        data = tempfile.mkdtemp(prefix="backbone-test-")
        self.addCleanup(shutil.rmtree, data, True)
        os.makedirs(os.path.join(data, "Shop"))
        with open(os.path.join(data, "Shop", "default.xml"), "wb") as f:
            f.write(b"<secure/>")
        certificate = os.path.join(self.certificates, name)
        backbone = BackboneProcess(data, cert=certificate + ".pem", key=certificate + ".key").start()
        self.addCleanup(backbone.stop)
        return backbone

    def post(self, backbone, context):
        connection = http.client.HTTPSConnection("127.0.0.1", backbone.port, timeout=10, context=context)
        try:
            connection.request("POST", "/Shop.bb", body=request_xml("GetEntry"),
                               headers={"Content-Type": "text/xml"})
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def test_answers_https_with_its_certificate(self):
        backbone = self.start("trusted")
        self.assertTrue(backbone.url("Shop").startswith("https://127.0.0.1:"))
        trusting = ssl.create_default_context(cafile=os.path.join(self.certificates, "ca.pem"))
        self.assertEqual(self.post(backbone, trusting), (200, b"<secure/>"))
        self.assertEqual([r["command"] for r in backbone.requests()], ["GetEntry"])

    def test_a_client_that_refuses_the_certificate_leaves_no_request_and_the_server_running(self):
        backbone = self.start("untrusted")
        trusting = ssl.create_default_context(cafile=os.path.join(self.certificates, "ca.pem"))
        with self.assertRaises(ssl.SSLCertVerificationError):
            self.post(backbone, trusting)
        # A plain http client gets no answer either.
        plain = http.client.HTTPConnection("127.0.0.1", backbone.port, timeout=10)
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionResetError)):
            plain.request("POST", "/Shop.bb", body=request_xml("GetEntry"))
            plain.getresponse()
        plain.close()
        self.assertEqual(backbone.requests(), [])
        stranger = ssl.create_default_context(cafile=os.path.join(self.certificates, "stranger-ca.pem"))
        self.assertEqual(self.post(backbone, stranger), (200, b"<secure/>"))


class TinyService(http.server.ThreadingHTTPServer):
    """A registered service: answers every POST with a fixed text and remembers what it got."""

    def __init__(self, answer, status=200):
        self.answer = answer
        self.status = status
        self.received = []
        super().__init__(("127.0.0.1", 0), TinyHandler)
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path="/cgi-bin/Tiny"):
        return "http://127.0.0.1:%d%s" % (self.server_address[1], path)

    def close(self):
        self.shutdown()
        self.server_close()


class TinyHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, format, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.server.received.append((self.path, self.headers.get("Content-Type"), body))
        self.send_response(self.server.status)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(self.server.answer)))
        self.end_headers()
        self.wfile.write(self.server.answer)


class HubMode(BackboneTestCase):
    def start_service(self, answer, status=200):
        service = TinyService(answer, status)
        self.addCleanup(service.close)
        return service

    def hub(self, body):
        status, _, answer = self.post("/TroskNet.bb", body)
        self.assertEqual(status, 200)
        return answer

    def test_registered_service_gets_the_request_and_its_answer_comes_back(self):
        service = self.start_service(b"<service answer/>")
        answer = self.hub(add_service("Workshop", service.url()))
        self.assertIn(b"<RESPONSE NAME=\"AddService\"", answer)
        self.assertNotIn(b"EXCEPTION", answer)
        self.assertNotIn(b"EXCEPTION", self.hub(request_xml("Activate")))

        body = request_xml("ListOrder", "\xfc")
        status, headers, got = self.post("/Workshop.bb", body)
        self.assertEqual((status, got), (200, b"<service answer/>"))
        self.assertEqual(service.received, [("/cgi-bin/Tiny", "text/xml", body)])
        self.assertEqual(self.backbone.requests()[-1]["route"], "forward")

    def test_forwarding_ignores_a_proxy_of_the_environment(self):
        # Nothing listens on port 1: a forward sent through that proxy would give 502.
        self.backbone.stop()
        saved = {name: os.environ.get(name) for name in ("http_proxy", "HTTP_PROXY")}
        os.environ.update({"http_proxy": "http://127.0.0.1:1", "HTTP_PROXY": "http://127.0.0.1:1"})
        try:
            self.backbone = BackboneProcess(self.data).start()
        finally:
            for name, value in saved.items():
                if value is None:
                    os.environ.pop(name, None)
                else:
                    os.environ[name] = value
        self.addCleanup(self.backbone.stop)
        service = self.start_service(b"<direct/>")
        self.hub(add_service("Direct", service.url()))
        self.assertEqual(self.post("/Direct.bb", request_xml("X"))[::2], (200, b"<direct/>"))

    def test_service_status_is_passed_on(self):
        service = self.start_service(b"<trouble/>", status=500)
        self.hub(add_service("Broken", service.url()))
        self.assertEqual(self.post("/Broken.bb", request_xml("X"))[::2], (500, b"<trouble/>"))

    def test_unreachable_service_gives_502(self):
        self.hub(add_service("Gone", "http://127.0.0.1:1/cgi-bin/Gone"))
        status, _, body = self.post("/Gone.bb", request_xml("X"))
        self.assertEqual(status, 502)
        self.assertIn(b"<CODE>BB0502E</CODE>", body)

    def test_registrations_are_kept_in_the_data_folder(self):
        self.hub(add_service("Kept", "http://127.0.0.1:9/x"))
        self.hub(add_service("Suffixed:12", "http://127.0.0.1:9/OrderServiceParts.bb"))
        self.hub(request_xml("Activate"))
        with open(os.path.join(self.data, REGISTRY_FILE), encoding="utf-8") as f:
            services = json.load(f)
        self.assertEqual(services["Kept"], {"url": "http://127.0.0.1:9/x", "comment": "c", "active": True})
        self.assertIn("Suffixed:12", services)
        # A restarted backbone still knows them.
        self.backbone.stop()
        self.backbone = BackboneProcess(self.data).start()
        self.addCleanup(self.backbone.stop)
        service = self.start_service(b"<again/>")
        self.hub(add_service("Kept", service.url()))
        self.assertEqual(self.post("/Kept.bb", request_xml("X"))[2], b"<again/>")

    def test_withdrawing_services(self):
        service = self.start_service(b"<x/>")
        cases = [
            ("RemoveService", remove_service("Svc")),
            ("AddService deleted", add_service("Svc", "", status="deleted")),
        ]
        for label, withdraw in cases:
            with self.subTest(label):
                self.hub(add_service("Svc", service.url()))
                self.assertEqual(self.post("/Svc.bb", request_xml("X"))[0], 200)
                self.assertNotIn(b"EXCEPTION", self.hub(withdraw))
                self.assertEqual(self.post("/Svc.bb", request_xml("X"))[0], 404)

    def test_removing_an_unknown_service_is_refused_beside_the_response(self):
        answer = self.hub(remove_service("Nobody"))
        self.assertIn(b"<RESULT>", answer)
        self.assertIn(b"<RESPONSE NAME=\"RemoveService\"", answer)
        self.assertIn(b"<CODE>BB0002E</CODE>", answer)
        self.assertIn(b"<TEXT>Unknown service Nobody</TEXT>", answer)

    def test_answer_file_overrides_the_hub(self):
        self.write("TroskNet/AddService.xml", b"<scripted refusal/>")
        self.assertEqual(self.hub(add_service("S", "http://127.0.0.1:9/")), b"<scripted refusal/>")
        self.assertFalse(os.path.exists(os.path.join(self.data, REGISTRY_FILE)))

    def test_forwarding_loop_is_cut(self):
        self.hub(add_service("Loop", self.backbone.url("Loop")))
        status, _, body = self.post("/Loop.bb", request_xml("X"))
        self.assertEqual(status, 508)
        self.assertIn(b"BB0508E", body)


if __name__ == "__main__":
    unittest.main()

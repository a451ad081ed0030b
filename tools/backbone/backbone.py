#!/usr/bin/env python3
"""A stand-in backbone for tests and the demo.

It listens on 127.0.0.1 and answers POST "/<Service>.bb" from a data folder:

  <data>/<Service>/<Command>.xml   the answer body for that command (the command is
                                   the NAME attribute of the posted REQUEST element)
  <data>/<Service>/<Command>.json  optional instructions for that answer (status, faults)
  <data>/<Service>/default.xml     the answer for any other command of the service
  <data>/<Service>/default.json    and its instructions
  <data>/hub-services.json         services registered through "TroskNet.bb" (written by us)
  <data>/requests.log              one JSON line per request received (unless --log names another file)

Routing, first match wins: a command file of the service; the hub ("TroskNet" takes
AddService, Activate and RemoveService); a registered service (the request is forwarded
to its URL); the service's default file; otherwise 404 with an exception message.

Start:  python3 backbone.py --data DIR [--port N] [--log FILE] [--cert PEM --key PEM]
With --cert and --key it speaks https only. The first line on standard output is
"PORT <n>" once the server listens. See README.md.

The module can also be imported: Backbone starts the server as a subprocess for a test.
"""

import argparse
import datetime
import hashlib
import http.server
import json
import os
import re
import ssl
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

HUB_SERVICE = "TroskNet"
REGISTRY_FILE = "hub-services.json"
LOG_FILE = "requests.log"
DEFAULT_COMMAND = "default"
FORWARD_TIMEOUT = 60.0
# Registered services are reached directly: a proxy named in the environment (one meant
# for the clients in front of the backbone) must not stand between hub and service.
DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))
# A forwarded request carries this header; a chain longer than this is a routing loop.
HOPS_HEADER = "X-Backbone-Hops"
MAX_HOPS = 4
# The request log keeps this much of each body, and the full length and digest of a longer one.
LOG_BODY_LIMIT = 64 * 1024

# Service and command names become file names: no separators, no "..", no leading dot.
SAFE_NAME = re.compile(r"^[A-Za-z0-9_][A-Za-z0-9_.:\-]*$")
REQUEST_NAME = re.compile(rb"<REQUEST\b[^>]*?\bNAME\s*=\s*\"([^\"]*)\"", re.S)
SERVICE_TAG = re.compile(rb"<SERVICE\b([^>]*?)/?>", re.S)
ATTRIBUTE = re.compile(rb"([A-Za-z_][A-Za-z0-9_\-]*)\s*=\s*\"([^\"]*)\"")


def is_safe_name(name):
    return bool(name) and ".." not in name and SAFE_NAME.match(name) is not None


def service_from_path(path):
    """'/Name.bb' (query ignored) -> 'Name', or None when the path names no service.

    The absolute form a client uses towards a proxy ("http://host:80/Name.bb") is
    understood too, so that the backbone can stand in for a proxy."""
    path = path.split("?", 1)[0]
    if path.lower().startswith("http://"):
        slash = path.find("/", len("http://"))
        path = path[slash:] if slash >= 0 else "/"
    if not path.startswith("/") or not path.endswith(".bb"):
        return None
    name = path[1:-3]
    return name if is_safe_name(name) else None


def command_of(body):
    """The NAME of the first REQUEST element, or "" when missing or unusable as a file name."""
    match = REQUEST_NAME.search(body)
    if not match:
        return ""
    name = match.group(1).decode("latin-1")
    return name if is_safe_name(name) else ""


def service_entries(body):
    """Attributes of every SERVICE element of a hub message, as dicts of text."""
    entries = []
    for match in SERVICE_TAG.finditer(body):
        attributes = {k.decode("latin-1").upper(): v.decode("latin-1")
                      for k, v in ATTRIBUTE.findall(match.group(1))}
        entries.append(attributes)
    return entries


def xml_escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace("\"", "&quot;"))


def result_message(command, exception=None):
    """An XMLMSG result; exception = (code, text) adds EXCEPTION beside RESPONSE."""
    lines = ['<?xml version="1.0" encoding="utf-8"?>',
             '\t<MESSAGE DTD="XMLMSG" VERSION="1.2.0.0">',
             '\t\t<RESULT>',
             '\t\t\t<RESPONSE NAME="%s" DTD="TroskNet" VERSION="1.0.0.0" IDREFS="1.2"></RESPONSE>'
             % xml_escape(command)]
    if exception:
        code, text = exception
        lines += ['\t\t\t<EXCEPTION>',
                  '\t\t\t\t<ERROR IDREFS="1.2" LEVEL="ERROR">',
                  '\t\t\t\t\t<CODE>%s</CODE>' % xml_escape(code),
                  '\t\t\t\t\t<TEXT>%s</TEXT>' % xml_escape(text),
                  '\t\t\t\t</ERROR>',
                  '\t\t\t</EXCEPTION>']
    lines += ['\t\t</RESULT>', '\t</MESSAGE>']
    return "\n".join(lines).encode("utf-8")


def exception_message(code, text):
    """An XMLMSG exception reply of the backbone itself (unknown service, forwarding failed)."""
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            '\t<MESSAGE DTD="XMLMSG" VERSION="1.2.0.0">\n'
            '\t\t<EXCEPTION>\n'
            '\t\t\t<ERROR IDREFS="0" LEVEL="ERROR">\n'
            '\t\t\t\t<CODE>%s</CODE>\n'
            '\t\t\t\t<TEXT>%s</TEXT>\n'
            '\t\t\t</ERROR>\n'
            '\t\t</EXCEPTION>\n'
            '\t</MESSAGE>' % (xml_escape(code), xml_escape(text))).encode("utf-8")


class Answer:
    """What to send back: status, body and the fault to play."""

    def __init__(self, status=200, body=b"", content_type="text/xml", headers=None,
                 delay=0.0, truncate=False, hangup=False, route=""):
        self.status = status
        self.body = body
        self.content_type = content_type
        self.headers = headers or {}
        self.delay = delay
        self.truncate = truncate
        self.hangup = hangup
        self.route = route


class Registry:
    """The hub's registered services, kept in a JSON file of the data folder."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def load(self):
        try:
            with open(self.path, encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def save(self, services):
        temporary = self.path + ".tmp"
        with open(temporary, "w", encoding="utf-8") as f:
            json.dump(services, f, indent=1, sort_keys=True)
        os.replace(temporary, self.path)

    def url_of(self, name):
        with self.lock:
            entry = self.load().get(name)
        return entry.get("url") if entry else None

    def apply(self, command, body):
        """Carries out a hub command; returns None or an (code, text) exception."""
        with self.lock:
            services = self.load()
            outcome = self._change(services, command, service_entries(body))
            self.save(services)
        return outcome

    @staticmethod
    def _change(services, command, entries):
        if command == "Activate":
            for entry in services.values():
                entry["active"] = True
            return None
        if command == "AddService":
            if not entries:
                return ("BB0001E", "No SERVICE in AddService")
            for entry in entries:
                name = entry.get("NAME", "")
                if entry.get("STATUS", "new").lower() == "deleted":
                    services.pop(name, None)
                else:
                    services[name] = {"url": entry.get("URL", ""), "comment": entry.get("COMMENT", ""),
                                      "active": False}
            return None
        if command == "RemoveService":
            names = [entry.get("NAME", "") for entry in entries]
            unknown = [name for name in names if name not in services]
            if not names or unknown:
                return ("BB0002E", "Unknown service %s" % (unknown[0] if unknown else ""))
            for name in names:
                del services[name]
            return None
        return ("BB0003E", "Unknown hub command %s" % command)


class Script:
    """Answer files of the data folder and the progress of their status sequences."""

    def __init__(self, data):
        self.data = data
        self.lock = threading.Lock()
        self.positions = {}  # (sidecar path, content digest) -> answers already given

    def has(self, service, command):
        folder = os.path.join(self.data, service)
        return any(os.path.isfile(os.path.join(folder, command + ext)) for ext in (".xml", ".json"))

    def answer(self, service, command, route):
        folder = os.path.join(self.data, service)
        body = self._read(os.path.join(folder, command + ".xml"))
        step = self._next_step(os.path.join(folder, command + ".json"))
        if "body" in step:
            body = step["body"].encode("utf-8")
        if step.get("empty"):
            body = b""
        status = int(step.get("status", 200))
        if not 100 <= status <= 599:
            raise ValueError("status %d" % status)
        return Answer(status=status, body=body or b"",
                      content_type=step.get("content_type", "text/xml"),
                      headers=step.get("headers"), delay=float(step.get("delay", 0)),
                      truncate=bool(step.get("truncate")), hangup=bool(step.get("hangup")), route=route)

    @staticmethod
    def _read(path):
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return None

    def _next_step(self, sidecar):
        """The sidecar's settings, with the current entry of its "sequence" laid over them.

        The sequence advances by one per request and stays on its last entry; it starts
        again when the sidecar's content changes."""
        raw = self._read(sidecar)
        if raw is None:
            return {}
        settings = json.loads(raw.decode("utf-8"))
        sequence = settings.pop("sequence", None)
        if not sequence:
            return settings
        key = (sidecar, hashlib.sha256(raw).hexdigest())
        with self.lock:
            position = self.positions.get(key, 0)
            self.positions[key] = position + 1
        entry = sequence[min(position, len(sequence) - 1)]
        settings.update(entry if isinstance(entry, dict) else {"status": entry})
        return settings


def logged_body(body):
    """The log fields of a request body: its first LOG_BODY_LIMIT bytes as Latin-1 text, and for a
    longer body its full length and SHA-256, so that a test can still tell what arrived."""
    fields = {"body": body[:LOG_BODY_LIMIT].decode("latin-1")}
    if len(body) > LOG_BODY_LIMIT:
        fields.update({"body_length": len(body), "body_sha256": hashlib.sha256(body).hexdigest()})
    return fields


def server_tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


class Backbone(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, data, log_path, tls=None):
        self.data = data
        self.script = Script(data)
        self.registry = Registry(os.path.join(data, REGISTRY_FILE))
        self.log_path = log_path
        self.log_lock = threading.Lock()
        self.tls = tls
        super().__init__(address, Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs in the request's own thread, so a client that stalls or
        # refuses the certificate holds up nobody else; a failed handshake is no request.
        if self.tls is None:
            super().finish_request(request, client_address)
            return
        try:
            secure = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            super().finish_request(secure, client_address)
        finally:
            self.shutdown_request(secure)  # the plain socket was handed over to it

    def log_request_record(self, record):
        line = json.dumps(record, ensure_ascii=True) + "\n"
        with self.log_lock, open(self.log_path, "a", encoding="ascii") as f:
            f.write(line)

    def route(self, service, command, body, hops):
        try:
            return self.choose_answer(service, command, body, hops)
        # A broken sidecar (not JSON, or keys of the wrong type): say so instead of hanging up.
        except (ValueError, TypeError, AttributeError) as error:
            return Answer(status=500, body=("bad answer instructions: %s" % error).encode("utf-8"),
                          content_type="text/plain", route="error")

    def choose_answer(self, service, command, body, hops):
        if command and self.script.has(service, command):
            return self.script.answer(service, command, "file")
        if service == HUB_SERVICE:
            return Answer(body=self.hub(command, body), route="hub")
        url = self.registry.url_of(service)
        if url:
            return self.forward(url, body, hops)
        if self.script.has(service, DEFAULT_COMMAND):
            return self.script.answer(service, DEFAULT_COMMAND, "default")
        return Answer(status=404, body=exception_message("BB0404E", "Unknown service %s" % service),
                      route="unknown")

    def hub(self, command, body):
        return result_message(command, self.registry.apply(command, body))

    @staticmethod
    def forward(url, body, hops):
        if hops >= MAX_HOPS:
            return Answer(status=508, body=exception_message("BB0508E", "Routing loop"), route="forward")
        request = urllib.request.Request(url, data=body, method="POST",
                                         headers={"Content-Type": "text/xml", HOPS_HEADER: str(hops + 1)})
        try:
            with DIRECT.open(request, timeout=FORWARD_TIMEOUT) as response:
                return Answer(status=response.status, body=response.read(),
                              content_type=response.headers.get("Content-Type", "text/xml"), route="forward")
        except urllib.error.HTTPError as error:
            return Answer(status=error.code, body=error.read(),
                          content_type=error.headers.get("Content-Type", "text/xml"), route="forward")
        except (urllib.error.URLError, OSError, ValueError) as error:
            return Answer(status=502, body=exception_message("BB0502E", "Service not reachable: %s" % error),
                          route="forward")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "Backbone/1.0"

    def log_message(self, format, *args):  # the JSON log is the record; keep stderr quiet
        pass

    def do_POST(self):
        body = self.read_body()
        if body is None:
            self.send_answer(Answer(status=400, body=b"", route="bad request"))
            return
        service = service_from_path(self.path)
        command = command_of(body)
        if service is None:
            answer = Answer(status=404, body=exception_message("BB0404E", "Not a service path"), route="unknown")
        else:
            answer = self.server.route(service, command, body, self.hops())
        self.server.log_request_record({
            "time": datetime.datetime.now().isoformat(timespec="milliseconds"),
            "method": self.command,
            "path": self.path,
            "service": service,
            "command": command,
            "headers": dict(self.headers.items()),
            **logged_body(body),
            "status": answer.status,
            "route": answer.route,
        })
        self.send_answer(answer)

    def do_GET(self):
        # Lets a script check that the backbone is up.
        self.send_answer(Answer(status=200 if self.path == "/" else 404, body=b"backbone\n",
                                content_type="text/plain"))

    def hops(self):
        try:
            return int(self.headers.get(HOPS_HEADER, "0"))
        except ValueError:
            return MAX_HOPS

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            return self.read_chunked()
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            return None
        return self.rfile.read(length) if length > 0 else b""

    def read_chunked(self):
        body = b""
        while True:
            size_line = self.rfile.readline(1024)
            try:
                size = int(size_line.split(b";")[0].strip(), 16)
            except ValueError:
                return None
            if size == 0:
                while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                    pass
                return body
            body += self.rfile.read(size)
            self.rfile.readline(1024)

    def send_answer(self, answer):
        if answer.delay > 0:
            time.sleep(answer.delay)
        if answer.hangup:
            self.close_connection = True  # no status line at all
            return
        headers = dict(answer.headers)
        if answer.status == 401:
            headers.setdefault("WWW-Authenticate", 'Basic realm="backbone"')
        if answer.status == 407:
            headers.setdefault("Proxy-Authenticate", 'Basic realm="backbone"')
        try:
            self.send_response(answer.status)
            self.send_header("Content-Type", answer.content_type)
            # A truncated answer promises more than it sends, then hangs up.
            length = len(answer.body) + (100 if answer.truncate else 0)
            self.send_header("Content-Length", str(length))
            for name, value in headers.items():
                self.send_header(name, value)
            if answer.truncate:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            self.wfile.write(answer.body)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True  # the client gave up (time-out): nothing to answer


def serve(data, port=0, log_path=None, tls=None):
    os.makedirs(data, exist_ok=True)
    server = Backbone(("127.0.0.1", port), data, log_path or os.path.join(data, LOG_FILE), tls)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


class BackboneProcess:
    """Runs the stand-in as a subprocess, for tests:

        with BackboneProcess(data_folder) as bb:
            bb.url("Shop")            -> "http://127.0.0.1:<port>/Shop.bb"
            bb.requests()             -> the log records so far, oldest first
    """

    def __init__(self, data, log_path=None, cert=None, key=None):
        self.data = data
        self.log_path = log_path or os.path.join(data, LOG_FILE)
        self.tls_files = ["--cert", cert, "--key", key] if cert else []
        self.process = None
        self.port = None

    def start(self):
        command = [sys.executable, os.path.abspath(__file__), "--data", self.data, "--log", self.log_path]
        command += self.tls_files
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
        first_line = self.process.stdout.readline()
        if not first_line.startswith("PORT "):
            self.stop()
            raise RuntimeError("backbone did not start: %r" % first_line)
        self.port = int(first_line.split()[1])
        return self

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        if self.process:
            self.process.stdout.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def base(self):
        return "%s://127.0.0.1:%d" % ("https" if self.tls_files else "http", self.port)

    def url(self, service):
        return "%s/%s.bb" % (self.base(), service)

    def requests(self):
        try:
            with open(self.log_path, encoding="ascii") as f:
                return [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []


def main(argv=None):
    parser = argparse.ArgumentParser(description="Stand-in backbone: answers POST /<Service>.bb")
    parser.add_argument("--data", required=True, help="folder with the answer files and the hub's registry")
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (default: a free one)")
    parser.add_argument("--log", help="request log, JSON lines (default: <data>/requests.log)")
    parser.add_argument("--cert", help="certificate chain (PEM): answer https instead of http")
    parser.add_argument("--key", help="private key (PEM) of --cert")
    args = parser.parse_args(argv)
    if bool(args.cert) != bool(args.key):
        parser.error("--cert and --key go together")
    serve(args.data, args.port, args.log, server_tls_context(args.cert, args.key) if args.cert else None)


if __name__ == "__main__":
    main()

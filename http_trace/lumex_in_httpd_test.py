"""The trace module inside a real Apache httpd 2.4 on 127.0.0.1."""

import os
import re
import socket
import subprocess
import tempfile
import time
import unittest

from lumex_testing import (CGI, FCGI_DIR, MODULE, REQUEST_SEPARATOR, RESPONSE_SEPARATOR, body_pattern,
                           expected_error_entry, expected_trace_entry, parse_response, raw_request,
                           read_log, sanitizer_environment, size_message, split_entries,
                           traced_server)
from zuva_httpd import HttpdStartError

TRACE_XML_AND_HANDLER = 'TraceLog logs/trace.log\nTraceMimeTypes "text/xml,HANDLER"\n'
# A missing page below /lost/ is answered by the test program, which sends no status of its own.
ERROR_DOCUMENT_FROM_THE_PROGRAM = "<Location /lost/>\n    ErrorDocument 404 %s?size=4\n</Location>\n" % CGI


def post(path, body, version="1.0", extra=b""):
    return (b"POST %s HTTP/%s\r\nHost: lumex\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n%s\r\n"
            % (path.encode(), version.encode(), len(body), extra)) + body


def get(path):
    return b"GET %s HTTP/1.0\r\nHost: lumex\r\n\r\n" % path.encode()


def cgi(query, method="GET", version="1.0"):
    """A request for the test program; on HTTP/1.1 the server closes the connection after it."""
    close = b"Connection: close\r\n" if version == "1.1" else b""
    return b"%s %s?%s HTTP/%s\r\nHost: lumex\r\n%s\r\n" % (method.encode(), CGI.encode(), query.encode(),
                                                          version.encode(), close)


def untraced(request):
    """The same request with the word that the traced servers of these tests leave out."""
    line, rest = request.split(b"\r\n", 1)
    method, target, version = line.split(b" ")
    target += (b"&" if b"?" in target else b"?") + b"untraced=1"
    return b" ".join((method, target, version)) + b"\r\n" + rest


FRAMING = ("Content-Length", "Transfer-Encoding")


def answer_without_timing(response, head_only):
    """Status line, headers and body of an answer, without what depends on timing: the date, and
    the framing the server picks by whether the program had ended when its output was read."""
    status_line, headers, body, _ = parse_response(response, head_only)
    kept = [(name, value) for name, value in headers if name not in FRAMING + ("Date",)]
    return status_line, kept, body


class TracedRequests:
    """Entries of requests that the handler traces, each compared with what the client received.

    Run in both setups users have (TracedRequestsOfPrefork, TracedRequestsOfEvent). A request
    line with the word "untraced" is left out of the trace, so the same server shows what the
    client receives without tracing.
    """

    MPM = None

    @classmethod
    def setUpClass(cls):
        conf = TRACE_XML_AND_HANDLER + "TraceNoLogURI untraced\n" + ERROR_DOCUMENT_FROM_THE_PROGRAM
        cls.server = traced_server(conf, mpm=cls.MPM)
        cls.server.start()
        cls.log_path = cls.server.path("logs/trace.log")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.log_start = len(read_log(self.log_path, settle=0))

    def new_log(self):
        return read_log(self.log_path)[self.log_start:]

    def send(self, data):
        return raw_request(self.server.port, data)

    def assert_answer_as_untraced(self, request, response, head_only):
        """The client gets the same answer as without tracing."""
        self.assertEqual(answer_without_timing(self.send(untraced(request)), head_only),
                         answer_without_timing(response, head_only))

    def test_entries_show_the_response_the_client_received(self):
        cases = [
            ("plain 200", cgi("size=5"), None),
            ("POST echoed", post(CGI, b"<Order>1</Order>"), None),
            ("status line from the program", cgi("size=5&status=299+Odd"), None),
            ("HEAD", cgi("size=5", method="HEAD", version="1.1"), None),
            ("large body streamed in chunks", cgi("size=40000&block=1000", version="1.1"), None),
            ("larger than the maximum", cgi("size=60000"), None),
            ("empty body", cgi("empty=1", version="1.1"), None),
            ("error status from the program", cgi("size=3&status=404+Not+Found"), "404 Not Found"),
            ("status code alone", cgi("size=3&status=503"), "503 Service Unavailable"),
        ]
        for what, request, error in cases:
            with self.subTest(what):
                self.log_start = len(read_log(self.log_path, settle=0))
                response = self.send(request)
                head_only = request.startswith(b"HEAD ")
                self.assertIn(b"\r\nX-Request: 7\r\n", response)
                if what == "empty body":  # the server learns the length when the program ends
                    self.assertIn(b"\r\nContent-Length: 0\r\n", response)
                expected = [expected_trace_entry(request, response, head_only)]
                if error:
                    expected.append(expected_error_entry(request, response, error, head_only))
                self.assertEqual(expected, split_entries(self.new_log()))
                self.assert_answer_as_untraced(request, response, head_only)

    def test_content_type_with_parameters_matches_its_type(self):
        self.send(get(CGI + "?size=5&type=text/xml;+charset=ISO-8859-1"))
        self.send(get(CGI + "?size=7&type=text/html"))  # selected by HANDLER, not by its type
        entries = split_entries(self.new_log())
        self.assertEqual(1, len(entries), entries)
        self.assertIn("\nContent-Type: text/xml; charset=ISO-8859-1\n\nabcde\n\n\n", entries[0])

    def test_response_of_the_maximum_size_is_logged_whole_and_one_more_byte_is_not(self):
        self.send(get(CGI + "?size=40960&block=8192"))
        self.send(get(CGI + "?size=40961&block=40961"))
        whole, too_big = split_entries(self.new_log())
        self.assertTrue(whole.endswith("\n\n" + body_pattern(40960).decode() + "\n\n\n"))
        self.assertTrue(too_big.endswith("\n\n" + size_message(40961) + "\n\n\n"), too_big[-400:])

    def test_body_reaches_the_client_while_the_program_still_runs(self):
        # The program pauses 3 s after its first 10 bytes; tracing must not hold them back.
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=30) as connection:
            started = time.monotonic()
            connection.sendall(get(CGI + "?size=20&block=10&pause=3"))
            answer = b""
            while len(answer.partition(b"\r\n\r\n")[2]) < 10:
                chunk = connection.recv(65536)
                self.assertTrue(chunk, answer)
                answer += chunk
            first_block_after = time.monotonic() - started
            while chunk:
                chunk = connection.recv(65536)
                answer += chunk
        self.assertLess(first_block_after, 2.0)
        self.assertTrue(answer.endswith(b"\r\n\r\n" + body_pattern(20)), answer)
        (entry,) = split_entries(self.new_log())
        self.assertTrue(entry.endswith("\n\n" + body_pattern(20).decode() + "\n\n\n"), entry)

    def test_request_body_is_copied_without_being_consumed(self):
        body = bytes(ord("A") + i % 23 for i in range(20000))
        request = post(CGI, body)
        response = self.send(request)
        self.assertTrue(response.endswith(b"\r\n\r\n" + body), "the CGI program got the whole body")
        self.assertEqual([expected_trace_entry(request, response)], split_entries(self.new_log()))

    def test_chunked_body_without_content_length_traces_an_empty_body(self):
        self.send(b"POST " + CGI.encode() + b" HTTP/1.1\r\nHost: lumex\r\nTransfer-Encoding: chunked\r\n"
                  b"Connection: close\r\n\r\n5\r\nabcde\r\n0\r\n\r\n")
        (entry,) = split_entries(self.new_log())
        self.assertIn("\nConnection: close\n\n\n\n" + RESPONSE_SEPARATOR, entry)

    def test_error_document_from_a_program_keeps_the_error_status(self):
        request = get("/lost/page")
        response = self.send(request)
        self.assertTrue(response.startswith(b"HTTP/1.1 404 Not Found\r\n"), response)
        self.assertEqual([expected_trace_entry(request, response),
                          expected_error_entry(request, response, "404 Not Found")],
                         split_entries(self.new_log()))
        self.assert_answer_as_untraced(request, response, False)

    def test_missing_page_gives_an_error_entry_with_the_posted_body(self):
        request = post("/missing.xml", b"<Lost/>")
        response = self.send(request)
        self.assertTrue(response.startswith(b"HTTP/1.1 404 Not Found\r\n"))
        self.assertEqual([expected_error_entry(request, response, "404 Not Found")],
                         split_entries(self.new_log()))

    def test_keep_alive_requests_each_get_their_own_entry(self):
        first = post(CGI, b"<One/>", version="1.1")
        second = post(CGI, b"<Two>2</Two>", version="1.1", extra=b"Connection: close\r\n")
        data = self.send(first + second)
        *_, rest = parse_response(data)
        self.assertEqual([expected_trace_entry(first, data), expected_trace_entry(second, rest)],
                         split_entries(self.new_log()))


class TracedRequestsOfPrefork(TracedRequests, unittest.TestCase):
    """prefork with mod_cgi."""

    MPM = "prefork"


class TracedRequestsOfEvent(TracedRequests, unittest.TestCase):
    """Debian's default: event with mod_cgid."""

    MPM = "event"


class CredentialTest(unittest.TestCase):
    """Credentials in request headers stay out of the log unless the configuration says so."""

    def test_authorization_values_are_redacted_unless_configured_otherwise(self):
        credentials = (b"Authorization: Basic dXNlcjpzZWNyZXQ=\r\nProxy-Authorization: Digest username=x\r\n"
                       b"Cookie: session=42\r\n")
        as_sent = "Authorization: Basic dXNlcjpzZWNyZXQ=\nProxy-Authorization: Digest username=x\n"
        cases = [
            ("default", "", "Authorization: Basic [redacted]\nProxy-Authorization: Digest [redacted]\n"
                            "Cookie: session=42\n"),
            ("none.test", "TraceRedactHeaders none\n", as_sent + "Cookie: session=42\n"),
            ("cookie.test", "TraceRedactHeaders Cookie X-Token\n", as_sent + "Cookie: [redacted]\n"),
        ]
        vhosts = {name: TRACE_XML_AND_HANDLER.replace("trace.log", name + ".log") + directive
                  for name, directive, _ in cases[1:]}
        with traced_server(TRACE_XML_AND_HANDLER, vhosts=vhosts) as h:
            for name, _, shown in cases:
                with self.subTest(name):
                    port = h.vhost_port(name) if name in vhosts else h.port
                    raw_request(port, b"GET %s?size=2 HTTP/1.0\r\nHost: lumex\r\n%s\r\n"
                                % (CGI.encode(), credentials))
                    log = "logs/%s.log" % (name if name in vhosts else "trace")
                    (entry,) = split_entries(read_log(h.path(log)))
                    self.assertIn("\nHost: lumex\n" + shown + "\n\n\n" + RESPONSE_SEPARATOR, entry)


class SelectionTest(unittest.TestCase):
    """Which requests a configuration traces."""

    def test_cgi_is_traced_only_when_handler_is_listed(self):
        with traced_server("TraceLog logs/trace.log\nTraceMimeTypes text/xml\n") as h:
            raw_request(h.port, post(CGI, b"<A/>"))
            self.assertEqual(b"", read_log(h.path("logs/trace.log")))

    def test_fastcgi_program_is_traced_as_a_cgi_program_is(self):
        conf = 'TraceLog logs/trace.log\nTraceMimeTypes "text/plain,HANDLER"\n'
        with traced_server(conf, mpm="event", cgi_dir=FCGI_DIR, mode="fcgid") as h:
            requests = [post("/cgi-bin/fcgi_echo", b"<Order>%d</Order>" % n) for n in (1, 2)]
            responses = [raw_request(h.port, request) for request in requests]
            self.assertEqual([expected_trace_entry(request, response)
                              for request, response in zip(requests, responses)],
                             split_entries(read_log(h.path("logs/trace.log"))))
            for n, response in enumerate(responses, 1):
                self.assertIn(b"\nbody=<Order>%d</Order>\n" % n, response)

    def test_static_file_is_traced_by_its_content_type(self):
        conf = "TraceLog logs/trace.log\nTraceMimeTypes text/xml\nAddType text/xml .xml\n"
        with traced_server(conf) as h:
            content = body_pattern(50000)
            with open(h.path("htdocs/order.xml"), "wb") as f:
                f.write(b"<Order/>")
            with open(h.path("htdocs/big.xml"), "wb") as f:
                f.write(content)
            os.mkdir(h.path("htdocs/folder.xml"))
            self.assertTrue(raw_request(h.port, get("/order.xml")).endswith(b"\r\n\r\n<Order/>"))
            self.assertTrue(raw_request(h.port, get("/big.xml")).endswith(content))
            # A directory is never traced; without an index module it only gets an error entry.
            raw_request(h.port, get("/folder.xml"))
            entries = split_entries(read_log(h.path("logs/trace.log")))
            self.assertEqual(3, len(entries), entries)
            self.assertTrue(entries[2].endswith("HTTP Status: 404 Not Found\n\n\n"))
            self.assertIn(RESPONSE_SEPARATOR + "HTTP/1.1 200 OK\n", entries[0])
            self.assertTrue(entries[0].endswith("\n\n<Order/>\n\n\n"))
            self.assertIn("Document size (50000 bytes) is bigger than max value (40960 bytes).", entries[1])

    def test_no_log_words_suppress_tracing(self):
        with traced_server(TRACE_XML_AND_HANDLER + 'TraceNoLogURI "alive  test"\n') as h:
            for query in ("?alive=1", "?x=test", "?other=1"):
                raw_request(h.port, get(CGI + query + "&size=2"))
            entries = split_entries(read_log(h.path("logs/trace.log")))
            self.assertEqual(1, len(entries))
            self.assertIn("\nGET /cgi-bin/lumex_echo?other=1&size=2 HTTP/1.0\n", entries[0])

    def test_virtual_host_without_directives_traces_nothing(self):
        vhosts = {"quiet.test": "", "own.test": 'TraceLog logs/own.log\nTraceMimeTypes "HANDLER text/xml"\n'}
        with traced_server(TRACE_XML_AND_HANDLER, vhosts=vhosts) as h:
            for name in ("quiet.test", "own.test"):
                raw_request(h.vhost_port(name), post(CGI, b"<V/>"))
                raw_request(h.vhost_port(name), get("/missing"))
            self.assertEqual(b"", read_log(h.path("logs/trace.log")))
            own = split_entries(read_log(h.path("logs/own.log")))
            self.assertEqual(2, len(own), "a trace entry and an error entry of the host's own")
            self.assertIn("HTTP Status: 404 Not Found", own[1])

    def test_max_buff_size_directive_sets_the_limit(self):
        with traced_server(TRACE_XML_AND_HANDLER + "TraceMaxBuffSize 10xyz\n") as h:
            raw_request(h.port, get(CGI + "?size=10"))
            raw_request(h.port, get(CGI + "?size=11"))
            ten, eleven = split_entries(read_log(h.path("logs/trace.log")))
            self.assertTrue(ten.endswith("\nabcdefghij\n\n\n"))
            self.assertIn("Document size (11 bytes) is bigger than max value (10 bytes).", eleven)


class LogTest(unittest.TestCase):
    """Opening the trace log."""

    def test_piped_log_receives_the_entries(self):
        with tempfile.TemporaryDirectory() as folder:
            target = os.path.join(folder, "piped.log")
            conf = 'TraceLog "|/bin/sh -c \'exec cat >> %s\'"\nTraceMimeTypes HANDLER,text/xml\n' % target
            with traced_server(conf) as h:
                raw_request(h.port, post(CGI, b"<Piped/>"))
                raw_request(h.port, get("/missing"))
                read_log(target)  # entries are written after the answers; give them a moment
            with open(target, "rb") as f:
                entries = split_entries(f.read())
            self.assertEqual(2, len(entries))
            self.assertIn("\n\n<Piped/>\n\n\n", entries[0])
            self.assertIn("HTTP Status: 404 Not Found", entries[1])

    def test_log_that_cannot_be_opened_stops_the_server(self):
        cases = [
            ("TraceLog /nonexistent-folder/trace.log\n",
             "] could not open trace log file /nonexistent-folder/trace.log.\n"),
            ('TraceLog "|/nonexistent-folder/logger"\n', "] couldn't spawn trace log pipe\n"),
        ]
        for conf, line in cases:
            with self.subTest(conf):
                with self.assertRaises(HttpdStartError) as caught:
                    with traced_server(conf):
                        pass
                self.assertEqual(1, caught.exception.returncode)
                self.assertIn(line, caught.exception.error_log)

    def test_directives_and_their_help_texts(self):
        with tempfile.TemporaryDirectory() as folder:
            conf = os.path.join(folder, "httpd.conf")
            with open(conf, "w") as f:
                f.write("LoadModule mpm_prefork_module /usr/lib/apache2/modules/mod_mpm_prefork.so\n"
                        "LoadModule trace_module %s\nServerName 127.0.0.1\nErrorLog %s/error.log\n"
                        % (MODULE, folder))
            environment = dict(os.environ, **sanitizer_environment())
            listing = subprocess.run(["/usr/sbin/apache2", "-d", folder, "-f", conf, "-L"],
                                     capture_output=True, text=True, env=environment).stdout
        lumex = re.findall(r"^(Trace\w+) \(Lumex\.cpp\)\n\t([^\n]*)\n", listing, re.M)
        self.assertEqual([
            ("TraceMimeTypes", "Mime types of files requested that Lumex will log (seperated by comas)"),
            ("TraceLog", "the filename of the trace log"),
            ("TraceMaxBuffSize", "the maximum size (in bytes) of documents to trace"),
            ("TraceNoLogURI", "if this string appears in the request uri, Lumex will not log"),
            ("TraceRedactHeaders", "headers whose values Lumex will not log (default: Authorization "
                                   "Proxy-Authorization; none: log every value)"),
        ], lumex)


if __name__ == "__main__":
    unittest.main()

"""The trace module for Windows (mod_lumex.so built against httpd for Windows) inside that server
under wine: the entries the Linux server writes for the same requests. One server for all cases,
since each start of httpd.exe under wine takes seconds."""

import os
import unittest

from lumex_testing import (BUILD_DIR, CGI_DIR, MODULE, RESPONSE_SEPARATOR, expected_error_entry,
                           expected_trace_entry, raw_request, read_log, split_entries)
from zuva_httpd_win import WindowsHttpd

# Windows' CGI programs keep their .exe in the URL.
CGI = "/cgi-bin/lumex_echo.exe"
TRACE_CONF = 'TraceLog logs/trace.log\nTraceMimeTypes "text/xml,HANDLER"\n'


def post(path, body, extra=b""):
    return (b"POST %s HTTP/1.0\r\nHost: lumex\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n%s\r\n"
            % (path.encode(), len(body), extra)) + body


class LumexOnWindowsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = WindowsHttpd(cgi_dir=CGI_DIR, modules=[("trace_module", MODULE)],
                                  server_conf=TRACE_CONF)
        cls.server.start()
        cls.log_length = 0

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def send(self, request):
        return raw_request(self.server.port, request, timeout=60)

    def new_entries(self):
        """The entries written since the last call (entries are written as requests end)."""
        log = read_log(self.server.path("logs/trace.log"), settle=0.5)
        new, type(self).log_length = log[self.log_length:], len(log)
        return split_entries(new)

    def test_module_was_built_for_this_server(self):
        self.assertTrue(os.path.isfile(MODULE), MODULE)
        self.assertTrue(MODULE.startswith(BUILD_DIR))

    def test_program_answer_is_traced_whole(self):
        request = post(CGI, b"<Order><ORDER_NO>4711</ORDER_NO></Order>")
        response = self.send(request)
        self.assertTrue(response.startswith(b"HTTP/1.1 200 OK\r\n"), response[:200])
        self.assertEqual([expected_trace_entry(request, response)], self.new_entries())

    def test_missing_page_gives_an_error_entry_with_the_posted_body(self):
        request = post("/missing.xml", b"<Lost/>")
        response = self.send(request)
        self.assertTrue(response.startswith(b"HTTP/1.1 404 Not Found\r\n"), response[:200])
        self.assertEqual([expected_error_entry(request, response, "404 Not Found")],
                         self.new_entries())

    def test_authorization_values_are_redacted(self):
        self.send(post(CGI + "?size=2", b"<A/>",
                       b"Authorization: Basic dXNlcjpzZWNyZXQ=\r\nCookie: session=42\r\n"))
        (entry,) = self.new_entries()
        self.assertIn("\nAuthorization: Basic [redacted]\nCookie: session=42\n\n<A/>\n\n"
                      + RESPONSE_SEPARATOR, entry)


if __name__ == "__main__":
    unittest.main()

"""A long run of each CGI program as a FastCGI server: one process serves a mixed cycle of requests
over and over (commands that write and delete files, GET, bodies that cannot be read or parsed,
requests of another settings folder and with no settings at all), and every reply is the one the
program gives as a CGI program for the same request in the same state, byte for byte. The files
the run leaves equal those of the CGI runs; the process's open descriptors stay the same, its
memory stays within a stated bound and no child it started is left a zombie.

ZUVA_FASTCGI_SOAK_REQUESTS sets the number of requests per program (10000 by default)."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from fastcgi_client import FastCgiProcess, wait_until

SOURCE_DIR = os.environ.get("ZUVA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_DIR = os.environ.get("ZUVA_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "deploy"))
import make_demo  # noqa: E402

REQUESTS = int(os.environ.get("ZUVA_FASTCGI_SOAK_REQUESTS", "10000"))
SANITIZED = os.environ.get("ZUVA_SANITIZE", "") not in ("", "0", "OFF")
# Growth of the resident memory allowed between the end of the first cycles (the process has
# loaded what it uses and its heap has settled) and the end of the run.
RSS_GROWTH_KIB = 2048
# Requests served before the memory is first measured.
WARM_UP = min(200, REQUESTS // 2)


def example(name):
    with open(os.path.join(SOURCE_DIR, "examples", name), "rb") as f:
        return f.read()


def xml_request(name, dtd, id_, params=(), data=""):
    param_text = "".join('<PARAM NAME="%s" VALUE="%s"/>' % item for item in params)
    return ('<?xml version="1.0" encoding="ISO-8859-1"?>\n<MESSAGE DTD="XMLMSG" VERSION="1.4.0.0"><COMMAND>'
            '<REQUEST NAME="%s" DTD="%s" VERSION="1.0" ID="%s">%s%s</REQUEST></COMMAND></MESSAGE>'
            % (name, dtd, id_, param_text, data)).encode("latin-1")


class Case:
    """One request of the cycle: its body, how its CGI variables differ from a POST of text/xml in
    the demo installation, and which settings it runs with ("demo", "other" or "none")."""

    def __init__(self, name, body, settings="demo", **variables):
        self.name, self.body, self.settings, self.variables = name, body, settings, variables

    def params(self, installations):
        params = dict(installations[self.settings]) if self.settings != "none" else {}
        params.update(REQUEST_METHOD="POST", CONTENT_TYPE="text/xml", CONTENT_LENGTH=str(len(self.body)),
                      SERVER_SOFTWARE="Apache", GATEWAY_INTERFACE="CGI/1.1", SCRIPT_NAME="/cgi-bin/x")
        params.update(self.variables)
        return {name: value for name, value in params.items() if value is not None}


COMMON_CASES = [
    Case("GET", b"", REQUEST_METHOD="GET", CONTENT_LENGTH=None),
    Case("not XML", b"this is no message"),
    Case("no body", b"", CONTENT_LENGTH="0"),
    Case("short body", b"<MESSAGE/>", CONTENT_LENGTH="400"),
    Case("body beyond its length", b"<MESSAGE><COMMAND/></MESSAGE>" + b"x" * 5000, CONTENT_LENGTH="29"),
]

VESK_CASES = [
    Case("AliveTest", example("vesk-alivetest.xml")),
    Case("NewOrder", example("vesk-neworder.xml")),
    Case("GetStatus", example("vesk-getstatus.xml")),
    Case("DeleteOrder", example("vesk-deleteorder.xml")),
    Case("GetStatus of a deleted order", example("vesk-getstatus.xml")),
    Case("NewOrder, other settings with debug log", example("vesk-neworder.xml"), settings="other"),
    Case("DeleteOrder, other settings", example("vesk-deleteorder.xml"), settings="other"),
    Case("GetStatus without a registry", example("vesk-getstatus.xml"), settings="none"),
] + COMMON_CASES


def dravo_order(command, id_):
    return xml_request(command, "PartsCatalog", id_, [("ORDER_NO", "9"), ("DEALER_ID", "D")],
                       '<DATA><ORDER_LINE PART="1K0 615 301">Bremsscheibe</ORDER_LINE></DATA>')


DRAVO_CASES = [
    Case("AliveTest", xml_request("AliveTest", "PartsCatalog", "A")),
    # The station list changes and changes back before the order comes: Nudra reads the list after
    # the request that started it has been answered.
    Case("SetMessage add", xml_request("SetMessage", "PartsCatalog", "M1", [("CLIENT", "WS09"), ("MESSAGE", "1")])),
    Case("SetMessage remove", xml_request("SetMessage", "PartsCatalog", "M0", [("CLIENT", "WS09"), ("MESSAGE", "0")])),
    Case("Scrutinize", dravo_order("Scrutinize", "S")),
    Case("ListOrder", dravo_order("ListOrder", "L")),
    Case("GetOrder", dravo_order("GetOrder", "G")),
    Case("CloseOrder", dravo_order("CloseOrder", "C")),
    Case("GetResult", dravo_order("GetResult", "R")),
    Case("DeleteOrder", dravo_order("DeleteOrder", "D")),
    Case("GetEntry", example("dravo-getentry.xml")),
    Case("Scrutinize, other settings with debug log", dravo_order("Scrutinize", "S2"), settings="other"),
    Case("DeleteOrder, other settings", dravo_order("DeleteOrder", "D2"), settings="other"),
    Case("AliveTest without a registry", xml_request("AliveTest", "PartsCatalog", "A0"), settings="none"),
] + COMMON_CASES

BRISKO_CASES = [
    Case("AliveTest", example("brisko-alivetest.xml")),
    Case("SubscriptionData", example("brisko-subscriptiondata.xml")),
    Case("ListOrder", example("brisko-listorder.xml")),
    Case("BussinessOrders", example("brisko-bussinessorders.xml")),
    Case("RekoRunning", example("brisko-rekorunning.xml")),
    Case("UpdateOrder", example("brisko-updateorder.xml")),
    Case("ListOrder, other settings with debug log", example("brisko-listorder.xml"), settings="other"),
    Case("AliveTest without settings", example("brisko-alivetest.xml"), settings="none"),
] + COMMON_CASES


def halmo_form(body):
    import urllib.parse
    return b"data=" + urllib.parse.quote_from_bytes(body, safe="").encode()


def halmo_case(name, body, settings="demo", **variables):
    variables.setdefault("CONTENT_TYPE", "application/x-www-form-urlencoded")
    return Case(name, body, settings, **variables)


HALMO_CASES = [
    halmo_case("init", b"", QUERY_STRING="requesttyp=init", REQUEST_METHOD="GET", CONTENT_LENGTH=None),
    halmo_case("AliveTest", halmo_form(xml_request("AliveTest", "Zuva", "H1"))),
    halmo_case("ListOrder", halmo_form(example("halmo-listorder.xml"))),
    halmo_case("BussinessOrders", halmo_form(xml_request("BussinessOrders", "WorkshopOrder", "H2", [
        ("REGION", "01"), ("DEALER", "12345"), ("CUSTOMER", "10001")]))),
    halmo_case("GetEntry, backbone unreachable", halmo_form(example("halmo-getentry.xml"))),
    halmo_case("missing dealer", halmo_form(xml_request("GetOrder", "WorkshopOrder", "H3", [("REGION", "01")]))),
    halmo_case("unknown kind", halmo_form(xml_request("Nothing", "Zuva", "H4"))),
    halmo_case("AliveTest, other settings with debug log", halmo_form(xml_request("AliveTest", "Zuva", "H5")),
               settings="other"),
    halmo_case("AliveTest without settings", halmo_form(xml_request("AliveTest", "Zuva", "H6")), settings="none"),
    halmo_case("not a form", b"data=%zz%3C"),
    halmo_case("no body", b"", CONTENT_LENGTH="0"),
]


def lay_out_installations(root):
    """The demo installation, and a second one in another folder with debug logs on. Returns the
    environment of each by name."""
    installations = {}
    for name, debug in (("demo", False), ("other", True)):
        installations[name] = make_demo.lay_out(os.path.join(root, name), debug=debug,
                                                backbone_url="http://127.0.0.1:9")
    return installations


# Delivered orders get names and dates from the clock and a random number: such a file is compared
# by what it holds besides them.
STAMPED_NAME = re.compile(r"(^|/)\d{6}-\d{6}-\d{6}-")
STAMPED_DATE = re.compile(rb"<Date>\d+</Date>")
STAMP_IN_TEXT = re.compile(rb"\d{6}-\d{6}-\d{6}-")
LOG_TIME = re.compile(rb"Log started at : [^\r\n]*")


def is_growing(path):
    """Files every cycle appends to: debug logs, the stations' mailboxes and the stand-in import
    library's record of what it imported."""
    return path.endswith((".dbg", "Debug.log", "qx58Orders.log")) or "/mailbox/" in path


# The station that SetMessage adds and removes again in every cycle: a Nudra still running from the
# cycle before may read the list while the station is on it, and then delivers to it; whether it
# does depends on how fast the requests follow each other, not on the program.
TRANSIENT_MAILBOX = os.path.join("mailbox", "WS09")


def files_below(root):
    """Every file below root: path relative to root -> bytes, with the clock's traces taken out."""
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if path.endswith(TRANSIENT_MAILBOX):
                continue
            with open(path, "rb") as f:
                content = LOG_TIME.sub(b"Log started at : <time>", f.read())
                content = STAMP_IN_TEXT.sub(b"<stamp>-", content)
            relative = os.path.relpath(path, root)
            if STAMPED_NAME.search(relative):
                relative = STAMPED_NAME.sub(r"\1<stamp>-", relative)
                content = STAMPED_DATE.sub(b"<Date><time></Date>", content)
            files.setdefault(relative, set()).add(content)
    return files


def expected_files(after_first, after_second, cycles):
    """The files after the given number of cycles, from those after the first and the second: a
    growing file gains what it gained in the second cycle once more in each later one."""
    expected = {}
    for path, contents in after_second.items():
        if is_growing(path):
            (second,) = contents
            (first,) = after_first.get(path, {b""})
            expected[path] = {first + second[len(first):] * (cycles - 1)}
        else:
            expected[path] = contents
    return expected


def run_cgi(program, case, installations):
    done = subprocess.run([program], input=case.body, env=case.params(installations), capture_output=True,
                          timeout=60)
    return done.stdout


def process_environment():
    """What the process manager starts a program with: nothing but the sanitizers' options."""
    return {name: value for name, value in os.environ.items() if name.endswith("SAN_OPTIONS")}


class Soak:
    """One program's run: the CGI replies of two cycles on a fresh installation, then the same
    installation afresh under one FastCGI process for the whole run."""

    def __init__(self, test, name, cases):
        self.test, self.name, self.cases = test, name, cases
        self.program = os.path.join(BUILD_DIR, "bin", name)
        self.root = tempfile.mkdtemp(prefix="fastcgi-soak-%s-" % name)
        test.addCleanup(shutil.rmtree, self.root, True)

    def cgi_cycles(self):
        """Replies of the first cycle and of every later one (the state has settled after one), and
        the files after each of the two."""
        installations = lay_out_installations(self.root)
        first = [run_cgi(self.program, case, installations) for case in self.cases]
        self.wait_for_children()
        after_first = files_below(self.root)
        later = [run_cgi(self.program, case, installations) for case in self.cases]
        self.wait_for_children()
        return first, later, after_first, files_below(self.root)

    def wait_for_children(self):
        # Nudra runs on after the request that started it; its mailbox lines come a little later.
        wait_until(lambda: subprocess.run(["pgrep", "-f", os.path.join(BUILD_DIR, "bin", "Nudra")],
                                          capture_output=True).returncode != 0, timeout=20)

    def run(self):
        first, later, after_first, after_second = self.cgi_cycles()
        shutil.rmtree(self.root)
        os.mkdir(self.root)
        installations = lay_out_installations(self.root)

        process = FastCgiProcess(self.program, env=process_environment())
        self.test.addCleanup(process.kill)
        served = 0
        cycle = 0
        while served < REQUESTS or served % len(self.cases) != 0:
            expected = first if cycle == 0 else later
            for case, reply in zip(self.cases, expected):
                got = process.request(case.params(installations), case.body)
                if got.stdout != reply:
                    self.test.fail("%s, request %d (%s): the reply differs from the CGI program's\n%r\n%r"
                                   % (self.name, served, case.name, got.stdout[:3000], reply[:3000]))
                served += 1
                if served == WARM_UP:
                    start_files, start_rss = idle_state(process)
            cycle += 1

        self.wait_for_children()
        end_files, end_rss = idle_state(process)
        zombies = process.zombie_children()
        self.test.assertEqual(process.stop(), 0, "%s did not end cleanly on SIGTERM" % self.name)

        self.test.assertEqual(start_files, end_files, "%s: open descriptors changed" % self.name)
        if not SANITIZED:
            self.test.assertLessEqual(end_rss - start_rss, RSS_GROWTH_KIB,
                                      "%s: resident memory grew from %d KiB to %d KiB over %d requests"
                                      % (self.name, start_rss, end_rss, served))
        self.test.assertEqual(zombies, [], "%s: zombie children" % self.name)
        files = files_below(self.root)
        expected = expected_files(after_first, after_second, cycle)
        self.test.assertEqual(sorted(files), sorted(expected), "%s: other files than the CGI runs'" % self.name)
        for path in files:
            self.test.assertEqual(files[path], expected[path], "%s: %s differs from the CGI runs'" % (self.name, path))
        print("%s: %d requests, open descriptors %d, resident memory %d KiB after %d requests, %d KiB at the end"
              % (self.name, served, len(end_files), start_rss, WARM_UP, end_rss), file=sys.stderr)


def idle_state(process):
    """Open descriptors and resident memory of the process once it waits for the next request
    (the connection of the request before closes just after its reply)."""
    time.sleep(0.2)
    return process.open_files(), process.resident_kib()


class FastCgiSoakTest(unittest.TestCase):
    def test_vesk(self):
        Soak(self, "Vesk", VESK_CASES).run()

    def test_dravo(self):
        Soak(self, "Dravo", DRAVO_CASES).run()

    def test_brisko(self):
        Soak(self, "Brisko", BRISKO_CASES).run()

    def test_halmo(self):
        Soak(self, "Halmo", HALMO_CASES).run()


if __name__ == "__main__":
    unittest.main()

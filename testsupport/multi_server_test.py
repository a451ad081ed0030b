"""Two web servers over one state folder: two Apache httpd instances (event MPM with mod_cgid, as
Debian runs them; separate server roots and ports) serve Vesk, Brisko and Dravo from the same demo
installation, with HAProxy in front taking them in turn. NewOrders, one dealer's SubscriptionData
changes and SetMessage requests run in parallel; halfway through, one web server crashes with every
program it was running. Afterwards every change that a reply acknowledged is in the files, and
every file is whole: the order files, the order list and the station list each hold a state that a
sequence of whole changes gives, never a mix. The same again over a file system without unnamed
files, as NFS is, where the programs stage new files under names of their own."""

import http.client
import os
import random
import re
import sys
import tempfile
import threading
import unittest
import xml.etree.ElementTree as ElementTree
from concurrent.futures import ThreadPoolExecutor

from brisko_lists_harness import BackboneProcess, order, subscription_data
from zuva_programs import BUILD_DIR, SOURCE_DIR
from zuva_haproxy import HAProxy
from zuva_httpd import Httpd

sys.path.insert(0, os.path.join(SOURCE_DIR, "deploy"))
import make_demo  # noqa: E402

CONCURRENCY = 16
# The status of a reply that broke off after its header: the crash killed the program that wrote it.
CUT_OFF = -1
# The crash comes when this many requests have their answer.
CRASH_AFTER = 200
DECLARATION = '<?xml version="1.0" encoding="utf-8"?>'

# Vesk: 200 orders over 20 order numbers, so that requests race for each number's next reference.
VESK_ORDERS = 200
ORDER_NUMBERS = 20
# Brisko, one dealer's workshop-order section: orders that stay untouched, orders that are closed
# (the list shrinks) and new orders (it grows), every fourth with a customer looked up at the backbone.
LIST_SECTION = "INFO_0112345_WSO"
KEPT_ORDERS = ["K%02d" % i for i in range(10)]
CLOSED_ORDERS = ["C%02d" % i for i in range(60)]
NEW_ORDERS = ["N%03d" % i for i in range(140)]
# Dravo: a station that stays, stations that leave (the rest is renumbered) and stations that join.
KEPT_STATION = "DEMO01"
LEAVING_STATIONS = ["R%02d" % i for i in range(30)]
JOINING_STATIONS = ["A%02d" % i for i in range(70)]


def result_reply(message_version, response_attributes, data=None):
    """A service's result reply as the toolkit writes it; response_attributes is the RESPONSE
    element's attribute text, its leading blanks included."""
    content = "" if data is None else "\n\t\t\t\t<DATA>%s\n\t\t\t\t</DATA>\n\t\t\t" % data
    return (DECLARATION + '\n\t<MESSAGE DTD="XMLMSG" VERSION="%s">\n\t\t<RESULT>\n\t\t\t<RESPONSE%s>%s</RESPONSE>'
            '\n\t\t</RESULT>\n\t</MESSAGE>' % (message_version, response_attributes, content)).encode("latin-1")


# ----- the requests and what each one's success means --------------------------------------------
class NewOrder:
    """Vesk's NewOrder with one order line; its success reply names the order file."""

    path = "/cgi-bin/Vesk"
    REFERENCE = re.compile(rb"<ORDER_REF>([^<]*)</ORDER_REF>")

    def __init__(self, index):
        self.index = index
        self.order_no = "M%02d" % (index % ORDER_NUMBERS)
        self.reference = None  # from the success reply
        self.body = ('<?xml version="1.0" encoding="ISO-8859-1"?>\n<MESSAGE DTD="XMLMSG" VERSION="1.4.0.0"><COMMAND>'
                     '<REQUEST NAME="NewOrder" DTD="PartsPurchase" VERSION="1.4.0.0" ID="V%d">'
                     '<PARAM NAME="BRAND_ID" VALUE="V"/><DATA><ORDER_REF>%s</ORDER_REF><SPAREPART>'
                     '<SPAREPART_NO>P%03d</SPAREPART_NO><INVOICE_TEXT>Part %d</INVOICE_TEXT><STOCKS>1</STOCKS>'
                     '<PRICE AMOUNT="TOTAL">%d.5</PRICE></SPAREPART></DATA></REQUEST></COMMAND></MESSAGE>'
                     % (index, self.order_no, index, index, index)).encode()

    def succeeded(self, reply):
        found = self.REFERENCE.search(reply)
        if not found:
            return False
        reference = found.group(1).decode()
        expected = result_reply("1.4.0.0", '  NAME="NewOrder" DTD="PartsPurchase" VERSION="1.4.0.0" ID="V%d"'
                                % self.index, "\n\t\t\t\t\t<ORDER_REF>%s</ORDER_REF>" % reference)
        if reply != expected:
            return False
        self.reference = reference
        return True

    def file_bytes(self, reference):
        """The order file this request writes under reference."""
        header = reference.ljust(22) + "DMS" + " " * 75
        line = "e\tV\t \tP%03d\tPart %d\t\t\t  1\t \t%11s\t  \t\t\t%s\t \t \t \t  \t" % (
            self.index, self.index, "%d,5" % self.index, self.order_no)
        return (header + "\r\n" + line + "\r\n").encode()


def list_line(order_no, with_customer):
    """The order list's value for a workshop order of type R without a vehicle."""
    customer = "10001\tM\xfcller Anna \t" if with_customer else "\t\t"
    return "%s\tR\t2026-12-01\tWORKSHOPORDER\t%s%s" % (order_no, customer, "\t" * 12)


class SubscriptionChange:
    """Brisko's SubscriptionData: a new order (with its list line) or a closed one."""

    path = "/cgi-bin/Brisko"

    def __init__(self, index, order_no, subject):
        self.order_no = order_no
        self.subject = subject
        self.id = "S%d" % index
        if subject == "New":
            with_customer = index % 4 == 0
            self.line = list_line(order_no, with_customer)
            orders = [order(order_no, "R", "2026-12-01", customer="10001" if with_customer else None)]
        else:
            self.line = None
            orders = [order(order_no)]
        self.body = subscription_data(subject, orders, id_=self.id).encode("latin-1")

    def succeeded(self, reply):
        return reply == result_reply("1.2.0.0", ' NAME="SubscriptionData" DTD="OrderServiceParts" VERSION="1.0.0.1"'
                                     ' ID="%s"' % self.id)


class SetMessage:
    """Dravo's SetMessage: a station joins (switch 1) or leaves (switch 0) the station list."""

    path = "/cgi-bin/Dravo"

    def __init__(self, index, station, joins):
        self.station = station
        self.joins = joins
        self.id = "M%d" % index
        self.body = (DECLARATION + '<MESSAGE><COMMAND><REQUEST NAME="SetMessage" VERSION="1.0" ID="%s">'
                     '<PARAM NAME="CLIENT" VALUE="%s"/><PARAM NAME="MESSAGE" VALUE="%d"/></REQUEST></COMMAND>'
                     '</MESSAGE>' % (self.id, station, 1 if joins else 0)).encode()

    def succeeded(self, reply):
        return reply == result_reply("1.0.0.0", ' NAME="SetMessage" DTD="PartsCatalog" VERSION="1.0" ID="%s"' % self.id)


def workload():
    """Every request of the run, the three services interleaved in a fixed random order."""
    requests = [NewOrder(i) for i in range(VESK_ORDERS)]
    requests += [SubscriptionChange(i, no, "New") for i, no in enumerate(NEW_ORDERS)]
    requests += [SubscriptionChange(len(NEW_ORDERS) + i, no, "Close") for i, no in enumerate(CLOSED_ORDERS)]
    requests += [SetMessage(i, station, False) for i, station in enumerate(LEAVING_STATIONS)]
    requests += [SetMessage(len(LEAVING_STATIONS) + i, station, True) for i, station in enumerate(JOINING_STATIONS)]
    random.Random(23).shuffle(requests)
    return requests


# ----- reading the files strictly ----------------------------------------------------------------
def read_ini(path):
    """The sections of an INI file as [(name, [(key, value)])] in file order; an AssertionError
    when any line is not a whole "[section]" or "key=value" line ending with CR LF."""
    with open(path, "rb") as f:
        data = f.read()
    if b"\0" in data:
        raise AssertionError("%s holds NUL bytes" % path)
    if data and not data.endswith(b"\r\n"):
        raise AssertionError("%s does not end with CR LF: %r" % (path, data[-40:]))
    sections = []
    for line in data.decode("latin-1").split("\r\n")[:-1]:
        if "\r" in line or "\n" in line:
            raise AssertionError("%s: a line with a bare line end: %r" % (path, line))
        if line.startswith("[") and line.endswith("]"):
            sections.append((line[1:-1], []))
        elif "=" in line and line.split("=", 1)[0].strip() and sections:
            sections[-1][1].append(tuple(line.split("=", 1)))
        else:
            raise AssertionError("%s: not an INI line: %r" % (path, line))
    return sections


def section_values(path, name):
    """{key: value} of one section; an AssertionError when a key occurs twice."""
    values = {}
    for section, pairs in read_ini(path):
        if section != name:
            continue
        for key, value in pairs:
            if key in values:
                raise AssertionError("%s: key %s twice in [%s]" % (path, key, name))
            values[key] = value
    return values


def check_whole(path):
    """Every file of the state folder reads as what it is."""
    with open(path, "rb") as f:
        data = f.read()
    if b"\0" in data:
        raise AssertionError("%s holds NUL bytes" % path)
    if path.endswith(".ini"):
        read_ini(path)
    elif path.endswith((".xml", ".xsl")):
        try:
            ElementTree.fromstring(data)
        except ElementTree.ParseError as error:
            raise AssertionError("%s does not load as XML: %s" % (path, error))


def is_staging_name(name):
    """A name under which a program stages a new file where the file system has no unnamed
    files: the target's name and a suffix of its own ending in ".new"."""
    return name.endswith(".new")


class TwoWebServersOneStateFolder(unittest.TestCase):
    # Whether a program killed while it staged a file may leave the staging file behind.
    staging_leftovers_possible = False

    def setUp(self):
        work = tempfile.TemporaryDirectory(prefix="multi-server-")
        self.addCleanup(work.cleanup)
        self.work = work.name
        self.demo = make_demo.Demo(os.path.join(work.name, "demo"))
        os.makedirs(self.demo.backbone_data)
        hub = BackboneProcess(self.demo.backbone_data).start()
        self.addCleanup(hub.stop)
        self.env = make_demo.lay_out(self.demo.root, debug=False, backbone_url="http://127.0.0.1:%d" % hub.port)
        self.lay_out_order_list()
        self.lay_out_station_list()

    def order_list_path(self):
        return os.path.join(self.demo.trosk_settings, "ZuvaOrderList.ini")

    def station_list_path(self):
        return os.path.join(self.demo.settings, "DravoInfo.ini")

    def lay_out_order_list(self):
        lines = ["[%s]" % LIST_SECTION] + ["%s=%s" % (no, list_line(no, False)) for no in KEPT_ORDERS + CLOSED_ORDERS]
        with open(self.order_list_path(), "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode("latin-1"))

    def lay_out_station_list(self):
        stations = [KEPT_STATION] + LEAVING_STATIONS
        with open(self.station_list_path(), "wb") as f:
            f.write(make_demo.ini_text([
                ("Settings", [("Debug", "0")]),
                ("PFADE", [("SAVEPATH", self.demo.path("catalogue_orders"))]),
                ("MESSAGE_TO_STATIONS", [("STATION_%d" % (n + 1), name) for n, name in enumerate(stations)]),
            ]).encode("latin-1"))

    # ----- the run ------------------------------------------------------------------------------
    def test_acknowledged_changes_survive_a_crashed_web_server(self):
        requests = workload()
        with Httpd(env=self.env, mpm="event") as web1, Httpd(env=self.env, mpm="event") as web2, \
                HAProxy([("web1", web1.port), ("web2", web2.port)]) as proxy:
            replies = self.post_all(proxy, requests, crash=("web2", web2))
            self.assertGreater(self.served(web1), 0)
            self.assertEqual(proxy.server_states(), {"web1": "UP", "web2": "DOWN"})

        unexpected = [(r.body, reply) for r, reply in zip(requests, replies)
                      if reply[0] == 200 and not r.succeeded(reply[1])]
        self.assertEqual(unexpected, [])
        # A peer that reads a whole success message takes the change as done, even when the
        # program was killed before it ended and the reply's HTTP framing broke off.
        acknowledged = [r for r, (status, body) in zip(requests, replies)
                        if status == 200 or (status == CUT_OFF and r.succeeded(body))]

        self.check_order_files([r for r in requests if isinstance(r, NewOrder)])
        self.check_order_list([r for r in acknowledged if isinstance(r, SubscriptionChange)])
        self.check_station_list([r for r in acknowledged if isinstance(r, SetMessage)])
        for folder, _, names in os.walk(self.demo.root):
            for name in names:
                if not self.leftover(name):
                    check_whole(os.path.join(folder, name))

    def leftover(self, name):
        return self.staging_leftovers_possible and is_staging_name(name)

    def post_all(self, proxy, requests, crash):
        """Posts every request through the proxy, CONCURRENCY at a time, and crashes the server
        crash (its name at the proxy, its Httpd) after CRASH_AFTER answers. Returns (status,
        body) per request: status 0 when the connection failed, CUT_OFF with what came when the
        reply broke off. Once the proxy has taken the crashed server out, every request is
        answered."""
        answered = threading.Semaphore(0)
        crash_seen = threading.Event()

        def post(request):
            after_crash = crash_seen.is_set()
            try:
                status, _, body = proxy.post(request.path, request.body)
            except http.client.IncompleteRead as cut:
                status, body = CUT_OFF, cut.partial
            except (OSError, http.client.HTTPException):
                status, body = 0, b""
            answered.release()
            return status, body, after_crash

        with ThreadPoolExecutor(max_workers=CONCURRENCY) as pool:
            futures = [pool.submit(post, request) for request in requests]
            for _ in range(CRASH_AFTER):
                answered.acquire()
            name, server = crash
            self.assertGreater(self.served(server), 0, "the round robin never reached %s" % name)
            server.crash()
            proxy.wait_for_state(name, "DOWN")
            crash_seen.set()
            results = [future.result() for future in futures]
        self.assertEqual([status for status, _, after_crash in results if after_crash and status != 200], [])
        return [(status, body) for status, body, _ in results]

    @staticmethod
    def served(server):
        with open(server.path("logs/access.log"), "rb") as f:
            return len(f.read().splitlines())

    # ----- what the files hold ------------------------------------------------------------------
    def check_order_files(self, new_orders):
        """Each order file is the whole file of one NewOrder, under a reference of its order number;
        each acknowledged reference holds its own request's file; nothing else lies in the folder
        that the ordering system reads (but a staging file the crash cut short, where there are
        no unnamed files)."""
        folder = self.demo.order_folder("VW")
        files = {}
        for name in sorted(os.listdir(folder)):
            if self.leftover(name):
                continue
            self.assertRegex(name, r"^M\d\d_\d{3}\.vz$")
            with open(os.path.join(folder, name), "rb") as f:
                files[name[:-3]] = f.read()
        writers = {}
        for reference, content in files.items():
            candidates = [r for r in new_orders if r.order_no == reference[:3] and r.file_bytes(reference) == content]
            self.assertEqual(len(candidates), 1, "%s.vz is no whole order file: %r" % (reference, content))
            self.assertNotIn(candidates[0].index, writers, "one request wrote two files")
            writers[candidates[0].index] = reference
        for request in new_orders:
            if request.reference is not None:
                self.assertEqual(writers.get(request.index), request.reference,
                                 "the order file %s.vz is not NewOrder %d's" % (request.reference, request.index))

    def check_order_list(self, acknowledged):
        """The dealer's section holds the untouched orders, every acknowledged new order with its
        line, none of the acknowledged closed ones, and nothing that no request wrote."""
        values = section_values(self.order_list_path(), LIST_SECTION)
        self.assertEqual([name for name, _ in read_ini(self.order_list_path())], [LIST_SECTION])
        possible = {no: list_line(no, False) for no in KEPT_ORDERS + CLOSED_ORDERS}
        possible.update({no: list_line(no, int(no[1:]) % 4 == 0) for no in NEW_ORDERS})
        for key, value in values.items():
            self.assertEqual(value, possible.get(key), "order list line %s" % key)
        self.assertEqual([no for no in KEPT_ORDERS if no not in values], [])
        for change in acknowledged:
            if change.subject == "New":
                self.assertEqual(values.get(change.order_no), change.line, "acknowledged new order lost")
            else:
                self.assertFalse(change.order_no in values, "acknowledged close of %s lost" % change.order_no)

    def check_station_list(self, acknowledged):
        """STATION_1 .. STATION_n without gaps or repeats, the kept station, every acknowledged
        arrival and none of the acknowledged departures; the other settings unchanged."""
        path = self.station_list_path()
        self.assertEqual(section_values(path, "PFADE"), {"SAVEPATH": self.demo.path("catalogue_orders")})
        self.assertEqual(section_values(path, "Settings"), {"Debug": "0"})
        entries = section_values(path, "MESSAGE_TO_STATIONS")
        self.assertEqual(sorted(entries), sorted("STATION_%d" % (n + 1) for n in range(len(entries))))
        stations = list(entries.values())
        self.assertEqual(len(set(stations)), len(stations), "a station twice: %s" % stations)
        self.assertLessEqual(set(stations), {KEPT_STATION, *LEAVING_STATIONS, *JOINING_STATIONS})
        self.assertIn(KEPT_STATION, stations)
        for change in acknowledged:
            self.assertEqual(change.station in stations, change.joins, "acknowledged SetMessage of %s lost"
                             % change.station)


class TwoWebServersWithoutUnnamedFiles(TwoWebServersOneStateFolder):
    """The programs run with open(O_TMPFILE) refused, as on NFS, so each new file is staged under
    a name of its own before it gets its real one; the crash may leave such a file behind."""

    staging_leftovers_possible = True

    def setUp(self):
        super().setUp()
        # The platform tests' shim that refuses unnamed files.
        shim = os.path.join(BUILD_DIR, "tests", "libplatform_no_unnamed_files.so")
        self.assertTrue(os.path.exists(shim), "%s is missing: build the target platform_no_unnamed_files" % shim)
        self.env["LD_PRELOAD"] = shim
        # A sanitizer runtime wants to come first; the shim only passes open calls on.
        if "ASAN_OPTIONS" in os.environ:
            self.env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":verify_asan_link_order=0"

if __name__ == "__main__":
    unittest.main()

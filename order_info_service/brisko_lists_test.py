"""Brisko's order lists, lookups, subscriptions and reconstructions: the built program run as the web
server runs it, against the stand-in backbone (tools/backbone). Replies, list files, status files and
the requests Brisko posts are compared whole."""

import json
import os
import tempfile
import time
import unittest

from brisko_lists_harness import (DECLARATION, HEADER, VEHICLE, VEHICLE_COLUMNS, Backbone, Installation,
                                  exception_reply, list_answer, order, partner_answer, request,
                                  subscription_data, vehicle_answer)
from tls_certificates import make_certificates
from zuva_programs import on_windows

# A service's answer to a subscription, and Brisko's reply relaying it.
SUBSCRIPTION_ANSWER = (DECLARATION + '<MESSAGE DTD="XMLMSG"><RESULT><RESPONSE NAME="Subscription" ID="U1"/></RESULT>'
                       '</MESSAGE>')
SUBSCRIPTION_RELAYED = HEADER + (DECLARATION + '\n\t<MESSAGE DTD="XMLMSG">\n\t\t<RESULT>\n\t\t\t<RESPONSE '
                                 'NAME="Subscription" ID="U1"></RESPONSE>\n\t\t</RESULT>\n\t</MESSAGE>').encode()
PARTNER = partner_answer("M&#252;ller", "J&#246;rg")
NO_LOOKUP = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"  # fields 4..17 of an order without references (15 tabs with field 3's)


def get_entry(dtd, version, param, value, brand=None):
    brand_param = '\n\t\t\t\t<PARAM NAME="BRAND_ID" VALUE="%s"></PARAM>' % brand if brand else ""
    return (DECLARATION + '\n\t<MESSAGE DTD="XMLMSG" VERSION="1.2.0.0">\n\t\t<COMMAND>\n\t\t\t<REQUEST NAME="GetEntry" '
            'DTD="%s" VERSION="%s" ID="OSP">\n\t\t\t\t<PARAM NAME="COUNTRY_CODE" VALUE="DEU"></PARAM>\n\t\t\t\t'
            '<PARAM NAME="REGION" VALUE="01"></PARAM>\n\t\t\t\t<PARAM NAME="DEALER" VALUE="12345"></PARAM>%s\n\t\t\t\t'
            '<PARAM NAME="%s" VALUE="%s"></PARAM>\n\t\t\t</REQUEST>\n\t\t</COMMAND>\n\t</MESSAGE>'
            % (dtd, version, brand_param, param, value))


def partner_request(account, brand=None):
    return get_entry("BusinessPartnerData", "1.2.1.0", "ACCOUNT_NO", account, brand)


def vehicle_request(vin, brand=None):
    return get_entry("CustomerVehicleData", "1.1.1.0", "VIN", vin, brand)


def subscription_reply(id_, code=None):
    exception = ""
    if code:
        exception = ('\n\t\t<EXCEPTION>\n\t\t\t<ERROR IDREFS="%s">\n\t\t\t\t<CODE IDREFS="%s"></CODE>\n\t\t\t\t'
                     '<TEXT>Error receiving order</TEXT>\n\t\t\t</ERROR>\n\t\t</EXCEPTION>' % (id_, code))
    return HEADER + (DECLARATION + '\n\t<MESSAGE DTD="XMLMSG" VERSION="1.2.0.0">\n\t\t<RESULT>\n\t\t\t<RESPONSE '
                     'NAME="SubscriptionData" DTD="OrderServiceParts" VERSION="1.0.0.1" ID="%s"></RESPONSE>\n\t\t'
                     '</RESULT>%s\n\t</MESSAGE>' % (id_, exception)).encode("latin-1")


def status_message(id_, code, text):
    return exception_reply(id_, code, text)[len(HEADER):]


def list_order(region="01", dealer="12345", id_="L1"):
    return request("ListOrder", [("COUNTRY_CODE", "DEU"), ("REGION", region), ("DEALER", dealer)], id_=id_)


def bussiness_orders(customer, id_="B1"):
    return request("BussinessOrders", [("REGION", "01"), ("DEALER", "12345"), ("CUSTOMER", customer)], id_=id_)


def reconstruction(brands=None, service="WorkshopOrder", url="", id_="K1"):
    inner = "\n\t\t\t\t<SUBJECT>Rekonstruktion</SUBJECT>\n\t\t\t\t<SENDURL>%s</SENDURL>\n\t\t\t\t<SERVICE>%s</SERVICE>" % (
        url, service)
    if brands is not None:
        inner += "\n\t\t\t\t<BRANDIDS>%s</BRANDIDS>" % brands
    return request("ListOrder", [("REGION", "01"), ("DEALER", "12345")], inner, id_=id_)


def reko_running(id_="Q1"):
    return request("RekoRunning", [], id_=id_)


def subscription(service, option, url, id_="U1"):
    inner = "\n\t\t\t\t<SENDURL>%s</SENDURL>\n\t\t\t\t<SERVICE>%s</SERVICE>" % (url, service)
    return request("Subscription", [("OPTION", option), ("REGION", "01"), ("DEALER", "12345")], inner, id_=id_)


class BriskoListsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.backbone = Backbone()

    @classmethod
    def tearDownClass(cls):
        cls.backbone.stop()

    def setUp(self):
        for service in ("BusinessPartnerData", "CustomerVehicleData", "WorkshopOrder", "SparepartOrder"):
            self.backbone.unscript(service)
        self.backbone.script("BusinessPartnerData", "GetEntry", PARTNER)
        self.backbone.script("CustomerVehicleData", "GetEntry", vehicle_answer())

    def installation(self, **settings):
        inst = Installation(**settings)
        self.addCleanup(inst.cleanup)
        inst.write("Brisko.ini", inst.read("Brisko.ini") + b"TroskNet=" + self.backbone.base.encode() + b"\r\n")
        return inst

    def posted(self, since, service):
        return [r["body"] for r in self.backbone.requests(service)[since:]]

    def count(self, service):
        return len(self.backbone.requests(service))

    # -- SubscriptionData, ListOrder, BussinessOrders ------------------------------------------

    def test_subscription_data_keeps_the_list_for_both_mandant_settings(self):
        line_a1 = ("A1=A1\tWS\t2024-01-02\tWORKSHOPORDER\t4711\tM\xfcller J\xf6rg \tWVW1\t" + VEHICLE_COLUMNS + "\r\n")
        line_a2 = "A2=A2\tRE\t\tWORKSHOPORDER" + NO_LOOKUP + "\r\n"
        line_b1 = "B1=B1\t\t\tWORKSHOPORDER\t4711\tM\xfcller J\xf6rg " + "\t" * 13 + "\r\n"
        for mandant, list_name in ((False, "ZuvaOrderList.ini"), (True, "0112345List.ini")):
            with self.subTest(mandant=mandant):
                inst = self.installation(mandant=mandant)
                partners, vehicles = self.count("BusinessPartnerData"), self.count("CustomerVehicleData")

                # The first SubscriptionData of a dealer without a list imports every ORDER.
                first = subscription_data("New", [order("A1", "WS", "2024-01-02", "4711", "WVW1"),
                                                  order("A2", "RE")])
                self.assertEqual(inst.run(first), subscription_reply("S1"))
                self.assertEqual(self.posted(partners, "BusinessPartnerData"), [partner_request("4711")])
                self.assertEqual(self.posted(vehicles, "CustomerVehicleData"), [vehicle_request("WVW1")])
                self.assertEqual(inst.read(list_name), ("[INFO_0112345_WSO]\r\n" + line_a1 + line_a2).encode("latin-1"))

                # Later ones change one key: a new order, an update, a lock.
                inst.run(subscription_data("New", [order("B1", customer="4711"), order("B2")]))
                inst.run(subscription_data("Update", [order("A2", "RX", "2024-02-03")]))
                inst.run(subscription_data("Lock", [order("A1")]))
                updated_a2 = "A2=A2\tRX\t2024-02-03\tWORKSHOPORDER" + NO_LOOKUP + "\r\n"
                expected = ("[INFO_0112345_WSO]\r\n" + updated_a2 + line_b1).encode("latin-1")
                self.assertEqual(inst.read(list_name), expected)
                self.assertEqual(inst.run(subscription_data("Archive", [order("A2")], id_="S9")),
                                 subscription_reply("S9", "ZUV101E"))
                self.assertEqual(inst.read(list_name), expected)

                # A spare-part order and another dealer get sections of their own.
                inst.run(subscription_data("New", [order("P1")], service="SparepartOrder"))
                inst.run(subscription_data("New", [order("C1")], dealer="54321"))
                spo = "[INFO_0112345_SPO]\r\nP1=P1\t\t\tSPAREPARTORDER" + NO_LOOKUP + "\r\n"
                other = "[INFO_0154321_WSO]\r\nC1=C1\t\t\tWORKSHOPORDER" + NO_LOOKUP + "\r\n"
                if mandant:
                    self.assertEqual(inst.read(list_name), expected + spo.encode("latin-1"))
                    self.assertEqual(inst.read("0154321List.ini"), other.encode("latin-1"))
                    self.assertIsNone(inst.read("ZuvaOrderList.ini"))
                else:
                    self.assertEqual(inst.read(list_name), expected + (spo + other).encode("latin-1"))

                # ListOrder: both sections of the dealer, each up to the next "[INFO".
                self.assertEqual(inst.run(list_order()), HEADER + expected + spo.encode("latin-1"))
                self.assertEqual(inst.run(list_order(dealer="99999")),
                                 exception_reply("L1", "ZUV9999E", "No information"))
                # BussinessOrders: the customer's lines (field 4 exactly), else the dealer's sections.
                self.assertEqual(inst.run(bussiness_orders("4711")),
                                 HEADER + ("[INFO_0112345_WSO]\n" + line_b1.replace("\r\n", "\n")).encode("latin-1"))
                for customer in ("04711", ""):
                    self.assertEqual(inst.run(bussiness_orders(customer)), HEADER + expected + spo.encode("latin-1"))
                self.assertEqual(inst.leftovers(), [])

    def test_first_subscription_data_of_a_dealer_imports_every_order_beside_other_dealers(self):
        inst = self.installation()
        other_dealer = "[INFO_0112345_WSO]\r\nA1=A1\t\t\tWORKSHOPORDER" + NO_LOOKUP + "\r\n"
        inst.write("ZuvaOrderList.ini", other_dealer)

        def lines(kind, *keys):
            return "".join("%s=%s\t\t\t%s%s\r\n" % (key, key, kind, NO_LOOKUP) for key in keys)

        def send(keys, **fields):
            self.assertEqual(inst.run(subscription_data(fields.pop("subject", "New"), [order(k) for k in keys],
                                                        region="03", dealer="77777", **fields)),
                             subscription_reply("S1"))

        send(["N1", "N2"])
        expected = other_dealer + "[INFO_0377777_WSO]\r\n" + lines("WORKSHOPORDER", "N1", "N2")
        self.assertEqual(inst.read("ZuvaOrderList.ini"), expected.encode())
        # The spare-part orders are a list of their own.
        send(["P1", "P2"], service="SparepartOrder")
        spare_parts = "[INFO_0377777_SPO]\r\n" + lines("SPAREPARTORDER", "P1", "P2")
        self.assertEqual(inst.read("ZuvaOrderList.ini"), (expected + spare_parts).encode())
        # Once the dealer has orders listed, a message changes its first order only.
        send(["N3", "N4"])
        expected += lines("WORKSHOPORDER", "N3")
        self.assertEqual(inst.read("ZuvaOrderList.ini"), (expected + spare_parts).encode())
        # A list emptied order by order is no list: the next message fills it again.
        send(["P1"], subject="Delete", service="SparepartOrder")
        send(["P2"], subject="Delete", service="SparepartOrder")
        send(["P3", "P4"], service="SparepartOrder")
        spare_parts = "[INFO_0377777_SPO]\r\n" + lines("SPAREPARTORDER", "P3", "P4")
        self.assertEqual(inst.read("ZuvaOrderList.ini"), (expected + spare_parts).encode())
        self.assertEqual(inst.leftovers(), [])

    def test_subscription_data_refusals(self):
        inst = self.installation()
        cases = [  # name, request, reply's ID, code
            ("no ORDER", request("SubscriptionData", [("REGION", "01"), ("DEALER", "12345"), ("SUBJECT", "New")],
                                 "<DATA></DATA>"), "R1", "ZUV008E"),
            ("no ORDER_NO", subscription_data("New", ["<ORDER><DATE>1</DATE></ORDER>"]), "S1", "ZUV009E"),
            ("order number of 50", subscription_data("Update", [order("X" * 50)]), "S1", "ZUV009E"),
            ("no DATA", request("SubscriptionData", [("SUBJECT", "Delete")]), "R1", "ZUV007E"),
            ("no SUBJECT", request("SubscriptionData", [], "<DATA>" + order("Z1") + "</DATA>"), "R1", "ZUV101E"),
        ]
        for name, body, id_, code in cases:
            with self.subTest(name):
                self.assertEqual(inst.run(body), subscription_reply(id_, code))
        self.assertIsNone(inst.read("ZuvaOrderList.ini"))
        # 49 characters are a key.
        inst.run(subscription_data("New", [order("Y" * 49)]))
        self.assertIn(("Y" * 49 + "=" + "Y" * 49 + "\t").encode(), inst.read("ZuvaOrderList.ini"))

    def test_order_fields_are_stored_as_their_literal_text(self):
        cases = [  # name, DATE as sent, field stored
            ("entity references", "a&lt;b&gt;c &amp; d", "a<b>c & d"),
            ("a CDATA section", "<![CDATA[a<b>c & d]]>", "a<b>c & d"),
            ("CDATA between text and references", "x &amp; <![CDATA[<y> &amp;]]> z", "x & <y> &amp; z"),
        ]
        for name, date, stored in cases:
            with self.subTest(name):
                inst = self.installation()
                self.assertEqual(inst.run(subscription_data("New", [order("D1", "WS", date)])),
                                 subscription_reply("S1"))
                self.assertEqual(inst.read("ZuvaOrderList.ini"),
                                 ("[INFO_0112345_WSO]\r\nD1=D1\tWS\t" + stored + "\tWORKSHOPORDER" + NO_LOOKUP +
                                  "\r\n").encode("latin-1"))

    def test_long_customer_lines_are_compared_and_sent_cut(self):
        inst = self.installation()
        long_line = "L1\t\t\tWORKSHOPORDER\t4711\t" + "x" * 380 + "\t"
        inst.write("ZuvaOrderList.ini", "[INFO_0112345_WSO]\r\nL1=" + long_line + "\r\nL2=L2\t\t\tW\t4711\t\r\n")
        cut = ("L1=" + long_line)[:290] + "\n"
        self.assertEqual(inst.run(bussiness_orders("4711")),
                         HEADER + ("[INFO_0112345_WSO]\n" + cut + "L2=L2\t\t\tW\t4711\t\n").encode())

    # -- Lookups -------------------------------------------------------------------------------

    def test_lookup_answers_become_columns(self):
        long_name = "N" * 60
        cases = [
            ("names with umlauts", PARTNER, vehicle_answer(), "M\xfcller J\xf6rg \t", VEHICLE_COLUMNS),
            ("long first name, &#38; decoded once",
             partner_answer("A&#38;#220;", long_name), vehicle_answer(), "A&#220; " + "N" * 48 + " \t", VEHICLE_COLUMNS),
            ("no BUSINESS_PARTNER, no HISTORY",
             DECLARATION + "<MESSAGE><RESULT><RESPONSE><DATA></DATA></RESPONSE></RESULT></MESSAGE>",
             vehicle_answer(VEHICLE[:VEHICLE.index("<HISTORY>")]), "\t", VEHICLE_COLUMNS[:-23] + "\t\t\t"),
            ("warning exceptions do not stop the lookup",
             partner_answer("W", "V").replace("<RESULT>", "<EXCEPTION><ERROR><CODE>zuv1w</CODE></ERROR></EXCEPTION>"
                                              "<RESULT>"),
             vehicle_answer(exception="<EXCEPTION><ERROR><CODE>X7I</CODE></ERROR></EXCEPTION>"), "W V \t",
             VEHICLE_COLUMNS),
            ("error exceptions do",
             partner_answer("W", "V").replace("<RESULT>", "<EXCEPTION><ERROR><CODE>ZUV1E</CODE></ERROR></EXCEPTION>"
                                              "<RESULT>"),
             vehicle_answer(exception="<EXCEPTION><ERROR></ERROR></EXCEPTION>"), "\t", "\t" * 11),
            ("answers without RESULT, RESPONSE or VEHICLE",
             DECLARATION + "<MESSAGE><RESULT></RESULT></MESSAGE>",
             DECLARATION + "<MESSAGE><RESULT><RESPONSE><DATA></DATA></RESPONSE></RESULT></MESSAGE>", "\t", "\t" * 11),
            ("answers that are no XML", "<MESSAGE/>", "Internal error", "\t", "\t" * 11),
        ]
        for name, partner, vehicle, partner_columns, vehicle_columns in cases:
            with self.subTest(name):
                self.backbone.script("BusinessPartnerData", "GetEntry", partner)
                self.backbone.script("CustomerVehicleData", "GetEntry", vehicle)
                inst = self.installation()
                inst.run(subscription_data("New", [order("O1", customer="K1", vehicle="V1")]))
                self.assertEqual(inst.read("ZuvaOrderList.ini"),
                                 ("[INFO_0112345_WSO]\r\nO1=O1\t\t\tWORKSHOPORDER\tK1\t" + partner_columns + "V1\t" +
                                  vehicle_columns + "\r\n").encode("latin-1"))

    def test_large_partner_answer_is_cut_before_its_vehicles(self):
        vehicles = "".join("<VEHICLE_REF>WVW%06d</VEHICLE_REF>" % i for i in range(12000))
        self.backbone.script("BusinessPartnerData", "GetEntry", partner_answer("Gross", "Flotte", vehicles))
        inst = self.installation()
        inst.run(subscription_data("New", [order("O1", customer="K1")]))
        self.assertIn(b"O1=O1\t\t\tWORKSHOPORDER\tK1\tGross Flotte \t", inst.read("ZuvaOrderList.ini"))

    def test_request_values_cannot_change_the_get_entry_request(self):
        inst = self.installation()
        since = self.count("BusinessPartnerData")
        inst.run(subscription_data("New", [order("O1", customer='4&amp;7"1')]))
        self.assertEqual(self.posted(since, "BusinessPartnerData"), [partner_request("4&amp;7&quot;1")])

    def test_debug_log_traces_lookups_imports_and_the_reconstruction(self):
        inst = self.installation(debug=True)
        inst.run(subscription_data("New", [order("O1", customer="K1", vehicle="V1")]))
        log = inst.read("Debug.log").decode("latin-1")
        self.assertIn("\r\nLoad Ok\r\nBUSINESS_PARTNER1\r\nBUSINESS_PARTNER11\r\nBUSINESS_PARTNER12\r\n"
                      "BUSINESS_PARTNER13\r\nBUSINESS_PARTNER14\r\nBUSINESS_PARTNER15\r\nBUSINESS_PARTNER16\r\n"
                      "BUSINESS_PARTNER2\r\n", log)
        self.assertIn("\r\nLoad Ok\r\nVEHICLE1\r\nVEHICLE2\r\n", log)
        self.assertIn("\r\nO1\r\nO1\t\t\tWORKSHOPORDER\tK1\tM\xfcller J\xf6rg \tV1\t" + VEHICLE_COLUMNS + "\r\n", log)

        self.backbone.script("WorkshopOrder", "ListOrder", list_answer(order("O2")))
        inst.run(reconstruction(url=self.backbone.base))
        marker = "***********************%s***********************\r\n"
        self.assertTrue(inst.read("Debug.log").decode("latin-1").endswith(
            marker % "START" + "Fertig\r\n" + marker % "END"))

    # -- Failures of the backbone client -------------------------------------------------------

    def test_each_client_failure_as_the_commands_report_it(self):
        closed = "http://127.0.0.1:1"
        cases = [  # name, sidecar, backbone URL, client code
            ("no connection", None, closed, "3"),
            ("not http", None, "https://127.0.0.1:1", "1"),
            ("hang-up", '{"hangup": true}', None, "9"),
            ("cut short", '{"truncate": true}', None, "14"),
            ("empty answer", '{"empty": true}', None, "15"),
        ]
        for name, sidecar, url, code in cases:
            with self.subTest(name):
                inst = self.installation()
                base = url or self.backbone.base
                for service in ("WorkshopOrder", "BusinessPartnerData", "CustomerVehicleData"):
                    command = "GetEntry" if service != "WorkshopOrder" else "Subscription"
                    self.backbone.script(service, command, list_answer(), sidecar)
                self.backbone.script("WorkshopOrder", "ListOrder", list_answer(), sidecar)
                self.assertEqual(inst.run(subscription("WorkshopOrder", "", base)),
                                 exception_reply("U1", code, "Internet error"))
                self.assertEqual(inst.run(reconstruction(url=base)),
                                 exception_reply("K1", code, "Reconstruction error"))
                self.assertIsNone(inst.read("RekoTemp.xml"))
                # A lookup that fails leaves its columns empty.
                if url is None:
                    inst.run(subscription_data("New", [order("O1", customer="K1", vehicle="V1")]))
                    self.assertEqual(inst.read("ZuvaOrderList.ini"),
                                     b"[INFO_0112345_WSO]\r\nO1=O1\t\t\tWORKSHOPORDER\tK1\t\tV1" + b"\t" * 12 + b"\r\n")
                self.assertEqual(inst.leftovers(), [])

    # -- Subscription --------------------------------------------------------------------------

    def test_subscription_forwards_relays_and_unsubscribes(self):
        self.backbone.script("SparepartOrder", "Subscription", SUBSCRIPTION_ANSWER, '{"status": 500}')
        self.backbone.script("WorkshopOrder", "Subscription", SUBSCRIPTION_ANSWER)
        sections = ("[INFO_0112345_WSO]\r\nW1=W1\t\r\n[INFO_0112345_SPO]\r\nP1=P1\t\r\n"
                    "[INFO_0154321_SPO]\r\nP2=P2\t\r\n")
        cases = [  # service, option, requests to, list left
            ("SparepartOrder", "Subscribe", "SparepartOrder", sections),
            ("SparepartOrder", "unSubscribe", "SparepartOrder",
             "[INFO_0112345_WSO]\r\nW1=W1\t\r\n[INFO_0154321_SPO]\r\nP2=P2\t\r\n"),
            ("", "UNSUBSCRIBE", "WorkshopOrder",
             "[INFO_0112345_SPO]\r\nP1=P1\t\r\n[INFO_0154321_SPO]\r\nP2=P2\t\r\n"),
        ]
        for service, option, target, left in cases:
            with self.subTest(service=service, option=option):
                inst = self.installation()
                inst.write("ZuvaOrderList.ini", sections)
                since = self.count(target)
                self.assertEqual(inst.run(subscription(service, option, self.backbone.base)), SUBSCRIPTION_RELAYED)
                self.assertEqual(self.posted(since, target), [
                    DECLARATION + '\n\t<MESSAGE DTD="XMLMSG" VERSION="1.2.0.0">\n\t\t<COMMAND>\n\t\t\t<REQUEST '
                    'NAME="Subscription" DTD="OrderServiceParts" VERSION="1.0.0.1" ID="U1">\n\t\t\t\t<PARAM NAME="OPTION" '
                    'VALUE="%s"></PARAM>\n\t\t\t\t<PARAM NAME="REGION" VALUE="01"></PARAM>\n\t\t\t\t<PARAM NAME="DEALER" '
                    'VALUE="12345"></PARAM>\n\t\t\t</REQUEST>\n\t\t</COMMAND>\n\t</MESSAGE>' % option])
                self.assertEqual(inst.read("ZuvaOrderList.ini"), left.encode())
                self.assertEqual(inst.leftovers(), [])

    def test_subscription_remembers_the_backbone_only_when_the_service_answered(self):
        old_settings = b"[Settings]\r\nTroskNet=http://old.invalid\r\n"
        cases = [  # name, service's answer, SENDURL, reply (None: not compared), TroskNet afterwards
            ("unreadable answer", "not xml", self.backbone.base,
             exception_reply("U1", "ZUV9999E", "Service not available"), "http://old.invalid"),
            ("no connection", SUBSCRIPTION_ANSWER, "http://127.0.0.1:1", exception_reply("U1", "3", "Internet error"),
             "http://old.invalid"),
            # Without SENDURL the built-in address is the target (and nothing answers there).
            ("built-in address", SUBSCRIPTION_ANSWER, "", None, "http://old.invalid"),
            ("answered", SUBSCRIPTION_ANSWER, self.backbone.base, None, self.backbone.base),
        ]
        for name, service_answer, url, reply, remembered in cases:
            with self.subTest(name):
                inst = self.installation()
                inst.write("Brisko.ini", old_settings)
                self.backbone.script("WorkshopOrder", "Subscription", service_answer)
                got = inst.run(subscription("WorkshopOrder", "", url))
                if reply is not None:
                    self.assertEqual(got, reply)
                self.assertEqual(inst.read("Brisko.ini"), b"[Settings]\r\nTroskNet=%s\r\n" % remembered.encode())
                self.assertEqual(inst.leftovers(), [])

    def test_only_allowed_backbone_addresses_are_posted_to(self):
        self.backbone.script("WorkshopOrder", "Subscription", SUBSCRIPTION_ANSWER)
        self.backbone.script("WorkshopOrder", "ListOrder", list_answer(order("O1")))
        port = self.backbone.base.rsplit(":", 1)[1]
        # The same server under another name is another address.
        elsewhere = "http://localhost:" + port
        on_list = "TroskNetAllowed=http://other.invalid:81, HTTP://127.0.0.1:%s/\r\n" % port
        refused = exception_reply("U1", "ZUV9998E", "Backbone address not allowed")
        cases = [  # name, allow-list line, command, SENDURL, refused
            ("listed", on_list, "subscription", self.backbone.base, False),
            ("not listed", on_list, "subscription", elsewhere, True),
            ("built-in address not listed", on_list, "subscription", "", True),
            ("empty list", "TroskNetAllowed=\r\n", "subscription", self.backbone.base, True),
            ("reconstruction not listed", on_list, "reconstruction", elsewhere, True),
        ]
        for name, allowed, command, url, is_refused in cases:
            with self.subTest(name):
                inst = self.installation()
                settings = ("[Settings]\r\nTroskNet=http://old.invalid\r\n" + allowed).encode()
                inst.write("Brisko.ini", settings)
                since = len(self.backbone.requests())
                if command == "subscription":
                    got = inst.run(subscription("WorkshopOrder", "", url))
                else:
                    got = inst.run(reconstruction(url=url, id_="U1"))
                if not is_refused:
                    self.assertNotIn(b"<EXCEPTION>", got)
                    self.assertEqual(len(self.backbone.requests()), since + 1)
                    continue
                self.assertEqual(got, refused)
                self.assertEqual(self.backbone.requests()[since:], [])
                self.assertEqual(inst.read("Brisko.ini"), settings)
                self.assertIsNone(inst.read("RekoTemp.xml"))
                self.assertEqual(inst.leftovers(), [])

    def test_subscription_to_a_backbone_behind_tls(self):
        certificates = tempfile.TemporaryDirectory(prefix="brisko-tls-")
        self.addCleanup(certificates.cleanup)
        make_certificates(certificates.name)
        secure = Backbone(cert=os.path.join(certificates.name, "trusted.pem"),
                          key=os.path.join(certificates.name, "trusted.key"))
        self.addCleanup(secure.stop)
        secure.script("WorkshopOrder", "Subscription", SUBSCRIPTION_ANSWER)
        ca_file = "CaFile=%s\r\n" % os.path.join(certificates.name, "ca.pem")
        stranger = "CaFile=%s\r\n" % os.path.join(certificates.name, "stranger-ca.pem")
        cases = [  # name, TLS settings, reply
            ("trusted", "Https=1\r\n" + ca_file, SUBSCRIPTION_RELAYED),
            ("https not switched on", ca_file, exception_reply("U1", "1", "Internet error")),
            ("untrusted", "Https=1\r\n" + stranger, exception_reply("U1", "18", "Certificate not trusted")),
        ]
        if on_windows():
            # WinHTTP trusts the system's authorities only: a CA file refuses https before anything is sent.
            refused = exception_reply("U1", "21", "TLS connection failed")
            cases = [(name, tls, refused if "Https=1" in tls else reply) for name, tls, reply in cases]
        for name, tls, reply in cases:
            with self.subTest(name):
                inst = self.installation()
                settings = "[Settings]\r\nTroskNet=http://old.invalid\r\n" + tls
                inst.write("Brisko.ini", settings)
                since = len(secure.requests())
                self.assertEqual(inst.run(subscription("WorkshopOrder", "", secure.base)), reply)
                answered = reply == SUBSCRIPTION_RELAYED
                self.assertEqual(len(secure.requests()) - since, 1 if answered else 0)
                remembered = settings.replace("http://old.invalid", secure.base) if answered else settings
                self.assertEqual(inst.read("Brisko.ini"), remembered.encode())

    # -- Reconstruction and RekoRunning --------------------------------------------------------

    def test_three_brand_reconstruction_reports_through_the_status_file(self):
        inst = self.installation()
        inst.write("ZuvaOrderList.ini", "[INFO_0112345_WSO]\r\nOLD=OLD\t\r\n[INFO_0112345_SPO]\r\nS=S\t\r\n")
        self.assertEqual(inst.run(reko_running()), exception_reply("Q1", "ZUVA101", "Reconstruktion load error"))
        answers = [list_answer(order("V1", customer="K1")), list_answer(order("A1"), order("A2", vehicle="WAU")),
                   list_answer(order("S1"))]
        self.backbone.script("WorkshopOrder", "ListOrder", None, json.dumps(
            {"sequence": [{"body": a, "delay": 1.0} for a in answers]}))
        since = self.count("WorkshopOrder")
        partners, vehicles = self.count("BusinessPartnerData"), self.count("CustomerVehicleData")
        process = inst.start(reconstruction("VAS", url=self.backbone.base))
        statuses = set()
        while process.poll() is None:
            status = inst.run(reko_running())
            statuses.add(status)
            time.sleep(0.1)
        self.assertEqual(process.stdout.read(), b"")
        process.stdout.close()
        process.stderr.close()

        running = HEADER + status_message("K1", "1", "Running")
        final = status_message("K1", "0", "Reconstruction successful")
        self.assertIn(running, statuses)
        # The final status may show before the reconstruction's process has ended.
        self.assertTrue(statuses <= {running, HEADER + final,
                                     exception_reply("Q1", "ZUVA101", "Reconstruktion load error")}, statuses)
        self.assertEqual(inst.read("RekoTemp.xml"), final)
        self.assertEqual(inst.run(reko_running()), HEADER + final)
        # The cleared section is written anew at the end of the file.
        self.assertEqual(inst.read("ZuvaOrderList.ini"), (
            "[INFO_0112345_SPO]\r\nS=S\t\r\n[INFO_0112345_WSO]\r\nV1=V1\t\t\tWORKSHOPORDER\tK1\tM\xfcller J\xf6rg \t" + "\t" * 12 + "V\t\r\n"
            "A1=A1\t\t\tWORKSHOPORDER" + NO_LOOKUP + "A\t\r\nA2=A2\t\t\tWORKSHOPORDER\t\t\tWAU\t" + VEHICLE_COLUMNS +
            "A\t\r\nS1=S1\t\t\tWORKSHOPORDER" + NO_LOOKUP + "S\t\r\n").encode("latin-1"))
        self.assertEqual(self.posted(since, "WorkshopOrder"), [
            DECLARATION + '\n\t<MESSAGE DTD="XMLMSG" VERSION="1.2.0.0">\n\t\t<COMMAND>\n\t\t\t<REQUEST NAME="ListOrder" '
            'DTD="OrderServiceParts" VERSION="1.0.0.1" ID="K1">\n\t\t\t\t<PARAM NAME="REGION" VALUE="01"></PARAM>'
            '\n\t\t\t\t<PARAM NAME="DEALER" VALUE="12345"></PARAM>\n\t\t\t\t<PARAM NAME="BRAND_ID" VALUE="%s"></PARAM>'
            '\n\t\t\t</REQUEST>\n\t\t</COMMAND>\n\t</MESSAGE>' % letter for letter in "VAS"])
        self.assertEqual(self.posted(partners, "BusinessPartnerData"), [partner_request("K1", "V")])
        self.assertEqual(self.posted(vehicles, "CustomerVehicleData"), [vehicle_request("WAU", "A")])
        self.assertEqual(inst.leftovers(), [])

    def test_the_last_brand_decides_the_final_status(self):
        exception = (DECLARATION + "<MESSAGE><EXCEPTION><ERROR><Code>WO-17</Code><TEXT>Keine Auftr\xe4ge</TEXT>"
                     "</ERROR></EXCEPTION></MESSAGE>")
        good = list_answer(order("G1"))
        cases = [  # name, brands, answers, settings, list before, status code and text
            ("V fails, A succeeds", "VA", [exception, good], {}, None, "0", "Reconstruction successful"),
            ("last fails with a Code", "VA", [good, exception], {}, None, "WO-17", "Keine Auftr\xe4ge"),
            ("one pass without brand", None, [list_answer(name="GetList")], {}, None, "12",
             "wrong function header : GetList"),
            ("no entries", "", [list_answer()], {}, None, "15", "No entries"),
            ("all listed with NoFullReko", "V", [good], {"no_full_reko": True},
             "[INFO_0112345_WSO]\r\nG1=G1\tkept\t\r\n", "15", "No entries"),
            ("RESULT without RESPONSE", "", [DECLARATION + "<MESSAGE><RESULT/></MESSAGE>"], {}, None, "7",
             "Message not readable"),
            ("no MESSAGE", "", [DECLARATION + "<OTHER/>"], {}, None, "2", "Service not available"),
        ]
        for name, brands, answers, settings, before, code, text in cases:
            with self.subTest(name):
                inst = self.installation(**settings)
                if before:
                    inst.write("ZuvaOrderList.ini", before)
                self.backbone.script("WorkshopOrder", "ListOrder", None,
                                     json.dumps({"sequence": [{"body": a} for a in answers]}))
                self.assertEqual(inst.run(reconstruction(brands, url=self.backbone.base)), b"")
                self.assertEqual(inst.read("RekoTemp.xml"), status_message("K1", code, text))
                if before:
                    self.assertEqual(inst.read("ZuvaOrderList.ini"), before.encode())
                self.assertEqual(inst.leftovers(), [])

    def test_an_empty_list_file_is_a_missing_list(self):
        inst = self.installation()
        inst.write("ZuvaOrderList.ini", "")
        self.assertEqual(inst.run(subscription_data("Delete", [order("A1")])), subscription_reply("S1"))
        self.assertIsNone(inst.read("ZuvaOrderList.ini"))
        self.assertEqual(inst.run(subscription_data("New", [order("A1"), order("A2")])), subscription_reply("S1"))
        inst.write("ZuvaOrderList.ini", "")
        inst.run(subscription_data("New", [order("A3")]))
        self.assertEqual(inst.read("ZuvaOrderList.ini"),
                         ("[INFO_0112345_WSO]\r\nA3=A3\t\t\tWORKSHOPORDER" + NO_LOOKUP + "\r\n").encode())


if __name__ == "__main__":
    unittest.main()

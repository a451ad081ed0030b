"""Brisko processes running at the same time on one dealer's list, against the stand-in backbone."""

import json
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

from brisko_lists_harness import HEADER, Backbone, Installation, list_answer, order, partner_answer, request, \
    subscription_data

ORDERS = 50


class BriskoListsConcurrencyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.backbone = Backbone()
        cls.backbone.script("BusinessPartnerData", "GetEntry", partner_answer("Kunde", "Karl"))

    @classmethod
    def tearDownClass(cls):
        cls.backbone.stop()

    def installation(self):
        inst = Installation()
        self.addCleanup(inst.cleanup)
        inst.write("Brisko.ini", "[Settings]\r\nTroskNet=%s\r\n" % self.backbone.base)
        return inst

    def run_together(self, inst, bodies):
        with ThreadPoolExecutor(max_workers=len(bodies)) as pool:
            return list(pool.map(inst.run, bodies))

    def test_parallel_updates_of_one_dealer_keep_every_line(self):
        inst = self.installation()
        # The dealer has no list yet, so the first requests race to create it.
        for subject, order_type in (("New", "N"), ("Update", "U")):
            bodies = [subscription_data(subject, [order("O%02d" % i, order_type, customer="K%d" % i)], id_=str(i))
                      for i in range(ORDERS)]
            for reply in self.run_together(inst, bodies):
                self.assertIn(b'NAME="SubscriptionData"', reply)
                self.assertNotIn(b"EXCEPTION", reply)
            lines = inst.read("ZuvaOrderList.ini").decode().split("\r\n")
            self.assertEqual(lines[0], "[INFO_0112345_WSO]")
            self.assertEqual(sorted(lines[1:-1]), [
                "O%02d=O%02d\t%s\t\tWORKSHOPORDER\tK%d\tKunde Karl \t%s" % (i, i, order_type, i, "\t" * 12)
                for i in range(ORDERS)], subject)
            self.assertEqual(inst.leftovers(), [])

    def test_rekorunning_and_list_changes_answer_during_a_slow_reconstruction(self):
        inst = self.installation()
        self.backbone.script("WorkshopOrder", "ListOrder", None, json.dumps({"sequence": [
            {"body": list_answer(order("V1"))}, {"body": list_answer(order("A1")), "delay": 4}]}))
        inner = ("\n\t\t\t\t<SUBJECT>Rekonstruktion</SUBJECT>\n\t\t\t\t<SENDURL>%s</SENDURL>\n\t\t\t\t"
                 "<SERVICE></SERVICE>\n\t\t\t\t<BRANDIDS>VA</BRANDIDS>" % self.backbone.base)
        process = inst.start(request("ListOrder", [("REGION", "01"), ("DEALER", "12345")], inner, id_="K1"))
        self.addCleanup(process.wait)
        self.addCleanup(process.stderr.close)
        self.addCleanup(process.stdout.close)
        deadline = time.monotonic() + 10
        while inst.read("RekoTemp.xml") is None and time.monotonic() < deadline:
            time.sleep(0.05)

        # The reconstruction now waits for the backbone's second answer.
        started = time.monotonic()
        status = inst.run(request("RekoRunning", [], id_="Q1"))
        self.assertLess(time.monotonic() - started, 1.5)
        self.assertIn(b"<CODE>1</CODE>", status)
        self.assertTrue(status.startswith(HEADER))
        started = time.monotonic()
        inst.run(subscription_data("New", [order("X1")]))
        self.assertLess(time.monotonic() - started, 1.5)
        self.assertIsNone(process.poll(), "the reconstruction ended too early to show anything")

        self.assertEqual(process.wait(timeout=30), 0)
        self.assertIn(b"<CODE>0</CODE>", inst.read("RekoTemp.xml"))
        self.assertEqual(sorted(inst.read("ZuvaOrderList.ini").decode().split("\r\n")[1:-1]),
                         ["A1=A1\t\t\tWORKSHOPORDER" + "\t" * 15 + "A\t", "V1=V1\t\t\tWORKSHOPORDER" + "\t" * 15 + "V\t",
                          "X1=X1\t\t\tWORKSHOPORDER" + "\t" * 15])


if __name__ == "__main__":
    unittest.main()

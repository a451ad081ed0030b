"""Brisko under injected faults (testsupport/fault_injection.py): a kill, EIO or ENOSPC at every
file-changing system call while an order list shrinks or grows, a subscription remembers the
backbone, a reconstruction rebuilds a list and reports its status, and an order arrives, leaves each
file with its old bytes or its new ones, nothing beside them, and a reply that tells the truth; and
what a reply acknowledges is flushed to the disk before it goes out."""

import os
import re
import sys
import unittest

from brisko_lists_harness import (DECLARATION, HEADER, Backbone, exception_reply, list_answer, order, request,
                                  subscription_data)
from fault_injection import (SOURCE_DIR, Scenario, assert_no_problems, flush_problems, program_path, sweep_problems,
                             without_unnamed_files)

sys.path.insert(0, os.path.join(SOURCE_DIR, "deploy"))
import make_demo  # noqa: E402

SUBSCRIPTION_ANSWER = (DECLARATION + '<MESSAGE DTD="XMLMSG"><RESULT><RESPONSE NAME="Subscription" ID="U1"/></RESULT>'
                       '</MESSAGE>')
LIST_NAME = os.path.join("ProgramData", "Brenlo", "ZUVA TROSK Services", "CONFIG", "ZuvaOrderList.ini")
STATUS_NAME = os.path.join(os.path.dirname(LIST_NAME), "RekoTemp.xml")


def line(key, customer=""):
    return "%s=%s\tWS\t2024-01-02\tWORKSHOPORDER\t%s\t\t\t\t\t\t\t\t\t\t\t\t\t\t\r\n" % (key, key, customer)


# Two dealers' lists; the first line of the first is long, so that a list without it is much shorter.
TWO_DEALERS = ("[INFO_0112345_WSO]\r\n" + line("A1", "K" * 200) + line("A2") + line("A3") +
               "[INFO_0154321_WSO]\r\n" + line("C1"))


def status(code, text):
    return exception_reply("K1", code, text)[len(HEADER):]


STATUS = re.compile(re.escape(status("CODE", "TEXT")).replace(b"CODE", b"[^<]*").replace(b"TEXT", b"[^<]*") + b"$")


def any_status_or_none(content):
    """The status file is removed at the start, says "Running" while the backbone is asked, and
    ends with a success or an error; each whole."""
    return content is None or STATUS.match(content) is not None


def reconstruction(url):
    inner = ("\n\t\t\t\t<SUBJECT>Rekonstruktion</SUBJECT>\n\t\t\t\t<SENDURL>%s</SENDURL>\n\t\t\t\t<SERVICE>"
             "WorkshopOrder</SERVICE>\n\t\t\t\t<BRANDIDS>V</BRANDIDS>" % url)
    return request("ListOrder", [("REGION", "01"), ("DEALER", "12345")], inner, id_="K1")


def subscription(url):
    inner = "\n\t\t\t\t<SENDURL>%s</SENDURL>\n\t\t\t\t<SERVICE>WorkshopOrder</SERVICE>" % url
    return request("Subscription", [("OPTION", "Subscribe"), ("REGION", "01"), ("DEALER", "12345")], inner, id_="U1")


def allow_backbone(root, url):
    """Lets the demo's Brisko name url in a Subscription, besides the backbone it was laid out with."""
    path = os.path.join(make_demo.Demo(root).trosk_settings, "Brisko.ini")
    with open(path, "rb") as f:
        text = f.read()
    with open(path, "wb") as f:
        f.write(re.sub(rb"(?m)^(TroskNetAllowed=[^\r\n]*)", lambda m: m.group(1) + b" " + url.encode(), text))


def demo_environment(root):
    return make_demo.Demo(root).environment()


def with_example(name):
    with open(os.path.join(SOURCE_DIR, "examples", name), "rb") as f:
        return f.read()


ORDER_DOCUMENT_NAME = re.compile(r"^(selv/VW/)[0-9]{6}-[0-9]{6}-[0-9]{6}-")
ORDER_DATE = re.compile(rb"<Date>[0-9]+</Date>")


def without_time_stamp(path, content):
    """An Order document's name and Date carry the time of the run."""
    if ORDER_DOCUMENT_NAME.match(path):
        return ORDER_DOCUMENT_NAME.sub(r"\1<stamp>-", path), ORDER_DATE.sub(b"<Date>...</Date>", content)
    return path, content


class BriskoFaultsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.backbone = Backbone()
        cls.backbone.script("WorkshopOrder", "Subscription", SUBSCRIPTION_ANSWER)
        cls.backbone.script("WorkshopOrder", "ListOrder", list_answer(order("V1"), order("V2", "RE")))

    @classmethod
    def tearDownClass(cls):
        cls.backbone.stop()

    def installation(self, files=(), trosk_net=None, without=()):
        """The demo installation with Brisko's backbone, files (relative path, text) laid over it
        and the folders of without removed."""
        def prepare(root):
            make_demo.lay_out(root, debug=False, backbone_url=trosk_net or self.backbone.base)
            allow_backbone(root, self.backbone.base)
            for relative, text in files:
                with open(os.path.join(root, relative), "wb") as f:
                    f.write(text.encode("latin-1") if isinstance(text, str) else text)
            for relative in without:
                os.rmdir(os.path.join(root, relative))
        return prepare

    def scenario(self, name, body, prepare, environment=demo_environment, **checks):
        if isinstance(body, str):
            body = body.encode("latin-1")
        return Scenario(name, program_path("Brisko"), body, prepare, environment, **checks)

    def list_changes(self):
        return [
            self.scenario("order closed", subscription_data("Delete", [order("A1")]),
                          self.installation([(LIST_NAME, TWO_DEALERS)])),
            # A dealer's first message lists every order it names.
            self.scenario("orders added",
                          subscription_data("New", [order("N1"), order("N2"), order("N3")], dealer="77777"),
                          self.installation([(LIST_NAME, TWO_DEALERS)])),
        ]

    def subscription(self):
        return self.scenario("backbone remembered", subscription(self.backbone.base),
                             self.installation(trosk_net="http://old.invalid"))

    def reconstruction(self):
        # There is no reply: the status file is the answer.
        return self.scenario("reconstruction", reconstruction(self.backbone.base),
                             self.installation([(LIST_NAME, TWO_DEALERS), (STATUS_NAME, status("0", "Earlier run"))]),
                             acknowledged=[LIST_NAME], report_file=STATUS_NAME,
                             also_allowed={STATUS_NAME: any_status_or_none})

    def order_arrival(self, name="order arrived", environment=demo_environment):
        # Without SELV_IMPORTED's folder the import library leaves the Order document where Brisko
        # wrote it. The reply speaks for the stored request; the Order document follows it.
        return self.scenario(name, with_example("brisko-updateorder.xml"),
                             self.installation([("selv/VW/LastUpdateOrder.xml", "an earlier request")],
                                               without=["imported/VW"]),
                             environment, acknowledged=["selv/VW/LastUpdateOrder.xml"], normalize=without_time_stamp)

    def test_order_list_changes(self):
        assert_no_problems(self, sweep_problems, self.list_changes())

    def test_subscription_remembers_the_backbone(self):
        assert_no_problems(self, sweep_problems, [self.subscription()])

    def test_reconstruction_rebuilds_the_list_and_reports(self):
        assert_no_problems(self, sweep_problems, [self.reconstruction()])

    def test_order_arrival(self):
        assert_no_problems(self, sweep_problems, [self.order_arrival()])

    def test_order_arrival_without_unnamed_files(self):
        # The staging path of a network file system: named files in the ordering system's folder.
        staged = self.order_arrival("order arrived, staged", without_unnamed_files(demo_environment))
        assert_no_problems(self, sweep_problems, [staged])

    def test_changes_are_on_the_disk_before_the_reply(self):
        assert_no_problems(self, flush_problems, self.list_changes() + [self.subscription(), self.order_arrival()])


if __name__ == "__main__":
    unittest.main()

"""Dravo under injected faults (testsupport/fault_injection.py): a kill, EIO or ENOSPC at every
file-changing system call of a station list change and of each order move leaves every file with its
old bytes or its new ones, nothing beside them, and a reply that tells the truth; and the change is
flushed to the disk before the reply goes out."""

import os
import sys
import unittest

from fault_injection import (SOURCE_DIR, Scenario, assert_no_problems, flush_problems, program_path, sweep_problems,
                             without_unnamed_files)

sys.path.insert(0, os.path.join(SOURCE_DIR, "deploy"))
import make_demo  # noqa: E402

DECLARATION = '<?xml version="1.0" encoding="utf-8"?>'


def order_request(command, id_, line="Bremsscheibe \xe4"):
    return (DECLARATION + '\n\t<MESSAGE DTD="XMLMSG" VERSION="1.4.0.0">\n\t\t<COMMAND>\n\t\t\t<REQUEST NAME="%s" '
            'DTD="PartsCatalog" VERSION="1.0" ID="%s">\n\t\t\t\t<PARAM NAME="ORDER_NO" VALUE="9"></PARAM>'
            '\n\t\t\t\t<PARAM NAME="DEALER_ID" VALUE="D"></PARAM>\n\t\t\t\t<DATA>\n\t\t\t\t\t<ORDER_LINE '
            'PART="1K0 615 301">%s</ORDER_LINE>\n\t\t\t\t</DATA>\n\t\t\t</REQUEST>\n\t\t</COMMAND>\n\t</MESSAGE>'
            % (command, id_, line)).encode("utf-8")


def set_message(client, message):
    return (DECLARATION + '<MESSAGE><COMMAND><REQUEST NAME="SetMessage" VERSION="1.0" ID="M"><PARAM NAME="CLIENT" '
            'VALUE="%s"/><PARAM NAME="MESSAGE" VALUE="%s"/></REQUEST></COMMAND></MESSAGE>' % (client, message)).encode()


STATIONS = ["DEMO01", "WS02-LONGER-NAME", "WS03"]
# A stored order longer than the one that replaces it, so that a torn rewrite shows its tail.
OLD_ORDER = order_request("Scrutinize", "S-0", "Bremsscheibe vorn links, bitte pruefen " * 8)
# A result as CloseOrder stores it.
RESULT = (order_request("CloseOrder", "C-0").replace(b"COMMAND>", b"RESULT>").replace(b"</REQUEST>", b"</RESPONSE>")
          .replace(b'<REQUEST NAME="CloseOrder"', b'<RESPONSE NAME="GetResult"'))


def station_list(names):
    return "".join("STATION_%d=%s\r\n" % (n, name) for n, name in enumerate(names, 1))


def installation(orders=()):
    """The demo installation with three stations and order files (name, bytes) in the order folder."""
    def prepare(root):
        make_demo.lay_out(root, debug=False)
        demo = make_demo.Demo(root)
        settings = os.path.join(demo.settings, "DravoInfo.ini")
        with open(settings, "rb") as f:
            text = f.read().split(b"[MESSAGE_TO_STATIONS]")[0]
        with open(settings, "wb") as f:
            f.write(text + b"[MESSAGE_TO_STATIONS]\r\n" + station_list(STATIONS).encode() + b"[Other]\r\nKey=1\r\n")
        for name, content in orders:
            with open(os.path.join(demo.path("catalogue_orders"), name), "wb") as f:
                f.write(content)
    return prepare


def demo_environment(root):
    return make_demo.Demo(root).environment()


def scenario(name, body, prepare, environment=demo_environment):
    return Scenario(name, program_path("Dravo"), body, prepare, environment)


OPEN_ORDER = ("Yarlo_D_9.xml", OLD_ORDER)
STATION_LIST_CHANGES = [
    scenario("station added", set_message("WS04", "1"), installation()),
    # The last station takes the place of the removed one: two keys change.
    scenario("station removed", set_message("DEMO01", "0"), installation()),
]
ORDER_MOVES = [
    scenario("order stored over an older one", order_request("Scrutinize", "S-1"), installation([OPEN_ORDER])),
    scenario("lock copy taken", order_request("GetOrder", "G-1"), installation([OPEN_ORDER])),
    scenario("result stored", order_request("CloseOrder", "C-1", "Bremsscheibe \xe4 ok"),
             installation([OPEN_ORDER, ("Yarlo_D_9.sav", OLD_ORDER)])),
    scenario("result delivered", order_request("GetResult", "R-1"), installation([("Yarlo_D_9_r.xml", RESULT)])),
]


class DravoFaultsTest(unittest.TestCase):
    def test_station_list_changes(self):
        assert_no_problems(self, sweep_problems, STATION_LIST_CHANGES)

    def test_order_moves(self):
        assert_no_problems(self, sweep_problems, ORDER_MOVES)

    def test_station_list_without_unnamed_files(self):
        # The staging path of a network file system: a named file beside the settings file.
        staged = scenario("station removed, staged", set_message("DEMO01", "0"), installation(),
                          without_unnamed_files(demo_environment))
        assert_no_problems(self, sweep_problems, [staged])

    def test_changes_are_on_the_disk_before_the_reply(self):
        assert_no_problems(self, flush_problems, STATION_LIST_CHANGES + ORDER_MOVES)


if __name__ == "__main__":
    unittest.main()

"""GetEntry end to end: Apache httpd runs Dravo from build/bin, which loads the stand-in parts-data
library from build/lib and answers from the demo catalogue of deploy/make_demo.py."""

import os
import sys
import tempfile
import unittest

from zuva_httpd import Httpd

sys.path.insert(0, os.path.join(os.environ.get("ZUVA_SOURCE_DIR", os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "deploy"))
import make_demo  # noqa: E402


def get_entry(vin, items):
    """A GetEntry request without catalogue code; items are (ID, search type, search text)."""
    parts = "".join(
        '\n\t\t\t\t\t<PART_INFO ID="%s" TYPE="QUERY">\n\t\t\t\t\t\t<SEARCH_ITEM TYPE="%s">%s</SEARCH_ITEM>'
        "\n\t\t\t\t\t</PART_INFO>" % item for item in items)
    return ('<?xml version="1.0" encoding="ISO-8859-1"?>\n\t<MESSAGE DTD="XMLMSG" VERSION="1.0.0.0">'
            "\n\t\t<COMMAND>\n\t\t\t<REQUEST NAME=\"GetEntry\" DTD=\"PartsCatalog\" VERSION=\"1.0\" ID=\"e2e\">"
            '\n\t\t\t\t<PARAM NAME="VIN" VALUE="%s"></PARAM>\n\t\t\t\t<DATA>%s\n\t\t\t\t</DATA>'
            "\n\t\t\t</REQUEST>\n\t\t</COMMAND>\n\t</MESSAGE>" % (vin, parts)).encode("latin-1")


class GetEntryThroughHttpd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.env = make_demo.lay_out(os.path.join(cls.work.name, "demo"), debug=False)
        cls.httpd = Httpd(env=cls.env)
        cls.httpd.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.httpd.__exit__(None, None, None)
        cls.work.cleanup()

    def post(self, body):
        status, headers, data = self.httpd.post("/cgi-bin/Dravo", body)
        self.assertEqual(200, status, self.httpd.error_log_text())
        self.assertEqual("text/xml", headers.get("Content-Type"))
        return data

    def test_vw_vehicle_gets_fixed_ambiguous_and_unknown_answers(self):
        data = self.post(get_entry("WVWZZZ1KZ6W000001", [("1", "PART_NUMBER", "1J0698151"),
                                                          ("2", "PART_NUMBER", "N0138492"),
                                                          ("3", "BASE_NUMBER", " 698151"),
                                                          ("4", "PART_NUMBER", "000000000")]))
        text = data.decode("utf-8")
        self.assertIn("<RESPONSE NAME=\"GetEntry\" DTD=\"PartsCatalog\" VERSION=\"1.0\" ID=\"e2e\">", text)
        self.assertIn('<PART_INFO ID="1" TYPE="fixed">', text)
        self.assertIn('<PART_INFO ID="2" TYPE="ambiguous">', text)
        self.assertIn('<PART_INFO ID="3" TYPE="fixed">', text)
        self.assertIn('<PART_INFO ID="4" TYPE="unknown">', text)
        self.assertEqual(5, text.count("<SPAREPART SID="))
        self.assertIn('\t\t\t\t\t\t\t<SPAREPART_NO>1J0698151A</SPAREPART_NO>\n'
                      '\t\t\t\t\t\t\t<INVOICE_TEXT LANG="de">Bremsbelagsatz vorn</INVOICE_TEXT>\n'
                      '\t\t\t\t\t\t\t<STOCKS TYPE="ORDER" UNIT="USAGE">ST</STOCKS>\n'
                      '\t\t\t\t\t\t\t<PRICE CURRENCY="EUR" TYPE="NET">89.90</PRICE>\n'
                      '\t\t\t\t\t\t\t<SPAREPART_CATEGORY>VA</SPAREPART_CATEGORY>\n'
                      '\t\t\t\t\t\t\t<SPAREPART_GROUP>61</SPAREPART_GROUP>\n'
                      '\t\t\t\t\t\t\t<TAXCODE RATE="19">MwSt</TAXCODE>\n'
                      '\t\t\t\t\t\t\t<NOTE TYPE="remark"></NOTE>\n', text)

    def test_audi_vehicle_is_found_in_the_second_catalogue_in_utf8(self):
        data = self.post(get_entry("WAUZZZ8K9BA000001", [("1", "PART_NUMBER", "06E115562")]))
        self.assertIn('<INVOICE_TEXT LANG="de">\u00d6lfiltereinsatz</INVOICE_TEXT>'.encode("utf-8"), data)
        self.assertIn(b'<PRICE CURRENCY="EUR" TYPE="NET">18.75</PRICE>', data)

    def test_vehicle_of_no_demo_catalogue_is_unknown(self):
        data = self.post(get_entry("VSSZZZ6JZ9R000001", [("1", "PART_NUMBER", "1J0698151")]))
        self.assertIn(b'<PART_INFO ID="1" TYPE="unknown">', data)


if __name__ == "__main__":
    unittest.main()

"""The dealer's pages in a real browser: Debian's headless Chromium, driven through chromium-driver,
against Apache httpd serving the start page and Halmo, with the stand-in backbone as the hub.

Screenshots are kept in $ZUVA_BUILD_DIR/artifacts/halmo/. A missing browser or driver fails the
test: scripts/bootstrap installs chromium, chromium-driver and python3-selenium.
"""

import os
import shutil
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("ZUVA_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD_DIR = os.path.abspath(os.environ.get("ZUVA_BUILD_DIR", os.path.join(SOURCE_DIR, "build")))
sys.path.insert(0, os.path.join(SOURCE_DIR, "testsupport"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "deploy"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "backbone"))

import make_demo  # noqa: E402
import zuva_httpd  # noqa: E402
from backbone import BackboneProcess  # noqa: E402

try:
    from selenium import webdriver
except ImportError:
    # Debian's package lives beside the system's python; the tests may run under another one.
    sys.path.append("/usr/lib/python3/dist-packages")
    from selenium import webdriver
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support import expected_conditions  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
ARTIFACTS = os.path.join(BUILD_DIR, "artifacts", "halmo")
WAIT_SECONDS = 20

# The dealer's orders in the shared order list, as the order-information service writes them
# (ANSI, CR LF): order number "=" order number, then the fields, each followed by a tab.
ORDER_LIST = [
    "[INFO_0112345_WSO]",
    "100234=100234\tR\t2026-12-01\tWORKSHOPORDER\t10001\tM\xfcller Anna \tWVWZZZ1KZ6W000001\tGolf\t2006\t"
    "BKD\t2.0 TDI\tHDU\t6-Gang\tB-ZU 4711\t2006-03-01\t2027-03\t2027-03\t152000\t",
    "100241=100241\tR\t2026-12-03\tWORKSHOPORDER\t10007\tSchmidt Eva \tWAUZZZ8E0XA000002\tA4\t2004\t"
    "AVF\t1.9 TDI\tFRF\t5-Gang\tM-EV 77\t2004-06-15\t2026-06\t2026-06\t98000\t",
    "[INFO_0112345_SPO]",
    "200117=200117\tT\t2026-12-02\tSPAREPARTORDER\t10001\tM\xfcller Anna \t" + "\t" * 12,
]


def start_browser(profile):
    """Headless Chromium that reaches nothing but the test's own server."""
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1440,900", "--user-data-dir=" + profile):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_page_load_timeout(WAIT_SECONDS)
    return driver


class DealerPagesInTheBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for program in (CHROMIUM, CHROMEDRIVER):
            if not os.access(program, os.X_OK):
                raise AssertionError("%s is missing: run scripts/bootstrap" % program)
        os.makedirs(ARTIFACTS, exist_ok=True)
        cls.root = tempfile.mkdtemp(prefix="halmo-browser-")
        demo = make_demo.Demo(cls.root)
        os.makedirs(demo.backbone_data, exist_ok=True)
        cls.backbone = BackboneProcess(demo.backbone_data).start()
        try:
            env = make_demo.lay_out(cls.root, backbone_url="http://127.0.0.1:%d" % cls.backbone.port)
            with open(os.path.join(demo.trosk_settings, "ZuvaOrderList.ini"), "w", newline="",
                      encoding="latin-1") as f:
                f.write("\r\n".join(ORDER_LIST) + "\r\n")
            cls.httpd = zuva_httpd.Httpd(env=env, cgi_dir=os.path.join(BUILD_DIR, "bin"), mpm="event",
                                         server_conf=make_demo.halmo_pages_conf(os.path.join(BUILD_DIR, "bin")))
            cls.httpd.start()
            cls.browser = start_browser(os.path.join(cls.root, "browser-profile"))
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for name, stop in (("browser", "quit"), ("httpd", "stop"), ("backbone", "stop")):
            if hasattr(cls, name):
                getattr(getattr(cls, name), stop)()
        shutil.rmtree(cls.root, ignore_errors=True)

    def open_start_page(self):
        self.browser.get(self.httpd.url("/"))
        self.assertIn("/zuva/pages/index.html", self.browser.current_url)
        self.assertEqual(self.browser.find_element(By.TAG_NAME, "h1").text, "Requests")

    def submit(self, form_id, request=None):
        form = self.browser.find_element(By.ID, form_id)
        if request is not None:
            form.find_element(By.TAG_NAME, "summary").click()
            area = form.find_element(By.TAG_NAME, "textarea")
            area.clear()
            area.send_keys(request)
        form.find_element(By.TAG_NAME, "button").click()
        return WebDriverWait(self.browser, WAIT_SECONDS).until(
            expected_conditions.presence_of_element_located((By.CSS_SELECTOR, "a.back")))

    def screenshot(self, name):
        path = os.path.join(ARTIFACTS, name)
        self.assertTrue(self.browser.save_screenshot(path), path)

    def error_message(self):
        return self.browser.find_element(By.CSS_SELECTOR, "[role=alert]").text

    def test_list_order_shows_the_dealers_orders_as_a_table(self):
        self.browser.set_window_size(1440, 900)
        self.open_start_page()
        self.screenshot("halmo-start.png")
        self.submit("list-order")
        self.assertEqual(self.browser.title, "Orders \u2013 Zuva")
        headers = [th.text for th in self.browser.find_elements(By.CSS_SELECTOR, "table.orders th")]
        self.assertEqual(headers[:7], ["Order", "Kind", "Type", "Date", "Customer no.", "Customer", "Vehicle (VIN)"])
        rows = [[td.text for td in row.find_elements(By.TAG_NAME, "td")]
                for row in self.browser.find_elements(By.CSS_SELECTOR, "table.orders tbody tr")]
        self.assertEqual([row[:7] for row in rows], [
            ["100234", "Workshop", "R", "2026-12-01", "10001", "M\u00fcller Anna", "WVWZZZ1KZ6W000001"],
            ["100241", "Workshop", "R", "2026-12-03", "10007", "Schmidt Eva", "WAUZZZ8E0XA000002"],
            ["200117", "Parts", "T", "2026-12-02", "10001", "M\u00fcller Anna", ""],
        ])
        self.assertEqual(rows[0][9:], ["B-ZU 4711", "152000"])
        self.screenshot("halmo-orders.png")

        # On a phone-sized window every order is a card of labelled values.
        self.browser.set_window_size(390, 844)
        self.browser.refresh()
        WebDriverWait(self.browser, WAIT_SECONDS).until(
            expected_conditions.presence_of_element_located((By.CSS_SELECTOR, "table.orders")))
        self.assertFalse(self.browser.find_element(By.CSS_SELECTOR, "table.orders thead").is_displayed())
        self.screenshot("halmo-orders-narrow.png")
        self.browser.set_window_size(1440, 900)

    def test_a_failing_request_shows_the_error_message(self):
        self.open_start_page()
        self.submit("list-order", '<?xml version="1.0"?><MESSAGE><COMMAND><REQUEST NAME="ListOrder" ID="web-9">'
                                  '<PARAM NAME="REGION" VALUE="01"/><PARAM NAME="DEALER" VALUE="99999"/>'
                                  '</REQUEST></COMMAND></MESSAGE>')
        self.assertEqual(self.browser.title, "Error \u2013 Zuva")
        self.assertEqual(self.error_message().splitlines()[0], "No information")
        self.assertIn("Code ZUV9999E", self.error_message())
        self.screenshot("halmo-error.png")

        self.open_start_page()
        self.submit("list-order", '<?xml version="1.0"?><MESSAGE><COMMAND><REQUEST NAME="GetOrder" ID="web-10">'
                                  '<PARAM NAME="REGION" VALUE="01"/><PARAM NAME="DEALER" VALUE="12345"/>'
                                  '</REQUEST></COMMAND></MESSAGE>')
        self.assertEqual(self.error_message(), "Order missing\nCode CGI1004 \u00b7 request web-10")

    def test_forwarded_requests_come_back_through_the_backbone(self):
        self.open_start_page()
        self.submit("vehicle")
        self.assertIn("WVWZZZ1KZ6W000001", self.browser.find_element(By.TAG_NAME, "main").text)
        self.assertIn("Service CustomerVehicleData", self.browser.find_element(By.TAG_NAME, "main").text)
        self.open_start_page()
        self.submit("alive-test")
        self.assertEqual(self.browser.find_element(By.TAG_NAME, "h1").text, "The gateway is alive")
        services = [(r["service"], r["command"]) for r in self.backbone.requests()]
        self.assertIn(("CustomerVehicleData", "GetEntry"), services)


if __name__ == "__main__":
    unittest.main()

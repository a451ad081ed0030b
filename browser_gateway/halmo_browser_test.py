"""The dealer's pages in a real browser: Debian's headless Chromium, driven through chromium-driver,
against Apache httpd serving the start page and Halmo, with the stand-in backbone as the hub.

Screenshots are kept in $ZUVA_BUILD_DIR/artifacts/halmo/; halmo-demo-orders.png, the orders the
demo makes, is the README's picture docs/screenshots/halmo-orders.png. A missing browser, driver or
axe-core fails the test: scripts/bootstrap installs chromium, chromium-driver, python3-selenium and
(with npm) axe-core in tools/browser/.
"""

import json
import os
import shutil
import sys
import tempfile
import unittest
import urllib.request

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
from selenium.common.exceptions import TimeoutException, UnexpectedAlertPresentException  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support import expected_conditions  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
ARTIFACTS = os.path.join(BUILD_DIR, "artifacts", "halmo")
WAIT_SECONDS = 20
AXE_SCRIPT = os.path.join(SOURCE_DIR, "tools", "browser", "node_modules", "axe-core", "axe.min.js")
AXE_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"]
EXAMPLES = os.path.join(SOURCE_DIR, "examples")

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

# Answers of a service behind the backbone that try to run script in the dealer's browser, the
# page's type and the text it shows: the answer as it came (not XML: passed on as text) and markup
# inside a well-formed answer (rendered, the markup shown as text).
HOSTILE_STOCK_ANSWERS = [
    ("not XML", "<p>stock <img src=x onerror=alert(14)><script>alert(15)</script>", "text/plain",
     "<p>stock <img src=x onerror=alert(14)><script>alert(15)</script>"),
    ("markup in values", '<?xml version="1.0"?><MESSAGE><RESULT><RESPONSE NAME="GetStockInformation">'
     '<DATA><STOCK>&lt;img src=x onerror="window.__xss=1"&gt;</STOCK><script>window.__xss=2</script>'
     '</DATA></RESPONSE></RESULT></MESSAGE>', "text/html",
     'STOCK\n<img src=x onerror="window.__xss=1">\nscript\nwindow.__xss=2'),
]


def remove_file(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def start_browser(profile):
    """Headless Chromium that reaches nothing but the test's own server."""
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1440,900", "--user-data-dir=" + profile):
        options.add_argument(flag)
    # An alert stays open for the test to find, and the console shows what a policy blocked.
    options.set_capability("unhandledPromptBehavior", "ignore")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_page_load_timeout(WAIT_SECONDS)
    return driver


class DealerPagesInTheBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for program in (CHROMIUM, CHROMEDRIVER):
            if not os.access(program, os.X_OK):
                raise AssertionError("%s is missing: run scripts/bootstrap" % program)
        if not os.path.isfile(AXE_SCRIPT):
            raise AssertionError("%s is missing: run scripts/bootstrap" % AXE_SCRIPT)
        os.makedirs(ARTIFACTS, exist_ok=True)
        cls.root = tempfile.mkdtemp(prefix="halmo-browser-")
        cls.demo = make_demo.Demo(cls.root)
        os.makedirs(cls.demo.backbone_data, exist_ok=True)
        cls.backbone = BackboneProcess(cls.demo.backbone_data).start()
        try:
            cls.backbone_url = "http://127.0.0.1:%d" % cls.backbone.port
            env = make_demo.lay_out(cls.root, backbone_url=cls.backbone_url)
            cls.httpd = zuva_httpd.Httpd(env=env, cgi_dir=os.path.join(BUILD_DIR, "bin"), mpm="event",
                                         modules=[("headers_module",
                                                   os.path.join(zuva_httpd.MODULE_DIR, "mod_headers.so"))],
                                         server_conf=make_demo.halmo_pages_conf(os.path.join(BUILD_DIR, "bin")))
            cls.httpd.start()
            make_demo.register_services(cls.backbone_url, cls.httpd.url("/cgi-bin/"))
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

    def setUp(self):
        self.write_order_list(ORDER_LIST)
        self.browser.get_log("browser")  # what earlier tests left in the console

    def write_order_list(self, lines):
        with open(self.order_list_path(), "w", newline="", encoding="latin-1") as f:
            f.write("\r\n".join(lines) + "\r\n")

    def order_list_path(self):
        return os.path.join(self.demo.trosk_settings, "ZuvaOrderList.ini")

    def script_backbone_answer(self, service, command, text):
        """The stand-in backbone answers <service>/<command> with text until the test ends."""
        path = os.path.join(self.demo.backbone_data, service, command + ".xml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        self.addCleanup(remove_file, path)

    def open_start_page(self):
        self.browser.get(self.httpd.url("/"))
        self.assertIn("/zuva/pages/index.html", self.browser.current_url)
        self.assertEqual(self.browser.find_element(By.TAG_NAME, "h1").text, "Requests")

    def submit(self, form_id, request=None):
        """Sends the card's request and waits for the rendered answer page."""
        self.press(form_id, request)
        return WebDriverWait(self.browser, WAIT_SECONDS).until(
            expected_conditions.presence_of_element_located((By.CSS_SELECTOR, "a.back")))

    def press(self, form_id, request=None):
        form = self.browser.find_element(By.ID, form_id)
        if request is not None:
            form.find_element(By.TAG_NAME, "summary").click()
            area = form.find_element(By.TAG_NAME, "textarea")
            area.clear()
            area.send_keys(request)
        form.find_element(By.TAG_NAME, "button").click()

    def wait_for_any_answer(self):
        """Waits until the gateway's answer has loaded, whatever it is; an open alert ends the wait."""
        def loaded(driver):
            try:
                return (driver.current_url.endswith("/zuva/Halmo")
                        and driver.execute_script("return document.readyState") == "complete")
            except UnexpectedAlertPresentException:
                return True
        WebDriverWait(self.browser, WAIT_SECONDS).until(loaded)

    def assert_no_script_ran(self):
        self.assertEqual(self.alerts_shown(), [])
        self.assertIsNone(self.browser.execute_script("return window.__xss"))

    def alerts_shown(self):
        """The texts of the alerts the page opened, each closed (closing one may let the next open)."""
        texts = []
        while True:
            try:
                WebDriverWait(self.browser, 1).until(expected_conditions.alert_is_present())
            except TimeoutException:
                return texts
            alert = self.browser.switch_to.alert
            texts.append(alert.text)
            alert.dismiss()

    def assert_no_policy_violation(self):
        """Nothing of the page was blocked by its content security policy."""
        blocked = [entry["message"] for entry in self.browser.get_log("browser")
                   if "Content Security Policy" in entry["message"]]
        self.assertEqual(blocked, [])

    def axe_violations(self):
        """axe-core's findings on the current page: rule id and the elements it names."""
        with open(AXE_SCRIPT, encoding="utf-8") as f:
            self.browser.execute_script(f.read())
        self.browser.set_script_timeout(WAIT_SECONDS)
        return self.browser.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "axe.run(document, {runOnly: {type: 'tag', values: arguments[0]}, resultTypes: ['violations']})"
            "  .then(r => done(r.violations.map(v => ({id: v.id, help: v.help,"
            "                                          nodes: v.nodes.map(n => n.target.join(' '))}))),"
            "        e => done([{id: 'axe failed', help: String(e), nodes: []}]));", AXE_TAGS)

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
        # The table's own style sheet applies: the page's policy lets it in.
        self.assertEqual(self.browser.find_element(By.CSS_SELECTOR, "header.bar").value_of_css_property(
            "background-color"), "rgba(11, 92, 173, 1)")
        self.assert_no_policy_violation()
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

    def test_the_orders_the_demo_makes_are_the_readmes_picture(self):
        # The README's steps: a subscription and the dealer side's order data, sent to Brisko
        # through the hub, with the examples' hub address replaced by this test's backbone.
        os.remove(self.order_list_path())
        for example in ("brisko-subscription.xml", "brisko-subscriptiondata.xml"):
            with open(os.path.join(EXAMPLES, example), "rb") as f:
                body = f.read().replace(b"http://127.0.0.1:8081", self.backbone_url.encode())
            request = urllib.request.Request(self.backbone_url + "/OrderServiceParts.bb", data=body,
                                             headers={"Content-Type": "text/xml"})
            opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
            with opener.open(request, timeout=60) as answer:
                self.assertIn(b"<RESULT>", answer.read())
        self.browser.set_window_size(1440, 900)
        self.open_start_page()
        self.submit("list-order")
        rows = [[td.text for td in row.find_elements(By.TAG_NAME, "td")]
                for row in self.browser.find_elements(By.CSS_SELECTOR, "table.orders tbody tr")]
        self.assertEqual([row[0] for row in rows], ["WO-1001", "WO-1002"])
        self.assertEqual(rows[0][4:7], ["10001", "M\u00fcller Anna", "WVWZZZ1KZ6W000001"])
        self.screenshot("halmo-demo-orders.png")

    def test_script_in_a_service_answer_never_runs(self):
        for name, answer, content_type, shown in HOSTILE_STOCK_ANSWERS:
            with self.subTest(name):
                self.script_backbone_answer("ShopData", "GetStockInformation", answer)
                self.open_start_page()
                self.press("stock")
                self.wait_for_any_answer()
                self.assert_no_script_ran()
                self.assertEqual(self.browser.execute_script("return document.contentType"), content_type)
                self.assertIn(shown, self.browser.find_element(By.TAG_NAME, "body").text)

    def test_every_reply_carries_the_pages_policy(self):
        # The static pages (mod_headers) and the gateway's own replies, through the web server.
        for path in ("/zuva/pages/index.html", "/zuva/pages/halmo.css", "/zuva/Halmo?requesttyp=init"):
            with self.subTest(path):
                status, headers, _ = self.httpd.get(path)
                self.assertEqual(status, 200)
                self.assertEqual([headers.get(name) for name in ("Content-Security-Policy",
                                                                  "X-Content-Type-Options", "X-Frame-Options")],
                                 ["default-src 'none'; style-src 'self'; form-action 'self'; base-uri 'none'; "
                                  "frame-ancestors 'none'", "nosniff", "DENY"])

    def test_pages_pass_the_accessibility_audit(self):
        error_request = ('<?xml version="1.0"?><MESSAGE><COMMAND><REQUEST NAME="ListOrder" ID="web-9">'
                         '<PARAM NAME="REGION" VALUE="01"/></REQUEST></COMMAND></MESSAGE>')
        pages = [("start page", None, None), ("order list", "list-order", None),
                 ("error page", "list-order", error_request)]
        # 1024 pixels: the order table scrolls sideways; 390: a phone, every order a card.
        for width in (1024, 390):
            self.browser.set_window_size(width, 900)
            for name, form_id, request in pages:
                with self.subTest(name, width=width):
                    self.open_start_page()
                    if form_id is not None:
                        self.submit(form_id, request)
                    self.assertEqual(self.axe_violations(), [])
                    self.assert_no_policy_violation()
        self.browser.set_window_size(1440, 900)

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

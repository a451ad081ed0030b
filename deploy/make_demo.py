"""Lays out a demo installation of the services in one writable folder.

    python3 deploy/make_demo.py ROOT        lays out ROOT and prints the environment it needs

or, from Python:

    import make_demo
    env = make_demo.lay_out("/path/to/demo")       # the variables the CGI programs need

The layout (paths below ROOT):

    registry.reg                      the registry (ZUVA_REGISTRY):
                                        SOFTWARE\\Brenlo\\KOVUS  IniPath          -> settings
                                        SOFTWARE\\Brenlo\\ZUVA   InstallationPath -> catalogue
    settings/                         settings folder of Dravo and Vesk
    ProgramData/Brenlo/ZUVA TROSK Services/CONFIG/
                                      settings folder of Brisko and Halmo: Brisko.ini ([Settings]
                                      TroskNet = the backbone base URL, TroskNetAllowed = the
                                      same, the only backbone a Subscription may name), Halmo.ini,
                                      UpdateOrderPath.ini (brand INIs, station DEMO01),
                                      halmo.xsl (Halmo.ini [Settings] Style)
    backbone/                         data folder of the stand-in backbone (tools/backbone): the
                                      dealer side's services as scripted answers
    selv/<brand code>/                import folders of the ordering system (SELV_PATH)
    imported/<brand code>/            where the stand-in import library (substitutes/qx58Orders)
                                      moves the orders Brisko hands over (SELV_IMPORTED), with its
                                      log qx58Orders.log
    settings/Vesk.ini                 [Settings] Debug, and PORSCHE naming brands/zuva_PO.ini
    settings/DravoInfo.ini            [Settings] Debug, [PFADE] SAVEPATH -> catalogue_orders,
                                      [MESSAGE_TO_STATIONS] STATION_1 = DEMO01
    catalogue_orders/                 Dravo's order folder (Scrutinize ... GetResult)
    catalogue/PROGRAM/Program.ini     one release, "ZUVA64"
    catalogue/PROGRAM/ZUVA64/PROG1/   Revision.ini and the brand INIs zuva_VW.ini ... zuva_SK.ini
    catalogue/PROGRAM/ZUVA64/PROG2/   Revision.ini (older revision: PROG1 is the one in use)
    catalogue/PROGRAM/ZUVA64/PROG1/parts_VW.txt, parts_AU.txt
                                      GetEntry's demo parts data (stand-in parts-data library)
    brands/zuva_PO.ini                Porsche's brand INI, found through Vesk.ini (no OLMA key)
    orders/<brand code>/              the order folders (VZ_PATH) of the ordering system
    ProgramData/ LocalAppData/ ProgramFiles/ ProgramFilesX86/ drive/ mailbox/
                                      special folders, drive root and station mailbox

Each service adds its part in a function of its own, listed in SERVICE_LAYOUTS. Laying out an
existing folder again rewrites the settings and keeps the order files.

The backbone: lay_out(root, backbone_url="http://127.0.0.1:8081") writes that base URL into
Brisko.ini; the stand-in backbone then runs with demo.backbone_data as its data folder, and
register_services(backbone_url, "http://127.0.0.1:8080/cgi-bin/") registers Brisko, Dravo and
Vesk at its hub, so that "<backbone_url>/<service name>.bb" reaches them (HUB_SERVICES).
"""

import os
import sys
import urllib.request

CATALOGUE_RELEASE = "ZUVA64"
CATALOGUE_BRANDS = ("VW", "AU", "SE", "SK")


def ini_text(sections):
    """An INI file as the Windows programs write it: CR LF line ends."""
    lines = []
    for name, values in sections:
        lines.append("[%s]" % name)
        lines += ["%s=%s" % (key, value) for key, value in values]
    return "\r\n".join(lines) + "\r\n"


def reg_quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def registry_text(keys):
    """A .reg file: keys is a list of (key path, [(value name, text)])."""
    lines = ["Windows Registry Editor Version 5.00", ""]
    for key, values in keys:
        lines.append("[HKEY_LOCAL_MACHINE\\%s]" % key)
        lines += ["%s=%s" % (reg_quoted(name), reg_quoted(value)) for name, value in values]
        lines.append("")
    return "\r\n".join(lines)


def write_file(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="") as f:
        f.write(text)


# Service names at the backbone's hub and the programs that serve them.
HUB_SERVICES = (("OrderServiceParts", "Brisko"), ("PartsCatalog", "Dravo"), ("PartsPurchase", "Vesk"))


class Demo:
    """Paths of one demo installation."""

    def __init__(self, root, backbone_url=None):
        self.root = os.path.abspath(root)
        self.backbone_url = backbone_url  # the backbone base URL, without a trailing "/"

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    @property
    def settings(self):
        return self.path("settings")

    @property
    def catalogue(self):
        return self.path("catalogue")

    @property
    def trosk_settings(self):
        """Settings folder of Brisko and Halmo: the common application-data folder's CONFIG."""
        return self.path("ProgramData", "Brenlo", "ZUVA TROSK Services", "CONFIG")

    @property
    def backbone_data(self):
        return self.path("backbone")

    def import_folder(self, brand_code="VW"):
        """SELV_PATH of a brand: the ordering system's import folder."""
        return self.path("selv", brand_code) + "/"

    def imported_folder(self, brand_code="VW"):
        """SELV_IMPORTED of a brand: where the stand-in import library puts imported orders."""
        return self.path("imported", brand_code) + "/"

    def program_folder(self, name="PROG1"):
        return self.path("catalogue", "PROGRAM", CATALOGUE_RELEASE, name)

    def order_folder(self, brand_code="VW"):
        """VZ_PATH of a brand: a prefix, so it ends with "/"."""
        return self.path("orders", brand_code) + "/"

    def environment(self):
        return {
            "ZUVA_REGISTRY": self.path("registry.reg"),
            "PROGRAMDATA": self.path("ProgramData"),
            "LOCALAPPDATA": self.path("LocalAppData"),
            "PROGRAMFILES": self.path("ProgramFiles"),
            "PROGRAMFILES(X86)": self.path("ProgramFilesX86"),
            "SYSTEMDRIVE": self.path("drive"),
            "NUDRA_MAILBOX": self.path("mailbox"),
        }


def lay_out_common(demo):
    os.makedirs(demo.trosk_settings, exist_ok=True)
    for name in ("settings", "ProgramData", "LocalAppData", "ProgramFiles", "ProgramFilesX86", "drive",
                 "mailbox"):
        os.makedirs(demo.path(name), exist_ok=True)
    write_file(demo.path("registry.reg"), registry_text([
        ("SOFTWARE\\Brenlo\\KOVUS", [("IniPath", demo.settings)]),
        ("SOFTWARE\\Brenlo\\ZUVA", [("InstallationPath", demo.catalogue)]),
    ]))


def lay_out_catalogue(demo):
    """A catalogue installation with one release and two program folders."""
    write_file(demo.path("catalogue", "PROGRAM", "Program.ini"), ini_text([
        ("RELEASE1", [("version", CATALOGUE_RELEASE), ("revisionMainNr", "64"), ("revisionNr", "0")]),
    ]))
    write_file(os.path.join(demo.program_folder("PROG1"), "Revision.ini"),
               ini_text([("Revision", [("revisionNr", "2")])]))
    write_file(os.path.join(demo.program_folder("PROG2"), "Revision.ini"),
               ini_text([("Revision", [("revisionNr", "1")])]))
    for code in CATALOGUE_BRANDS:
        write_file(os.path.join(demo.program_folder(), "zuva_%s.ini" % code),
                   ini_text([("VARIABLE", [("VZ_PATH", demo.order_folder(code)),
                                           ("SELV_PATH", demo.import_folder(code)),
                                           ("SELV_IMPORTED", demo.imported_folder(code))])]))
        os.makedirs(demo.order_folder(code), exist_ok=True)
        os.makedirs(demo.import_folder(code), exist_ok=True)
        os.makedirs(demo.imported_folder(code), exist_ok=True)


def lay_out_vesk(demo, debug):
    """Vesk.ini and Porsche's brand INI, which only Vesk.ini names."""
    write_file(demo.path("brands", "zuva_PO.ini"), ini_text([("VARIABLE", [("VZ_PATH", demo.order_folder("PO"))])]))
    os.makedirs(demo.order_folder("PO"), exist_ok=True)
    write_file(os.path.join(demo.settings, "Vesk.ini"), ini_text([
        ("Settings", [("Debug", "1" if debug else "0"), ("PORSCHE", demo.path("brands", "zuva_PO.ini"))]),
    ]))


def lay_out_dravo(demo, debug):
    """DravoInfo.ini: the order folder and one station, whose mailbox shows new-order messages."""
    os.makedirs(demo.path("catalogue_orders"), exist_ok=True)
    write_file(os.path.join(demo.settings, "DravoInfo.ini"), ini_text([
        ("Settings", [("Debug", "1" if debug else "0")]),
        ("PFADE", [("SAVEPATH", demo.path("catalogue_orders"))]),
        ("MESSAGE_TO_STATIONS", [("STATION_1", "DEMO01")]),
    ]))


# GetEntry's demo parts data, served by the stand-in parts-data library: the VIN prefixes each
# catalogue serves, and per number its matches (see substitutes/ZuvaPartsData/README.md).
DEMO_PARTS_DATA = {
    "VW": ["VEHICLES WVW WV1 WV2",
           "P|1J0698151|1J0698151A|Bremsbelagsatz vorn|       89,90|61|ST|VA|1",
           "P|N0138492|N0138492|Schraube M8x20|        0,85|9 |ST|  |0",
           "P|N0138492|N0138493|Schraube M8x25|        0,95|9 |ST|  |0",
           "P|N0138492|N0138494|Schraube M8x30|        1,10|9 |ST|  |0",
           "B|698151|1J0698151A|Bremsbelagsatz vorn|       89,90|61|ST|VA|1",
           "P|1K0129620|1K0129620D|Luftfilter|       24,50|12|ST|TL|0"],
    "AU": ["VEHICLES WAU TRU",
           "P|8E0698151|8E0698151B|Bremsbelagsatz vorn|      112,40|61|ST|VA|0",
           "P|06E115562|06E115562C|\xd6lfiltereinsatz|       18,75|11|ST|TL|1"],
}


def lay_out_parts_data(demo, debug):
    """Catalogue values for every brand INI; parts data for VW and Audi, so that GetEntry answers."""
    for code in CATALOGUE_BRANDS:
        sections = [("KONFIGURATION", [("waehrung", "EUR"), ("mwst_name", "MwSt"), ("mwst_values", "19"),
                                       ("language", "Deutsch")])]
        if code in DEMO_PARTS_DATA:
            sections.append(("PARTSDATA", [("DataFile", "parts_%s.txt" % code)]))
            with open(os.path.join(demo.program_folder(), "parts_%s.txt" % code), "w", newline="",
                      encoding="latin-1") as f:
                f.write("\r\n".join(DEMO_PARTS_DATA[code]) + "\r\n")
        # The brand INIs were just written by lay_out_catalogue; these sections go after its own.
        with open(os.path.join(demo.program_folder(), "zuva_%s.ini" % code), "a", newline="") as f:
            f.write(ini_text(sections))


BRISKO_BRAND_KEYS = (("VW", "VW"), ("AUDI", "AU"), ("SEAT", "SE"), ("SKODA", "SK"))


def lay_out_brisko(demo, debug):
    """Brisko.ini with the backbone base URL, and UpdateOrderPath.ini: brand INIs and the station list.
    A Subscription or reconstruction may name the demo's own backbone only (TroskNetAllowed); without
    a backbone, none."""
    settings = [("Debug", "1" if debug else "0")]
    if demo.backbone_url:
        settings.append(("TroskNet", demo.backbone_url))
    settings.append(("TroskNetAllowed", demo.backbone_url or ""))
    write_file(os.path.join(demo.trosk_settings, "Brisko.ini"), ini_text([("Settings", settings)]))
    write_file(os.path.join(demo.trosk_settings, "UpdateOrderPath.ini"), ini_text([
        ("Settings", [(key, os.path.join(demo.program_folder(), "zuva_%s.ini" % code))
                      for key, code in BRISKO_BRAND_KEYS]),
        ("MESSAGE_TO_STATIONS", [("STATION_1", "DEMO01")]),
    ]))


# The dealer's pages: Halmo's style sheet and the start page with its styles, shipped beside Halmo.
HALMO_PAGES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                           "browser_gateway", "pages")

def lay_out_halmo(demo, debug):
    """Halmo.ini with the style sheet; Halmo reads the backbone base URL from Brisko.ini and the
    order list that Brisko keeps (ZuvaOrderList.ini) in the same folder."""
    write_file(os.path.join(demo.trosk_settings, "Halmo.ini"), ini_text([
        ("Settings", [("Debug", "1" if debug else "0"), ("Style", "halmo.xsl")]),
    ]))
    with open(os.path.join(HALMO_PAGES, "halmo.xsl"), "rb") as f:
        style = f.read()
    with open(os.path.join(demo.trosk_settings, "halmo.xsl"), "wb") as f:
        f.write(style)


# What the static pages may use, as Halmo's own replies say it (mod_headers, where it is loaded):
# their style sheet, forms that post to the gateway; no script, no framing, no type guessing.
HALMO_PAGES_HEADERS = [
    "Header always set Content-Security-Policy \"default-src 'none'; style-src 'self'; form-action 'self';"
    " base-uri 'none'; frame-ancestors 'none'\"",
    "Header always set X-Content-Type-Options nosniff",
    "Header always set X-Frame-Options DENY",
]


def halmo_pages_conf(cgi_dir, pages=HALMO_PAGES):
    """Apache httpd configuration that serves the dealer's pages as the Debian package does:
    the start page /zuva/pages/index.html (also reached from "/") posts to /zuva/Halmo."""
    def quoted(text):
        return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')
    return "\n".join([
        "Alias /zuva/pages/ " + quoted(pages + "/"),
        "<Directory %s>" % quoted(pages), "    Require all granted",
        "    <IfModule headers_module>"] + ["        " + line for line in HALMO_PAGES_HEADERS] + [
        "    </IfModule>", "</Directory>",
        'ScriptAliasMatch "^/zuva/(Halmo)$" ' + quoted(os.path.join(cgi_dir, "$1")),
        "AddType text/html .html", "AddType text/css .css",
        "RedirectMatch ^/$ /zuva/pages/index.html"])


def result_text(command, dtd, data):
    return ('<?xml version="1.0" encoding="ISO-8859-1"?>\n<MESSAGE DTD="XMLMSG" VERSION="1.2.0.0"><RESULT>'
            '<RESPONSE NAME="%s" DTD="%s" VERSION="1.0.0.0" IDREFS="1"><DATA>%s</DATA></RESPONSE>'
            '</RESULT></MESSAGE>\n' % (command, dtd, data))


# The dealer side's services, as the stand-in backbone answers them: <service>/default.xml.
DEALER_SIDE_ANSWERS = {
    "BusinessPartnerData": result_text(
        "GetEntry", "BusinessPartnerData",
        '<BUSINESS_PARTNER><ACCOUNT_NO>10001</ACCOUNT_NO><NAME TYPE="LAST">M&#252;ller</NAME>'
        '<NAME TYPE="FIRST">Anna</NAME></BUSINESS_PARTNER>'),
    "CustomerVehicleData": result_text(
        "GetEntry", "CustomerVehicleData",
        "<VEHICLE><VEHICLE_REF>WVWZZZ1KZ6W000001</VEHICLE_REF><VEHICLE_TYPE>Golf</VEHICLE_TYPE><MY>2006</MY>"
        "<ENGINE><ENGINE_CODE>BKD</ENGINE_CODE><DESCRIPTION>2.0 TDI</DESCRIPTION></ENGINE>"
        "<TRANSMISSION><TRANSMISSION_CODE>HDU</TRANSMISSION_CODE><DESCRIPTION>6-Gang</DESCRIPTION>"
        "</TRANSMISSION><REGISTRATION><LICENSE_TAGS>B-ZU 4711</LICENSE_TAGS><LICENSE_DATE>2006-03-01"
        "</LICENSE_DATE></REGISTRATION><HISTORY><HU>2027-03</HU><AU>2027-03</AU><ODOMETER>152000</ODOMETER>"
        "</HISTORY></VEHICLE>"),
    "WorkshopOrder": result_text(
        "listorder", "WorkshopOrder",
        "<ORDER><ORDER_NO>WO-1001</ORDER_NO><ORDER_TYPE>R</ORDER_TYPE><DATE>2026-12-01</DATE>"
        "<CUSTOMER_REF>10001</CUSTOMER_REF><VEHICLE_REF>WVWZZZ1KZ6W000001</VEHICLE_REF></ORDER>"),
    "SparepartOrder": result_text(
        "listorder", "SparepartOrder",
        "<ORDER><ORDER_NO>SO-2001</ORDER_NO><ORDER_TYPE>T</ORDER_TYPE><DATE>2026-12-02</DATE>"
        "<CUSTOMER_REF>10001</CUSTOMER_REF></ORDER>"),
    "ShopData": result_text(
        "GetStockInformation", "ShopData",
        '<SPAREPART><SPAREPART_NO>1J0698151A</SPAREPART_NO><STOCK>4</STOCK></SPAREPART>'),
}


def lay_out_backbone(demo, debug):
    """The stand-in backbone's data folder with the dealer side's answers."""
    for service, text in DEALER_SIDE_ANSWERS.items():
        write_file(os.path.join(demo.backbone_data, service, "default.xml"), text)


def register_services(backbone_url, cgi_url, services=HUB_SERVICES):
    """Registers the services at the backbone's hub as the registration library does (AddService,
    then Activate): each service name is then reached at backbone_url + "/<name>.bb", which the hub
    forwards to cgi_url + program. Returns the hub's answers."""
    entries = "".join('<SERVICE NAME="%s" COMMENT="demo" URL="%s%s" ACCESS="all" ADMINACCESS="" ADMINURL=""'
                      ' STATUS="new"/>' % (name, cgi_url, program) for name, program in services)
    answers = []
    for command, data in (("AddService", "<DATA><SERVICES>%s</SERVICES></DATA>" % entries), ("Activate", "")):
        body = ('<?xml version="1.0" encoding="ISO-8859-1"?>\n<MESSAGE DTD="XMLMSG" VERSION="1.2.0.0"><COMMAND>'
                '<REQUEST NAME="%s" DTD="TroskNet" VERSION="1.0.0.0" ID="1.2">%s</REQUEST></COMMAND></MESSAGE>'
                % (command, data)).encode("latin-1")
        request = urllib.request.Request(backbone_url + "/TroskNet.bb", data=body, method="POST",
                                         headers={"Content-Type": "text/xml"})
        # The hub is local: no proxy of the environment stands in between.
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(request, timeout=30) as response:
            answers.append(response.read())
    return answers


# Each service's part of the installation: function(demo, debug).
SERVICE_LAYOUTS = [lay_out_vesk, lay_out_dravo, lay_out_parts_data, lay_out_brisko, lay_out_halmo,
                   lay_out_backbone]


def lay_out(root, debug=True, backbone_url=None):
    """Lays out the demo installation below root; returns the environment the programs need.

    backbone_url, the backbone's base URL, goes into Brisko.ini ([Settings] TroskNet)."""
    demo = Demo(root, backbone_url)
    lay_out_common(demo)
    lay_out_catalogue(demo)
    for service_layout in SERVICE_LAYOUTS:
        service_layout(demo, debug)
    return demo.environment()


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make_demo.py ROOT\n")
        return 2
    for name, value in sorted(lay_out(argv[1]).items()):
        print("%s=%s" % (name, value))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

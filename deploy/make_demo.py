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
"""

import os
import sys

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


class Demo:
    """Paths of one demo installation."""

    def __init__(self, root):
        self.root = os.path.abspath(root)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    @property
    def settings(self):
        return self.path("settings")

    @property
    def catalogue(self):
        return self.path("catalogue")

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
                   ini_text([("VARIABLE", [("VZ_PATH", demo.order_folder(code))])]))
        os.makedirs(demo.order_folder(code), exist_ok=True)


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


# Each service's part of the installation: function(demo, debug).
SERVICE_LAYOUTS = [lay_out_vesk, lay_out_dravo, lay_out_parts_data]


def lay_out(root, debug=True):
    """Lays out the demo installation below root; returns the environment the programs need."""
    demo = Demo(root)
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

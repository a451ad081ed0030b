#!/usr/bin/env python3
"""Checks the Windows programs and DLLs of a build with mingw-w64's objdump:

  check_binaries.py OBJDUMP FILE...

- every file imports only DLLs that every Windows has (the C++ runtime and winpthread are linked
  in, so no mingw DLL may appear); Kolvit.dll also imports Provide.dll, which the catalogue
  installation brings, and from it only CPR_GetTestText and ordinal 3;
- Kolvit.dll exports exactly ZuvaRegService, ZuvaUnregService and ZuvaRegClient, undecorated;
- Provide.dll exports ProvideInitialize under ordinal 3.

Prints each file's imported DLLs and Kolvit.dll's export table; exits with 1 on any finding."""

import os
import re
import subprocess
import sys

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "advapi32.dll", "ws2_32.dll", "winhttp.dll", "ole32.dll",
               "oleaut32.dll", "shell32.dll", "msvcrt.dll", "ucrtbase.dll"}
KOLVIT_EXPORTS = ["ZuvaRegClient", "ZuvaRegService", "ZuvaUnregService"]
# What Kolvit takes from Provide.dll: a name and an ordinal ("#3").
KOLVIT_FROM_PROVIDE = {"CPR_GetTestText", "#3"}


def is_system_dll(name):
    name = name.lower()
    return name in SYSTEM_DLLS or (name.startswith("api-ms-win-crt-") and name.endswith(".dll"))


def imports(dump):
    """{DLL name: [imported names, "#n" for an ordinal]} from objdump -p's import tables: after
    "DLL Name:" and the column heads, one row per entry up to a blank line."""
    tables = {}
    current = None
    for line in dump.splitlines():
        match = re.match(r"\s*DLL Name: (\S+)", line)
        if match:
            current = tables.setdefault(match.group(1), [])
        elif current is not None and not line.strip():
            current = None
        elif current is not None and not line.strip().startswith("vma:"):
            fields = line.split()
            # An ordinal import: the entry's top bit set, the ordinal in its low 16 bits.
            current.append(fields[-1] if fields[-1] != "<none>" else "#%d" % (int(fields[0], 16) & 0xFFFF))
    return tables


def exports(dump):
    """[(ordinal, name)] from objdump -p's export name table."""
    base = re.search(r"Ordinal Base\s+(\d+)", dump)
    table = re.search(r"\[Ordinal/Name Pointer\] Table\n((?:\t\[.*\n)*)", dump)
    if not base or not table:
        return []
    return [(int(index) + int(base.group(1)), name)
            for index, name in re.findall(r"\[\s*(\d+)\] (\S+)", table.group(1))]


def check(objdump, path):
    """The findings for one file, and what is printed about it."""
    dump = subprocess.run([objdump, "-p", path], stdout=subprocess.PIPE, check=True, text=True).stdout
    name = os.path.basename(path)
    findings, report = [], []
    imported = imports(dump)
    report.append("%s imports: %s" % (name, ", ".join(sorted(imported, key=str.lower))))
    for dll, names in imported.items():
        if is_system_dll(dll):
            continue
        if name == "Kolvit.dll" and dll == "Provide.dll" and set(names) <= KOLVIT_FROM_PROVIDE:
            continue
        findings.append("%s imports %s (%s)" % (name, dll, ", ".join(names)))
    exported = exports(dump)
    if name == "Kolvit.dll":
        report += ["  export %d %s" % entry for entry in exported]
        if sorted(export for _, export in exported) != KOLVIT_EXPORTS:
            findings.append("Kolvit.dll exports %s" % [export for _, export in exported])
    if name == "Provide.dll" and (3, "ProvideInitialize") not in exported:
        findings.append("Provide.dll lacks ProvideInitialize as ordinal 3: %s" % exported)
    return findings, report


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    findings = []
    for path in argv[2:]:
        found, report = check(argv[1], path)
        print("\n".join(report))
        findings += found
    for finding in findings:
        print("FAIL: " + finding)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

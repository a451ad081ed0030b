"""Shared steps of scripts/bench-vesk and scripts/bench-start: the minimal C program they measure
the services against, and the C start-up driver."""

import os
import subprocess
import urllib.parse

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))

# Document type and version of each program's AliveTest.
ALIVE_TESTS = {
    "Vesk": ("PartsPurchase", "1.4.0.0"),
    "Brisko": ("OrderServiceParts", "1.0.0.1"),
    "Dravo": ("PartsCatalog", "1.0.0.0"),
    "Halmo": ("Zuva", "1.1.1.0"),
}


def alive_test(dtd, version):
    return ('<?xml version="1.0" encoding="ISO-8859-1"?>\n<MESSAGE DTD="XMLMSG" VERSION="1.4.0.0"><COMMAND>'
            '<REQUEST NAME="AliveTest" DTD="%s" VERSION="%s" ID="1000"/></COMMAND></MESSAGE>'
            % (dtd, version)).encode("latin-1")


def halmo_alive_test_form():
    """The form a dealer's page posts to Halmo for an AliveTest (its field "data")."""
    return b"data=" + urllib.parse.quote_from_bytes(alive_test(*ALIVE_TESTS["Halmo"]), safe="").encode()


def c_string(data):
    """bytes as a C string literal (octal escapes, so any byte is safe)."""
    return '"' + "".join("\\%03o" % b for b in data) + '"'


def build_fixed_reply_program(work, program, reply, source="fixed_reply.c", libraries=()):
    """Builds a minimal dynamically linked C program of bench/ (by default the one that reads
    the body and prints reply, header included) as the file program, with reply as its
    FIXED_REPLY; work holds its generated header."""
    include_dir = os.path.join(work, os.path.basename(program) + ".include")
    os.makedirs(include_dir, exist_ok=True)
    with open(os.path.join(include_dir, "fixed_reply.h"), "w") as f:
        f.write("#define FIXED_REPLY %s\n" % c_string(reply))
    flags = []
    if libraries:
        flags = subprocess.run(["pkg-config", "--cflags", "--libs"] + list(libraries), check=True,
                               capture_output=True, text=True).stdout.split()
    subprocess.run(["cc", "-O2", "-I", include_dir, "-o", program, os.path.join(BENCH_DIR, source)] + flags,
                   check=True)
    return program


def build_start_driver(work):
    """Builds bench/start_bench.c into work; returns its path."""
    driver = os.path.join(work, "start_bench")
    subprocess.run(["cc", "-O2", "-o", driver, os.path.join(BENCH_DIR, "start_bench.c")], check=True)
    return driver

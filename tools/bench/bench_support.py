"""Shared steps of scripts/bench-vesk and scripts/bench-start: the minimal C program they measure
the services against, and the C start-up driver."""

import os
import subprocess

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))


def c_string(data):
    """bytes as a C string literal (octal escapes, so any byte is safe)."""
    return '"' + "".join("\\%03o" % b for b in data) + '"'


def build_fixed_reply_program(work, program, reply):
    """Builds the minimal dynamically linked C program that reads the body and prints reply
    (header included) as the file program; work holds its generated header."""
    with open(os.path.join(work, "fixed_reply.h"), "w") as f:
        f.write("#define FIXED_REPLY %s\n" % c_string(reply))
    subprocess.run(["cc", "-O2", "-I", work, "-o", program, os.path.join(BENCH_DIR, "fixed_reply.c")],
                   check=True)
    return program


def build_start_driver(work):
    """Builds tools/bench/start_bench.c into work; returns its path."""
    driver = os.path.join(work, "start_bench")
    subprocess.run(["cc", "-O2", "-o", driver, os.path.join(BENCH_DIR, "start_bench.c")], check=True)
    return driver

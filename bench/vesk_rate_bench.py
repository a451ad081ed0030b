#!/usr/bin/env python3
"""Request rate of Vesk through Apache httpd, next to a minimal CGI program or to another build.

    scripts/bench-vesk [--build DIR] [--compare DIR] [--neworder] [--requests N] [--concurrency C]
                       [--rounds R] [--mpm MPM]

Two server setups, one after the other: Debian's default, the event MPM with mod_cgid, and the
prefork MPM with mod_cgi (--mpm event or --mpm prefork for one of them). Each serves two programs
from one folder, and ab (apache2-utils) posts the same request to each in alternating short turns
(so that a busy moment of the machine falls on both alike); the ratio is the median of the turns'
ratios.

- By default the two are Vesk from the build and the minimal C program of bench/, which reads
  the body and prints a fixed reply of the same size as Vesk's: the ratio says what Vesk's own
  work (start-up, settings, registry, INI files, parsing, the order file) costs on top of the web
  server's cost of starting a CGI process.
- --compare DIR: the two are Vesk from --build ("before") and Vesk from DIR ("after"), e.g. the
  main build and a build of a branch; the ratio is after / before.

The request is GetStatus of one order file, or with --neworder NewOrder, which writes a new order
file each time; the order folder is emptied before each turn (outside the measured time), so
every turn starts alike. With --neworder the bench also measures what flushing costs on the disk
of its work folder (--work, default a temporary folder under the build folder): a small file
written and flushed, and its folder flushed after a rename, as a crash-safe change does.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE_DIR, "testsupport"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "deploy"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "bench"))

import bench_support  # noqa: E402
import make_demo  # noqa: E402
from zuva_httpd import Httpd  # noqa: E402

GET_STATUS = (b'<?xml version="1.0" encoding="ISO-8859-1"?>\n'
              b'<MESSAGE DTD="XMLMSG" VERSION="1.4.0.0"><COMMAND>'
              b'<REQUEST NAME="GetStatus" DTD="PartsPurchase" VERSION="1.4.0.0" ID="1">'
              b'<PARAM NAME="BRAND_ID" VALUE="V"/><PARAM NAME="ORDER_REF" VALUE="4711_001"/>'
              b'</REQUEST></COMMAND></MESSAGE>')

NEW_ORDER = (b'<?xml version="1.0" encoding="ISO-8859-1"?>\n'
             b'<MESSAGE DTD="XMLMSG" VERSION="1.4.0.0"><COMMAND>'
             b'<REQUEST NAME="NewOrder" DTD="PartsPurchase" VERSION="1.4.0.0" ID="1">'
             b'<PARAM NAME="BRAND_ID" VALUE="V"/><DATA><ORDER_REF>4711</ORDER_REF>'
             b'<SPAREPART><SPAREPART_NO>1K0615301AA</SPAREPART_NO><INVOICE_TEXT>Brake disc</INVOICE_TEXT>'
             b'<STOCKS>2</STOCKS><PRICE AMOUNT="TOTAL">97.80</PRICE></SPAREPART>'
             b'</DATA></REQUEST></COMMAND></MESSAGE>')
# (request body, what Vesk's reply holds when it succeeded)
REQUESTS = {"GetStatus": (GET_STATUS, b"<ORDER_STATUS>accepted</ORDER_STATUS>"),
            "NewOrder": (NEW_ORDER, b"<ORDER_REF>4711_001</ORDER_REF>")}
# NewOrder's references keep one length (and ab its reply length) up to 4711_999.
MAX_NEW_ORDERS_A_TURN = 999

SETUPS = (("event", "event MPM, mod_cgid"), ("prefork", "prefork MPM, mod_cgi"))
FLUSH_SAMPLES = 200


def run_ab(url, body_file, requests, concurrency):
    """Requests per second, after checking that every request succeeded."""
    output = subprocess.run(["ab", "-q", "-n", str(requests), "-c", str(concurrency), "-p", body_file,
                             "-T", "text/xml", url], check=True, capture_output=True, text=True).stdout
    failed = int(re.search(r"^Failed requests:\s+(\d+)", output, re.M).group(1))
    non_2xx = re.search(r"^Non-2xx responses:\s+(\d+)", output, re.M)
    if failed or non_2xx:
        sys.exit("bench-vesk: %s: requests failed\n%s" % (url, output))
    return float(re.search(r"^Requests per second:\s+([\d.]+)", output, re.M).group(1))


class Contest:
    """Two programs served side by side, measured in alternating turns."""

    def __init__(self, first, second, ratio_label):
        self.first = first  # (label, path under /cgi-bin/)
        self.second = second
        self.ratio_label = ratio_label


def empty_order_folder(folder):
    for name in os.listdir(folder):
        if name.endswith(".vz"):
            os.remove(os.path.join(folder, name))


def measure(server, contest, body_file, args, reset):
    """Request rates of both programs in alternating turns (medians), and the turns' ratios;
    reset() comes before each turn."""
    rates = ([], [])
    ratios = []
    for _ in range(args.rounds):
        turn = []
        for (_, path), samples in zip((contest.first, contest.second), rates):
            reset()
            rate = run_ab(server.url("/cgi-bin/" + path), body_file, args.requests, args.concurrency)
            samples.append(rate)
            turn.append(rate)
        ratios.append(turn[1] / turn[0])
    return statistics.median(rates[0]), statistics.median(rates[1]), ratios


def post_checked(server, path, body, expected, reset):
    """The reply of one request after reset(), which must hold expected."""
    reset()
    status, _, reply = server.post("/cgi-bin/" + path, body)
    if status != 200 or expected not in reply:
        sys.exit("bench-vesk: unexpected reply from %s (%s)\n%r\n%s" % (path, status, reply, server.error_log_text()))
    return reply


def check_replies(server, contest, work, command, reset):
    """Checks that both programs answer alike; builds the minimal program with Vesk's reply first
    (once) when it is one of them."""
    body, expected = REQUESTS[command]
    vesk_reply = post_checked(server, contest.second[1], body, expected, reset)
    program = os.path.join(work, "cgi", "FixedReply")
    if contest.first[1] == "FixedReply" and not os.path.exists(program):
        bench_support.build_fixed_reply_program(work, program, b"Content-type: text/xml\r\n\r\n" + vesk_reply)
    if post_checked(server, contest.first[1], body, expected, reset) != vesk_reply:
        sys.exit("bench-vesk: %s and %s answer differently" % (contest.first[1], contest.second[1]))


def flush_cost(folder):
    """Median milliseconds of one flushed replacement on folder's disk: a small file written and
    flushed, renamed over its old version, and the folder flushed; and of the two flushes alone."""
    target = os.path.join(folder, "flush-probe.vz")
    staging = target + ".new"
    whole, flushes = [], []
    folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for n in range(FLUSH_SAMPLES):
            started = time.perf_counter()
            fd = os.open(staging, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.write(fd, b"%d".ljust(100) % n + b"\r\n")
            before_flush = time.perf_counter()
            os.fsync(fd)
            file_flushed = time.perf_counter()
            os.close(fd)
            os.rename(staging, target)
            before_folder = time.perf_counter()
            os.fsync(folder_fd)
            ended = time.perf_counter()
            whole.append(ended - started)
            flushes.append((file_flushed - before_flush) + (ended - before_folder))
    finally:
        os.close(folder_fd)
        if os.path.exists(target):
            os.remove(target)
    return statistics.median(whole) * 1000, statistics.median(flushes) * 1000


def vesk_of(build):
    vesk = os.path.join(build, "bin", "Vesk")
    if not os.path.exists(vesk):
        sys.exit("bench-vesk: %s is missing; build first (cmake --build %s --target Vesk)" % (vesk, build))
    return vesk


def lay_out_programs(work, args, command):
    """Copies the programs into the served folder; returns the contest."""
    cgi = os.path.join(work, "cgi")
    if not args.compare:
        os.makedirs(cgi)
        shutil.copy2(vesk_of(args.build), os.path.join(cgi, "Vesk"))
        return Contest(("minimal C program (fixed reply)", "FixedReply"), ("Vesk " + command, "Vesk"),
                       "Vesk / minimal program")
    for name, build in (("before", args.build), ("after", args.compare)):
        os.makedirs(os.path.join(cgi, name))
        shutil.copy2(vesk_of(build), os.path.join(cgi, name, "Vesk"))
    return Contest(("Vesk %s, before (%s)" % (command, args.build), "before/Vesk"),
                   ("Vesk %s, after (%s)" % (command, args.compare), "after/Vesk"), "after / before")


def print_results(title, contest, first_rate, second_rate, ratios, concurrency):
    width = max(len(contest.first[0]), len(contest.second[0]), len(contest.ratio_label)) + 1
    print("%s:" % title)
    print("  %-*s %8.1f requests/s" % (width, contest.first[0] + ":", first_rate))
    print("  %-*s %8.1f requests/s" % (width, contest.second[0] + ":", second_rate))
    print("  %-*s %8.2f   (turns: %s)" % (width, contest.ratio_label + ":", statistics.median(ratios),
                                         " ".join("%.2f" % r for r in ratios)))
    if contest.ratio_label == "after / before":
        print("  %-*s %8.2f ms at concurrency %d" % (width, "1/rate, after - before:",
                                                    (1 / second_rate - 1 / first_rate) * 1000,
                                                    concurrency))
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(prog="bench-vesk", description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE_DIR, "build"))
    parser.add_argument("--compare", metavar="DIR", help="a second build to measure against --build")
    parser.add_argument("--neworder", action="store_true", help="NewOrder instead of GetStatus")
    parser.add_argument("--requests", type=int)
    parser.add_argument("--concurrency", type=int, default=4)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--mpm", choices=[mpm for mpm, _ in SETUPS])
    parser.add_argument("--work", help="folder for the demo installation (default: under --build)")
    args = parser.parse_args()
    command = "NewOrder" if args.neworder else "GetStatus"
    if args.requests is None:
        args.requests = 300 if args.neworder else 500
    if args.neworder and args.requests > MAX_NEW_ORDERS_A_TURN:
        parser.error("--neworder takes at most %d requests a turn" % MAX_NEW_ORDERS_A_TURN)

    print("%s through Apache httpd: %d requests a turn, concurrency %d, %d turns (medians)"
          % (command, args.requests, args.concurrency, args.rounds))
    # On the build's disk, not in a memory file system, so that flushing costs what it costs.
    work_parent = args.work or args.build
    with tempfile.TemporaryDirectory(prefix="bench-vesk-", dir=work_parent) as work:
        contest = lay_out_programs(work, args, command)
        env = make_demo.lay_out(os.path.join(work, "demo"), debug=False)
        order_folder = make_demo.Demo(os.path.join(work, "demo")).order_folder("VW")
        body_file = os.path.join(work, "request.xml")
        with open(body_file, "wb") as f:
            f.write(REQUESTS[command][0])
        # NewOrder starts each turn with an empty order folder; GetStatus reads one order file.
        reset = (lambda: empty_order_folder(order_folder)) if args.neworder else (lambda: None)
        if args.neworder:
            whole, flushes = flush_cost(order_folder)
            print("flushed replacement of a small file on this disk: %.2f ms, of which the file's and the"
                  " folder's flush %.2f ms" % (whole, flushes))
        else:
            with open(os.path.join(order_folder, "4711_001.vz"), "wb") as f:
                f.write(b"4711_001".ljust(22) + b"DMS".ljust(78) + b"\r\n")

        for mpm, title in SETUPS:
            if args.mpm and mpm != args.mpm:
                continue
            with Httpd(env=env, cgi_dir=os.path.join(work, "cgi"), mpm=mpm) as server:
                check_replies(server, contest, work, command, reset)
                first_rate, second_rate, ratios = measure(server, contest, body_file, args, reset)
            print_results(title, contest, first_rate, second_rate, ratios, args.concurrency)
    return 0


if __name__ == "__main__":
    sys.exit(main())

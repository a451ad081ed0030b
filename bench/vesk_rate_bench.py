#!/usr/bin/env python3
"""Request rate of Vesk's GetStatus through Apache httpd, next to a minimal CGI program.

    scripts/bench-vesk [--build DIR] [--requests N] [--concurrency C] [--rounds R] [--mpm MPM]

Two server setups, one after the other: Debian's default, the event MPM with mod_cgid, and the
prefork MPM with mod_cgi (--mpm event or --mpm prefork for one of them). Each serves both programs
from one folder: Vesk from the build, and the minimal C program of bench/, which reads the
body and prints a fixed reply of the same size as Vesk's. ab (apache2-utils) posts the same
GetStatus request to each, in alternating short turns (so that a busy moment of the machine falls
on both alike); the ratio is the median of the turns' ratios and says what Vesk's own work
(start-up, settings, registry, INI files, parsing, the order file) costs on top of the web
server's cost of starting a CGI process.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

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

SETUPS = (("event", "event MPM, mod_cgid"), ("prefork", "prefork MPM, mod_cgi"))


def run_ab(url, body_file, requests, concurrency):
    """Requests per second, after checking that every request succeeded."""
    output = subprocess.run(["ab", "-q", "-n", str(requests), "-c", str(concurrency), "-p", body_file,
                             "-T", "text/xml", url], check=True, capture_output=True, text=True).stdout
    failed = int(re.search(r"^Failed requests:\s+(\d+)", output, re.M).group(1))
    non_2xx = re.search(r"^Non-2xx responses:\s+(\d+)", output, re.M)
    if failed or non_2xx:
        sys.exit("bench-vesk: %s: requests failed\n%s" % (url, output))
    return float(re.search(r"^Requests per second:\s+([\d.]+)", output, re.M).group(1))


def measure(server, body_file, args):
    """Request rates of the minimal program and of Vesk in alternating turns (medians), and the
    turns' ratios."""
    fixed_rates, vesk_rates, ratios = [], [], []
    for _ in range(args.rounds):
        fixed = run_ab(server.url("/cgi-bin/FixedReply"), body_file, args.requests, args.concurrency)
        vesk = run_ab(server.url("/cgi-bin/Vesk"), body_file, args.requests, args.concurrency)
        fixed_rates.append(fixed)
        vesk_rates.append(vesk)
        ratios.append(vesk / fixed)
    return statistics.median(fixed_rates), statistics.median(vesk_rates), ratios


def check_replies(server, work):
    """Builds the minimal program with Vesk's reply (once) and checks that both answer alike."""
    status, _, vesk_reply = server.post("/cgi-bin/Vesk", GET_STATUS)
    if status != 200 or b"<ORDER_STATUS>accepted</ORDER_STATUS>" not in vesk_reply:
        sys.exit("bench-vesk: unexpected reply from Vesk (%s)\n%r\n%s" % (status, vesk_reply, server.error_log_text()))
    program = os.path.join(work, "cgi", "FixedReply")
    if not os.path.exists(program):
        bench_support.build_fixed_reply_program(work, program, b"Content-type: text/xml\r\n\r\n" + vesk_reply)
    status, _, fixed_reply = server.post("/cgi-bin/FixedReply", GET_STATUS)
    if status != 200 or fixed_reply != vesk_reply:
        sys.exit("bench-vesk: unexpected reply from the fixed-reply program (%s)" % status)


def main():
    parser = argparse.ArgumentParser(prog="bench-vesk", description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE_DIR, "build"))
    parser.add_argument("--requests", type=int, default=500)
    parser.add_argument("--concurrency", type=int, default=4)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--mpm", choices=[mpm for mpm, _ in SETUPS])
    args = parser.parse_args()
    vesk = os.path.join(args.build, "bin", "Vesk")
    if not os.path.exists(vesk):
        sys.exit("bench-vesk: %s is missing; build first (cmake --build %s)" % (vesk, args.build))

    print("GetStatus through Apache httpd: %d requests a turn, concurrency %d, %d turns (medians)"
          % (args.requests, args.concurrency, args.rounds))
    with tempfile.TemporaryDirectory(prefix="bench-vesk-") as work:
        os.makedirs(os.path.join(work, "cgi"))
        shutil.copy2(vesk, os.path.join(work, "cgi", "Vesk"))
        env = make_demo.lay_out(os.path.join(work, "demo"), debug=False)
        order = os.path.join(make_demo.Demo(os.path.join(work, "demo")).order_folder("VW"), "4711_001.vz")
        with open(order, "wb") as f:
            f.write(b"4711_001".ljust(22) + b"DMS".ljust(78) + b"\r\n")
        body_file = os.path.join(work, "getstatus.xml")
        with open(body_file, "wb") as f:
            f.write(GET_STATUS)

        for mpm, title in SETUPS:
            if args.mpm and mpm != args.mpm:
                continue
            with Httpd(env=env, cgi_dir=os.path.join(work, "cgi"), mpm=mpm) as server:
                check_replies(server, work)
                fixed_rate, vesk_rate, ratios = measure(server, body_file, args)
            print("%s:" % title)
            print("  minimal C program (fixed reply): %8.1f requests/s" % fixed_rate)
            print("  Vesk GetStatus:                  %8.1f requests/s" % vesk_rate)
            print("  Vesk / minimal program:          %8.2f   (turns: %s)"
                  % (statistics.median(ratios), " ".join("%.2f" % r for r in ratios)))
            sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""How the programs' costs grow with the number of orders and stations.

    scripts/bench-scale [--build DIR] [--sizes 100,1000,10000,50000] [--ops NAME,...] [--runs N]
                        [--budget SECONDS] [--work DIR] [--list]

Each operation runs as the web server runs it: one CGI process (Nudra: one process as the services
start it), on a demo installation laid out by deploy/make_demo.py (debug logs off) and filled with N
orders or stations. Per size the operation runs --runs times (state restored before each run,
outside the measured time); the figures are the minimum over the runs of the child's processor time
(user + system, from wait4) and its peak memory (ru_maxrss). The table gives per operation and size
the processor time, its growth from the size before (factor, and the exponent k of N^k: 1 is
linear, 2 quadratic) and the peak memory.

An operation whose runs have taken more than --budget seconds (wall clock, laying out included, all
its sizes together) stops there: a run still going when the budget is spent is ended and its size
shows "stopped: over budget", the larger sizes "skipped: over budget". --sizes 100,1000 gives a
quick run; --list names the operations.

The orders carry neither customer nor vehicle reference, so no lookup is posted: what is measured is
the program's own work on its files. The reconstruction's order service is the stand-in backbone
(tools/backbone), answering the list request with the N orders.
"""

import argparse
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE_DIR, "deploy"))

import make_demo  # noqa: E402

DEFAULT_SIZES = (100, 1000, 10000, 50000)
REGION, DEALER = "01", "12345"
LIST_SECTION = "INFO_%s%s_WSO" % (REGION, DEALER)


# ---------------------------------------------------------------- requests

def xml_request(name, dtd, params, inner="", version="1.2.0.0", id_="B1"):
    """An XMLMSG request; params are (NAME, VALUE) pairs."""
    text = "".join('<PARAM NAME="%s" VALUE="%s"/>' % p for p in params)
    return ('<?xml version="1.0" encoding="ISO-8859-1"?>\n<MESSAGE DTD="XMLMSG" VERSION="%s"><COMMAND>'
            '<REQUEST NAME="%s" DTD="%s" VERSION="1.0.0.1" ID="%s">%s%s</REQUEST></COMMAND></MESSAGE>'
            % (version, name, dtd, id_, text, inner)).encode("latin-1")


def order_no(i):
    return "WO-%06d" % i


def orders_data(count):
    """A DATA element with count orders, no references."""
    return "<DATA>%s</DATA>" % "".join("<ORDER><ORDER_NO>%s</ORDER_NO><ORDER_TYPE>R</ORDER_TYPE>"
                                       "<DATE>2026-12-01</DATE></ORDER>" % order_no(i) for i in range(count))


def brisko_request(name, params=(), inner=""):
    return xml_request(name, "OrderServiceParts", [("REGION", REGION), ("DEALER", DEALER)] + list(params), inner)


def subscription_data(subject, count):
    return brisko_request("SubscriptionData", [("SUBJECT", subject), ("SERVICE", "WorkshopOrder")],
                          orders_data(count))


def halmo_form(name, params):
    request = xml_request(name, "WorkshopOrder", [("REGION", REGION), ("DEALER", DEALER)] + list(params))
    return b"data=" + urllib.parse.quote_from_bytes(request, safe="").encode()


def dravo_request(name, order=None):
    params = [("DEALER_ID", "D")] + ([("ORDER_NO", order)] if order is not None else [])
    inner = '<DATA><ORDER_LINE PART="1K0 615 301">Bremsscheibe</ORDER_LINE></DATA>' if name == "Scrutinize" else ""
    return xml_request(name, "PartsCatalog", params, inner, version="1.4.0.0")


def set_message(client, message):
    return xml_request("SetMessage", "PartsCatalog", [("CLIENT", client), ("MESSAGE", message)], version="1.4.0.0")


def vesk_request(name, order_ref=None, data=""):
    params = [("BRAND_ID", "V")] + ([("ORDER_REF", order_ref)] if order_ref else [])
    return xml_request(name, "PartsPurchase", params, data, version="1.4.0.0")


VESK_NEW_ORDER_DATA = ("<DATA><ORDER_REF>0042</ORDER_REF><SPAREPART><SPAREPART_NO>1K0615301AA</SPAREPART_NO>"
                       "<INVOICE_TEXT>Brake disc</INVOICE_TEXT><STOCKS>2</STOCKS><PRICE AMOUNT=\"TOTAL\">97.80"
                       "</PRICE></SPAREPART></DATA>")


def vesk_ref(i):
    """The i-th order reference of the laid-out order folder; all of one length (see new_order.cpp)."""
    return "%04d_%03d" % (1000 + i // 999, i % 999 + 1)


# ---------------------------------------------------------------- files of the demo

def write_bytes(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def order_list_text(count):
    """ZuvaOrderList.ini with count orders of the dealer, each of its own customer."""
    lines = ["[%s]" % LIST_SECTION]
    for i in range(count):
        fields = [order_no(i), "R", "2026-12-01", "WORKSHOPORDER", "C%06d" % i, "M\xfcller Anna ", "WVWZZZ1KZ%07d" % i,
                  "Golf", "2006", "BKD", "2.0 TDI", "HDU", "6-Gang", "B-ZU %d" % i, "2006-03-01", "2027-03",
                  "2027-03", "152000"]
        lines.append("%s=%s" % (order_no(i), "".join(f + "\t" for f in fields)))
    return ("\r\n".join(lines) + "\r\n").encode("latin-1")


def station_list_text(count):
    return "".join("STATION_%d=WS%06d\r\n" % (n + 1, n) for n in range(count)).encode()


class Installation:
    """A demo installation of one size, with the paths the operations use."""

    def __init__(self, root, backbone):
        self.env = make_demo.lay_out(root, debug=False, backbone_url=backbone.url)
        self.demo = make_demo.Demo(root, backbone.url)
        self.backbone_url = backbone.url
        self.backbone_data = backbone.data
        self.status_file = os.path.join(self.demo.trosk_settings, "RekoTemp.xml")
        self.trosk = self.demo.trosk_settings
        self.list_file = os.path.join(self.trosk, "ZuvaOrderList.ini")
        self.brisko_ini = os.path.join(self.trosk, "Brisko.ini")
        self.dravo_ini = os.path.join(self.demo.settings, "DravoInfo.ini")
        self.dravo_orders = self.demo.path("catalogue_orders")
        self.vesk_orders = self.demo.order_folder("VW")
        self.mailbox = self.demo.path("mailbox")
        with open(self.brisko_ini, "rb") as f:
            self.brisko_settings = f.read()
        with open(self.dravo_ini, "rb") as f:
            self.dravo_settings = f.read().split(b"[MESSAGE_TO_STATIONS]")[0]

    def set_no_full_reko(self, on):
        # Brisko.ini of the demo holds [Settings] alone: the key goes at its end.
        write_bytes(self.brisko_ini, self.brisko_settings + (b"NoFullReko=1\r\n" if on else b""))

    def set_stations(self, count):
        write_bytes(self.dravo_ini, self.dravo_settings + b"[MESSAGE_TO_STATIONS]\r\n" + station_list_text(count))


# ---------------------------------------------------------------- operations

class Operation:
    """One measured request: prepare(inst, n) lays out a size once, reset(inst, n) comes before each
    run; start(inst, n) gives (argv, body, extra environment); ok(output) tells a good run."""

    def __init__(self, name, program, body, expect, prepare=None, reset=None, argv=None, content_type="text/xml",
                 check=None):
        self.name, self.program, self.body, self.expect = name, program, body, expect
        self.prepare_step, self.reset_step, self.argv = prepare, reset, argv
        self.content_type = content_type
        self.check = check  # check(inst, n): what a good run left behind, or None

    def prepare(self, inst, n):
        if self.prepare_step:
            self.prepare_step(inst, n)

    def reset(self, inst, n):
        if self.reset_step:
            self.reset_step(inst, n)


def with_list(inst, n):
    write_bytes(inst.list_file, order_list_text(n))


def without_list(inst, n):
    if os.path.exists(inst.list_file):
        os.remove(inst.list_file)


def with_stations(inst, n):
    inst.set_stations(n)


def with_dravo_orders(inst, n):
    for i in range(n):
        write_bytes(os.path.join(inst.dravo_orders, "Yarlo_D_%d.xml" % i), dravo_request("Scrutinize", str(i)))
    restore_dravo_order(inst, n)


def restore_dravo_order(inst, n):
    """Order 0 open again and its result ready, as GetOrder and GetResult find them."""
    for suffix in (".sav", ".tmp"):
        path = os.path.join(inst.dravo_orders, "Yarlo_D_0" + suffix)
        if os.path.exists(path):
            os.remove(path)
    write_bytes(os.path.join(inst.dravo_orders, "Yarlo_D_0.xml"), dravo_request("Scrutinize", "0"))
    result = (dravo_request("CloseOrder", "0").replace(b"COMMAND>", b"RESULT>").replace(b"</REQUEST>", b"</RESPONSE>")
              .replace(b'<REQUEST NAME="CloseOrder"', b'<RESPONSE NAME="GetResult"'))
    write_bytes(os.path.join(inst.dravo_orders, "Yarlo_D_0_r.xml"), result)


def with_vesk_orders(inst, n, template):
    for i in range(n):
        write_bytes(os.path.join(inst.vesk_orders, vesk_ref(i) + ".vz"), template.replace(b"0042_001", vesk_ref(i).encode()))
    remove_new_vesk_order(inst, n)


def remove_new_vesk_order(inst, n):
    path = os.path.join(inst.vesk_orders, "0042_001.vz")
    if os.path.exists(path):
        os.remove(path)


def empty_mailbox(inst, n):
    shutil.rmtree(inst.mailbox, ignore_errors=True)
    os.makedirs(inst.mailbox)


def with_backbone_list(inst, n):
    """The stand-in backbone's order service answers the list request with the n orders."""
    answer = ('<?xml version="1.0" encoding="utf-8"?>\n<MESSAGE DTD="XMLMSG" VERSION="1.2.0.0"><RESULT>'
              '<RESPONSE NAME="ListOrder" DTD="WorkshopOrder" VERSION="1.0" ID="L">%s</RESPONSE></RESULT></MESSAGE>'
              % orders_data(n)).encode()
    write_bytes(os.path.join(inst.backbone_data, "WorkshopOrder", "ListOrder.xml"), answer)


def reconstruction_body(inst):
    inner = "<SUBJECT>Rekonstruktion</SUBJECT><SENDURL>%s</SENDURL><SERVICE>WorkshopOrder</SERVICE>" % inst.backbone_url
    return brisko_request("ListOrder", inner=inner)


def full_reko(inst, n):
    with_backbone_list(inst, n)
    inst.set_no_full_reko(False)


def partial_reko(inst, n):
    with_backbone_list(inst, n)
    with_list(inst, n)
    inst.set_no_full_reko(True)


def reconstruction_status(*wanted):
    """A check that the status file reports one of the wanted texts."""
    def check(inst, n):
        with open(inst.status_file, "rb") as f:
            status = f.read()
        return any(w in status for w in wanted) or status
    return check


def mailbox_filled(inst, n):
    return len(os.listdir(inst.mailbox)) == n or "%d of %d stations told" % (len(os.listdir(inst.mailbox)), n)


def operations():
    """Every operation, in the order of the table."""
    page = b"<!DOCTYPE html>"
    return [
        Operation("Halmo order list page", "Halmo", lambda i, n: halmo_form("ListOrder", []), page,
                  prepare=with_list, content_type="application/x-www-form-urlencoded"),
        Operation("Brisko SubscriptionData import", "Brisko", lambda i, n: subscription_data("New", n),
                  b'NAME="SubscriptionData"', reset=without_list),
        Operation("Brisko reconstruction", "Brisko", lambda i, n: reconstruction_body(i), b"",
                  prepare=full_reko, reset=with_list, check=reconstruction_status(b"Reconstruction successful")),
        Operation("Brisko reconstruction NoFullReko", "Brisko", lambda i, n: reconstruction_body(i), b"",
                  prepare=partial_reko, reset=with_list, check=reconstruction_status(b"No entries")),
        Operation("Dravo SetMessage add", "Dravo", lambda i, n: set_message("NEWSTATION", "1"), b'NAME="SetMessage"',
                  reset=with_stations),
        Operation("Dravo SetMessage remove", "Dravo", lambda i, n: set_message("WS%06d" % (n // 2), "0"),
                  b'NAME="SetMessage"', reset=with_stations),
        Operation("Nudra N stations", "Nudra", None, None, prepare=with_stations, reset=empty_mailbox,
                  argv=lambda i: ['"Neuer Auftrag eingetroffen"', i.dravo_ini], check=mailbox_filled),
        Operation("Brisko SubscriptionData one order", "Brisko", lambda i, n: subscription_data("Update", 1),
                  b'NAME="SubscriptionData"', prepare=with_list),
        Operation("Brisko ListOrder", "Brisko", lambda i, n: brisko_request("ListOrder"), b"[" + LIST_SECTION.encode(),
                  prepare=with_list),
        Operation("Brisko BussinessOrders", "Brisko",
                  lambda i, n: brisko_request("BussinessOrders", [("CUSTOMER", "C%06d" % (n // 2))]),
                  b"[" + LIST_SECTION.encode(), prepare=with_list),
        Operation("Halmo one-customer page", "Halmo",
                  lambda i, n: halmo_form("BussinessOrders", [("CUSTOMER", "C%06d" % (n // 2))]), page,
                  prepare=with_list, content_type="application/x-www-form-urlencoded"),
        Operation("Dravo ListOrder", "Dravo", lambda i, n: dravo_request("ListOrder"), b'NAME="ListOrder"',
                  prepare=with_dravo_orders),
        Operation("Dravo GetOrder", "Dravo", lambda i, n: dravo_request("GetOrder", "0"), b"Bremsscheibe",
                  prepare=with_dravo_orders, reset=restore_dravo_order),
        Operation("Dravo GetResult", "Dravo", lambda i, n: dravo_request("GetResult", "0"), b'NAME="GetResult"',
                  prepare=with_dravo_orders, reset=restore_dravo_order),
        Operation("Vesk NewOrder", "Vesk", lambda i, n: vesk_request("NewOrder", data=VESK_NEW_ORDER_DATA),
                  b"<ORDER_REF>0042_001</ORDER_REF>", prepare="vesk", reset=remove_new_vesk_order),
        Operation("Vesk GetStatus", "Vesk", lambda i, n: vesk_request("GetStatus", vesk_ref(0)), b"<ORDER_STATUS>",
                  prepare="vesk"),
    ]


# ---------------------------------------------------------------- running

class OverBudget(Exception):
    pass


STOPPED = "stopped"  # a size whose run was stopped by the budget


def build_measure_child(work):
    """bench/measure_child.c, built into work; returns its path."""
    program = os.path.join(work, "measure_child")
    subprocess.run(["cc", "-O2", "-o", program, os.path.join(SOURCE_DIR, "bench", "measure_child.c")], check=True)
    return program


def run_child(measure_child, argv, body_path, env, deadline, output_path):
    """(processor seconds, peak memory in KiB) of one run, through bench/measure_child.c; OverBudget
    when it passes the deadline."""
    with open(body_path, "rb") as stdin, open(output_path, "wb") as stdout:
        process = subprocess.Popen([measure_child] + argv, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                                   env=env, start_new_session=True, text=True)
        try:
            _, report = process.communicate(timeout=max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            raise OverBudget()
    try:
        cpu, peak, status = report.split()
    except ValueError:
        sys.exit("bench-scale: %s could not be measured: %s" % (argv[0], report))
    if int(status) != 0:
        sys.exit("bench-scale: %s ended with status %s" % (argv[0], status))
    return float(cpu), int(peak)


class Bench:
    def __init__(self, args, work, backbone):
        self.args, self.work, self.backbone = args, work, backbone
        self.bin_dir = os.path.join(args.build, "bin")
        self.measure_child = build_measure_child(work)
        self.vesk_template = None

    def installation(self, op_index, n):
        root = os.path.join(self.work, "op%d-%d" % (op_index, n))
        shutil.rmtree(root, ignore_errors=True)
        return Installation(root, self.backbone)

    def vesk_order_template(self, inst):
        """An order file as Vesk writes it, made once by a NewOrder run."""
        if self.vesk_template is None:
            op = [o for o in operations() if o.name == "Vesk NewOrder"][0]
            self.run(op, inst, 0, time.monotonic() + 60)
            with open(os.path.join(inst.vesk_orders, "0042_001.vz"), "rb") as f:
                self.vesk_template = f.read()
        return self.vesk_template

    def prepare(self, op, inst, n):
        if op.prepare_step == "vesk":
            with_vesk_orders(inst, n, self.vesk_order_template(inst))
        else:
            op.prepare(inst, n)

    def run(self, op, inst, n, deadline):
        body = op.body(inst, n) if op.body else b""
        body_path = os.path.join(inst.demo.root, "body")
        write_bytes(body_path, body)
        env = dict(os.environ)
        env.update(inst.env)
        argv = [os.path.join(self.bin_dir, op.program)] + (op.argv(inst) if op.argv else [])
        if op.program != "Nudra":
            env.update(REQUEST_METHOD="POST", CONTENT_TYPE=op.content_type, CONTENT_LENGTH=str(len(body)))
        output_path = os.path.join(inst.demo.root, "output")
        measured = run_child(self.measure_child, argv, body_path, env, deadline, output_path)
        with open(output_path, "rb") as f:
            output = f.read()
        if op.expect and op.expect not in output:
            sys.exit("bench-scale: %s at %d did not answer as expected:\n%r" % (op.name, n, output[:2000]))
        checked = op.check(inst, n) if op.check else True
        if checked is not True:
            sys.exit("bench-scale: %s at %d did not do its work: %r" % (op.name, n, checked))
        return measured

    def measure(self, op_index, op):
        """{n: (cpu seconds, peak KiB), or STOPPED when a run passed the budget, or None when the
        budget was spent before}."""
        results = {}
        deadline = time.monotonic() + self.args.budget
        for n in self.args.sizes:
            if time.monotonic() > deadline:
                results[n] = None
                continue
            inst = self.installation(op_index, n)
            self.prepare(op, inst, n)
            best = None
            try:
                for _ in range(self.args.runs):
                    op.reset(inst, n)
                    cpu, peak = self.run(op, inst, n, deadline)
                    best = (cpu, peak) if best is None else (min(best[0], cpu), min(best[1], peak))
            except OverBudget:
                best = STOPPED
            results[n] = best
            shutil.rmtree(inst.demo.root, ignore_errors=True)
        return results


def growth(previous, current):
    """Factor and exponent of the processor time from one size to the next."""
    (n0, t0), (n1, t1) = previous, current
    if t0 <= 0 or t1 <= 0:
        return "", ""
    factor = t1 / t0
    return "x%.1f" % factor, "N^%.2f" % (math.log(factor) / math.log(n1 / n0))


def print_results(name, results):
    print(name)
    previous = None
    for n, figures in results.items():
        if figures is None or figures is STOPPED:
            print("  %8d  %s: over budget" % (n, "skipped" if figures is None else "stopped"))
            previous = None
            continue
        cpu, peak = figures
        factor, exponent = growth(previous, (n, cpu)) if previous else ("", "")
        print("  %8d  %9.3f s cpu  %8s %8s  %8.1f MB peak" % (n, cpu, factor, exponent, peak / 1024.0))
        previous = (n, cpu)
    sys.stdout.flush()


class BackboneProcess:
    """The stand-in backbone on a free port, with the data folder of the demo installations."""

    def __init__(self, data):
        self.data = data
        os.makedirs(data, exist_ok=True)
        self.process = subprocess.Popen([sys.executable, os.path.join(SOURCE_DIR, "tools", "backbone", "backbone.py"),
                                         "--data", data, "--log", os.devnull],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("PORT "):
            sys.exit("bench-scale: the stand-in backbone did not start")
        self.url = "http://127.0.0.1:%d" % int(line.split()[1])

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.process.stdout.close()


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="bench-scale", description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE_DIR, "build"))
    parser.add_argument("--sizes", default=",".join(map(str, DEFAULT_SIZES)),
                        help="numbers of orders and stations, comma-separated (default %(default)s)")
    parser.add_argument("--ops", default="", help="operations to run, comma-separated parts of their names")
    parser.add_argument("--runs", type=int, default=3, help="runs per size; the minimum counts")
    parser.add_argument("--budget", type=float, default=120.0,
                        help="seconds per operation before its larger sizes are skipped")
    parser.add_argument("--work", help="folder for the installations (default: a temporary one)")
    parser.add_argument("--list", action="store_true", help="name the operations and stop")
    args = parser.parse_args(argv)
    try:
        args.sizes = sorted({int(s) for s in args.sizes.split(",") if s.strip()})
    except ValueError:
        parser.error("--sizes takes whole numbers separated by commas")
    if not args.sizes or args.sizes[0] < 1 or args.runs < 1 or args.budget <= 0:
        parser.error("sizes, runs and budget must be positive")
    return args


def selected(args):
    wanted = [w.strip().lower() for w in args.ops.split(",") if w.strip()]
    chosen = [op for op in operations() if not wanted or any(w in op.name.lower() for w in wanted)]
    if not chosen:
        sys.exit("bench-scale: no operation matches --ops %r (see --list)" % args.ops)
    return chosen


def main(argv=None):
    args = parse_arguments(sys.argv[1:] if argv is None else argv)
    if args.list:
        for op in operations():
            print(op.name)
        return 0
    chosen = selected(args)
    for program in sorted({op.program for op in chosen}):
        if not os.access(os.path.join(args.build, "bin", program), os.X_OK):
            sys.exit("bench-scale: %s is not built in %s" % (program, args.build))
    work = args.work or tempfile.mkdtemp(prefix="bench-scale-")
    backbone = BackboneProcess(os.path.join(work, "backbone"))
    try:
        # Every installation shares the backbone's data folder; the list answer is written per size.
        bench = Bench(args, work, backbone)
        print("processor time (user + system) and peak memory of one process, minimum of %d runs" % args.runs)
        for index, op in enumerate(chosen):
            print_results(op.name, bench.measure(index, op))
    finally:
        backbone.stop()
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

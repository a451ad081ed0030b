#!/usr/bin/env python3
"""Start-to-exit time of each program next to a minimal C program.

    scripts/bench-start [--build DIR] [--rounds N] [--batch N]

Vesk, Brisko, Dravo and Halmo each answer one AliveTest as the web server starts them (CGI
environment, the request on standard input, the settings of a demo installation laid out by
deploy/make_demo.py, debug logs off). Nudra has no request: it starts as the services start it,
with a message and a station list, here an empty one, so it reads the list and ends. The reference
is a minimal dynamically linked C program that reads the body and prints a fixed reply (Vesk's
AliveTest answer). A C driver (bench/start_bench.c) starts the programs in interleaved
batches; the ratio is the median over the rounds of a batch's time divided by the reference's
batch time of the same round. The processor-time ratio (user + system of the children) and the
page faults of one start are cross-checks that the load of other processes disturbs less.
Halmo renders every answer with libxslt, whose loading (libxml2, ICU, the shared C++ runtime) alone
costs several minimal starts; a second table sets Halmo next to a minimal C program that renders an
AliveTest answer through the same style sheet with libxslt (bench/xslt_reply.c).
"""

import argparse
import os
import subprocess
import sys
import tempfile

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE_DIR, "deploy"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "bench"))

import bench_support  # noqa: E402
import make_demo  # noqa: E402

from bench_support import ALIVE_TESTS, alive_test, halmo_alive_test_form  # noqa: E402


class Start:
    """One program's start: its command, its standard input and the variables it gets."""

    def __init__(self, name, argv, body, env, expect):
        self.name, self.argv, self.body, self.env, self.expect = name, argv, body, env, expect
        self.stdin_path = None

    def write_body(self, work):
        self.stdin_path = os.path.join(work, self.name + ".body")
        with open(self.stdin_path, "wb") as f:
            f.write(self.body)

    def run_once(self):
        """The program's output; stops the benchmark when it is not what the start should give."""
        env = dict(os.environ)
        env.update(self.env)
        with open(self.stdin_path, "rb") as stdin:
            done = subprocess.run(self.argv, stdin=stdin, capture_output=True, env=env)
        if done.returncode != 0 or self.expect not in done.stdout or (not self.expect and done.stdout):
            sys.exit("bench-start: %s did not answer as expected (status %d)\n%r"
                     % (self.name, done.returncode, done.stdout[:2000]))
        return done.stdout

    def program_list_line(self):
        assignments = ["%s=%s" % item for item in sorted(self.env.items())]
        fields = [self.name, self.stdin_path] + assignments + ["--"] + self.argv
        if any("\t" in field or "\n" in field for field in fields):
            sys.exit("bench-start: a path or value holds a tab or line break: %r" % fields)
        return "\t".join(fields) + "\n"


def cgi_start(name, program, body, content_type, demo_env, expect):
    env = dict(demo_env, REQUEST_METHOD="POST", CONTENT_TYPE=content_type, CONTENT_LENGTH=str(len(body)))
    return Start(name, [program], body, env, expect)


def program_starts(bin_dir, work, demo_env):
    starts = []
    for name in ("Vesk", "Brisko", "Dravo"):
        starts.append(cgi_start(name, os.path.join(bin_dir, name), alive_test(*ALIVE_TESTS[name]), "text/xml",
                                demo_env, b'NAME="AliveTest"'))
    form = halmo_alive_test_form()
    # Halmo renders the answer through the demo's style sheet into a page.
    starts.append(cgi_start("Halmo", os.path.join(bin_dir, "Halmo"), form, "application/x-www-form-urlencoded",
                            demo_env, b"AliveTest"))
    no_stations = os.path.join(work, "NoStations.ini")
    with open(no_stations, "w", newline="") as f:
        f.write(make_demo.ini_text([("MESSAGE_TO_STATIONS", [])]))
    starts.append(Start("Nudra", [os.path.join(bin_dir, "Nudra"), '"Neuer Auftrag eingetroffen"', no_stations],
                        b"", demo_env, b""))
    return starts


def xslt_floor_start(work, halmo, vesk_reply):
    """The minimal C program that renders an AliveTest answer (Vesk's, of the same shape as
    Halmo's) with libxslt through the demo's style sheet, started as Halmo is."""
    answer = vesk_reply.split(b"\r\n\r\n", 1)[1]
    program = bench_support.build_fixed_reply_program(work, os.path.join(work, "MinimalXslt"), answer,
                                                      source="xslt_reply.c", libraries=("libxslt",))
    style_sheet = os.path.join(make_demo.Demo(os.path.join(work, "demo")).trosk_settings, "halmo.xsl")
    floor = Start("libxslt C program", [program, style_sheet], halmo.body, halmo.env, b"AliveTest")
    floor.stdin_path = halmo.stdin_path
    floor.run_once()
    return floor


def run_driver(driver, work, list_name, starts, args):
    """The driver's lines for these starts, the first one the reference."""
    program_list = os.path.join(work, list_name)
    with open(program_list, "w") as f:
        f.writelines(start.program_list_line() for start in starts)
    return subprocess.run([driver, str(args.rounds), str(args.batch), program_list], check=True,
                          capture_output=True, text=True).stdout


def print_table(driver_output):
    print("  %-18s %10s %12s %12s %12s" % ("program", "us/start", "time ratio", "cpu ratio", "page faults"))
    for line in driver_output.splitlines():
        print("  %-18s %10s %12s %12s %12s" % tuple(line.split("\t")))


def main():
    parser = argparse.ArgumentParser(prog="bench-start", description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE_DIR, "build"))
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--batch", type=int, default=20)
    args = parser.parse_args()
    bin_dir = os.path.abspath(os.path.join(args.build, "bin"))
    missing = [name for name in ("Vesk", "Brisko", "Dravo", "Halmo", "Nudra")
               if not os.path.exists(os.path.join(bin_dir, name))]
    if missing:
        sys.exit("bench-start: %s missing in %s; build first" % (", ".join(missing), bin_dir))

    with tempfile.TemporaryDirectory(prefix="bench-start-") as work:
        # Halmo answers nothing without a backbone address, though an AliveTest posts nothing.
        demo_env = make_demo.lay_out(os.path.join(work, "demo"), debug=False, backbone_url="http://127.0.0.1:9")
        starts = program_starts(bin_dir, work, demo_env)
        for start in starts:
            start.write_body(work)
        replies = {start.name: start.run_once() for start in starts}
        minimal = bench_support.build_fixed_reply_program(work, os.path.join(work, "Minimal"), replies["Vesk"])
        reference = Start("minimal C program", [minimal], starts[0].body, starts[0].env, b'NAME="AliveTest"')
        reference.stdin_path = starts[0].stdin_path
        if reference.run_once() != replies["Vesk"]:
            sys.exit("bench-start: the minimal program's reply differs from Vesk's")

        driver = bench_support.build_start_driver(work)
        output = run_driver(driver, work, "programs.tsv", [reference] + starts, args)
        halmo = next(start for start in starts if start.name == "Halmo")
        floor = xslt_floor_start(work, halmo, replies["Vesk"])
        floor_output = run_driver(driver, work, "halmo.tsv", [floor, halmo], args)

    print("Start to exit, %d interleaved rounds of %d starts each (median of the rounds' ratios)"
          % (args.rounds, args.batch))
    print_table(output)
    print("Halmo next to the least a program rendering with libxslt costs: a minimal C program that")
    print("renders an AliveTest answer through the same style sheet")
    print_table(floor_output)
    return 0


if __name__ == "__main__":
    sys.exit(main())

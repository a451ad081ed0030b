#!/usr/bin/env python3
"""Load test of the trace module: many concurrent POSTs through a real Apache httpd.

Runs ab (apache2-utils) against the echo CGI program twice, with tracing on and off, checks that
the trace log holds exactly one complete entry per request with nothing of another entry mixed
in, and prints the request rates and their ratio.

    ZUVA_BUILD_DIR=build python3 bench/lumex_bench.py [--requests 2000] [--concurrency 8]
                                                      [--mpm prefork|event] [--body-size 6000]
                                                      [--piped] [--rounds 1]
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testsupport"))

from lumex_testing import CGI, read_log, split_entries, traced_server  # noqa: E402

TRACING_ON = 'TraceLog logs/trace.log\nTraceMimeTypes "text/xml,HANDLER"\n'
# What differs between entries of the same request: the date, and whether the server learnt the
# body's length before sending the head (it depends on when the program ended).
TIMING_LINES = re.compile(r"\n(?:Date: [^\n]*|Content-Length: \d+)(?=\n)")
# What the response block must show besides the body: the program's own headers.
RESPONSE_HEADERS = ("\nX-Request: 7\nSet-Cookie: session=31d4d96e407aad42; Path=/\nSet-Cookie: lang=en-US\n"
                    "Connection: close\nContent-Type: text/xml\n\n")


def request_body(size):
    """An XML body of the given size; larger than a pipe's atomic write by default."""
    head, tail = "<Order><LINE>", "</LINE></Order>"
    filler = "".join(chr(ord("A") + i % 26) for i in range(size - len(head) - len(tail)))
    return (head + filler + tail).encode()


def run_ab(url, body_file, requests, concurrency):
    """Runs ab; returns (requests per second, complete requests, failed requests, non-2xx)."""
    output = subprocess.run(["ab", "-q", "-n", str(requests), "-c", str(concurrency), "-p", body_file,
                             "-T", "text/xml", url], capture_output=True, text=True, check=True).stdout

    def number(label, default="0"):
        match = re.search(r"^%s:\s+([\d.]+)" % re.escape(label), output, re.M)
        return float(match.group(1) if match else default)

    return (number("Requests per second"), int(number("Complete requests")),
            int(number("Failed requests")), int(number("Non-2xx responses")))


def check_entries(log, body, requests):
    """Raises AssertionError unless the log holds `requests` identical, complete entries."""
    entries = split_entries(log)
    if len(entries) != requests:
        raise AssertionError("%d entries for %d requests" % (len(entries), requests))
    template = TIMING_LINES.sub("", entries[0])
    text = body.decode()
    if ("\n\n%s\n\n" % text) not in template or not template.endswith(RESPONSE_HEADERS + "%s\n\n\n" % text):
        raise AssertionError("first entry lacks the request body, the response headers or the "
                             "response body:\n" + template[:600] + "\n...\n" + template[-600:])
    for number, entry in enumerate(entries):
        if TIMING_LINES.sub("", entry) != template:
            raise AssertionError("entry %d differs from the others (mixed or cut):\n%s"
                                 % (number, entry[:600]))
    return len(entries)


def warm_up(server, concurrency):
    """Lets the server start its workers; the answers are text/plain, so nothing is traced."""
    subprocess.run(["ab", "-q", "-n", str(concurrency * 5), "-c", str(concurrency),
                    server.url(CGI + "?type=text/plain&size=10")], capture_output=True, check=True)


def run_load(conf, mpm, body_file, requests, concurrency):
    """Serves one load with a new server; returns the request rate."""
    with traced_server(conf, mpm=mpm) as server:
        warm_up(server, concurrency)
        rate, complete, failed, non_2xx = run_ab(server.url(CGI), body_file, requests, concurrency)
        if complete != requests or failed or non_2xx:
            raise AssertionError("ab: %d complete, %d failed, %d not 2xx\n%s"
                                 % (complete, failed, non_2xx, server.error_log_text()))
        time.sleep(0.5)  # entries are written just after the answers
    return rate


def measure(requests=2000, concurrency=8, mpm="prefork", body_size=6000, piped=False, rounds=1):
    """Runs the load with tracing on and off, `rounds` times by turns; returns a dict with the
    median rates, their ratio and the number of entries of the last round."""
    body = request_body(body_size)
    with tempfile.NamedTemporaryFile(suffix=".xml") as body_file, \
            tempfile.TemporaryDirectory() as folder:
        body_file.write(body)
        body_file.flush()
        log_path = os.path.join(folder, "trace.log")
        tracing_on = TRACING_ON.replace("logs/trace.log", log_path)
        if piped:
            tracing_on = tracing_on.replace("TraceLog " + log_path,
                                            'TraceLog "|/bin/sh -c \'exec cat >> %s\'"' % log_path)
        rates = {"on": [], "off": []}
        results = {}
        for _ in range(rounds):
            for label, conf in (("on", tracing_on), ("off", "")):
                rates[label].append(run_load(conf, mpm, body_file.name, requests, concurrency))
                if label == "on":  # read after the stop, when a piped log has received everything
                    results["entries"] = check_entries(read_log(log_path, 0), body, requests)
                    os.remove(log_path)
    results.update({label: statistics.median(values) for label, values in rates.items()})
    results["ratio"] = results["on"] / results["off"]
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--requests", type=int, default=2000)
    parser.add_argument("--concurrency", type=int, default=8)
    parser.add_argument("--mpm", choices=("prefork", "event"), default="prefork")
    parser.add_argument("--body-size", type=int, default=6000)
    parser.add_argument("--piped", action="store_true", help="write the trace log through a pipe")
    parser.add_argument("--rounds", type=int, default=1,
                        help="measure on and off this many times by turns and take the medians")
    args = parser.parse_args()
    results = measure(args.requests, args.concurrency, args.mpm, args.body_size, args.piped, args.rounds)
    print("%d requests, concurrency %d, mpm %s, body %d bytes%s, %d round(s): %d complete entries"
          % (args.requests, args.concurrency, args.mpm, args.body_size,
             ", piped log" if args.piped else "", args.rounds, results["entries"]))
    print("tracing on:  %8.1f requests/s" % results["on"])
    print("tracing off: %8.1f requests/s" % results["off"])
    print("ratio on/off: %.3f" % results["ratio"])


if __name__ == "__main__":
    main()

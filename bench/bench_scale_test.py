"""scripts/bench-scale at tiny sizes: every operation runs and does its work (the bench stops on a
reply or a result it does not expect), and the budget stops an operation."""

import contextlib
import io
import os
import sys
import unittest

SOURCE_DIR = os.environ.get("ZUVA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE_DIR, "bench"))
import scale_bench  # noqa: E402

BUILD_DIR = os.environ.get("ZUVA_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))


def bench(*arguments):
    output = io.StringIO()
    with contextlib.redirect_stdout(output):
        scale_bench.main(["--build", BUILD_DIR] + list(arguments))
    return output.getvalue()


class ScaleBenchTest(unittest.TestCase):
    def test_every_operation_at_two_sizes(self):
        output = bench("--sizes", "2,5", "--runs", "1")
        for op in scale_bench.operations():
            self.assertIn(op.name + "\n", output)
        self.assertEqual(output.count(" s cpu"), 2 * len(scale_bench.operations()), output)
        self.assertNotIn("over budget", output)
        self.assertRegex(output, r"\n +5 +[\d.]+ s cpu +x[\d.]+ +N\^-?[\d.]+ +[\d.]+ MB peak\n")

    def test_the_budget_stops_an_operation(self):
        output = bench("--sizes", "2,5,10", "--runs", "1", "--ops", "vesk getstatus", "--budget", "0.001")
        self.assertEqual(output.splitlines()[1:], ["Vesk GetStatus", "         2  stopped: over budget",
                                                   "         5  skipped: over budget",
                                                   "        10  skipped: over budget"])

    def test_sizes_are_checked(self):
        with self.assertRaises(SystemExit), contextlib.redirect_stderr(io.StringIO()):
            scale_bench.parse_arguments(["--sizes", "ten"])

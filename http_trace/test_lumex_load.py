"""Load test: concurrent traced requests leave exactly one whole entry each."""

import sys
import unittest

import bench


class LoadTest(unittest.TestCase):
    def check(self, mpm):
        results = bench.measure(requests=2000, concurrency=8, mpm=mpm)
        self.assertEqual(2000, results["entries"])
        sys.stderr.write("\n%s: tracing on %.1f/s, off %.1f/s, ratio %.3f\n"
                         % (mpm, results["on"], results["off"], results["ratio"]))

    def test_processes_of_prefork(self):
        self.check("prefork")

    def test_threads_of_event(self):
        self.check("event")


if __name__ == "__main__":
    unittest.main()

"""Load test: concurrent traced requests leave exactly one whole entry each."""

import os
import sys
import unittest

# The load test drives the trace module's benchmark.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bench"))

import lumex_bench  # noqa: E402
from lumex_testing import sanitizer_runtime  # noqa: E402

# Under the sanitizers every CGI start costs a tenth of a second; fewer requests keep the
# test within its time and still run eight at a time.
REQUESTS = 100 if sanitizer_runtime() else 2000


class LoadTest(unittest.TestCase):
    def check(self, mpm, piped=False):
        results = lumex_bench.measure(requests=REQUESTS, concurrency=8, mpm=mpm, piped=piped)
        self.assertEqual(REQUESTS, results["entries"])
        sys.stderr.write("\n%s%s: tracing on %.1f/s, off %.1f/s, ratio %.3f\n"
                         % (mpm, " (piped log)" if piped else "", results["on"], results["off"], results["ratio"]))

    def test_processes_of_prefork(self):
        self.check("prefork")

    def test_threads_of_event(self):
        self.check("event")

    def test_piped_log_of_prefork(self):
        # Entries are larger than a pipe takes in one piece; the log's lock keeps them whole.
        self.check("prefork", piped=True)


if __name__ == "__main__":
    unittest.main()

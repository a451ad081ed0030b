"""Vesk under injected faults (testsupport/fault_injection.py): a kill, EIO or ENOSPC at every
file-changing system call of a NewOrder and a DeleteOrder leaves the order file whole or absent,
nothing beside it, and a reply that tells the truth; and the change is flushed to the disk before
the reply goes out."""

import os
import sys
import unittest

from fault_injection import (SOURCE_DIR, Scenario, assert_no_problems, flush_problems, program_path, sweep_problems,
                             without_unnamed_files)

sys.path.insert(0, os.path.join(SOURCE_DIR, "deploy"))
import make_demo  # noqa: E402


def example(name):
    with open(os.path.join(SOURCE_DIR, "examples", name), "rb") as f:
        return f.read()


def installation(order_files=()):
    def prepare(root):
        make_demo.lay_out(root, debug=False)
        for name, content in order_files:
            with open(os.path.join(make_demo.Demo(root).order_folder("VW"), name), "wb") as f:
                f.write(content)
    return prepare


ORDER_FILE = ("4711_001" + " " * 14 + "DMS" + " " * 75 + "\r\n" +
              "e\tV\t \tN10180201\tHexagon bolt\t\t\t  8\t \t        3,2\t  \t\t\t4711\t \t \t \t  \t\r\n").encode()


def demo_environment(root):
    return make_demo.Demo(root).environment()


def scenario(name, body, prepare, environment=demo_environment):
    return Scenario(name, program_path("Vesk"), body, prepare, environment)


ORDER_FILE_CHANGES = [
    scenario("order written", example("vesk-neworder.xml"), installation()),
    scenario("order deleted", example("vesk-deleteorder.xml"), installation([("4711_001.vz", ORDER_FILE)])),
]


class VeskFaultsTest(unittest.TestCase):
    def test_order_files(self):
        assert_no_problems(self, sweep_problems, ORDER_FILE_CHANGES)

    def test_order_files_without_unnamed_files(self):
        # The staging path of a network file system: a named file beside the order file.
        staged = scenario("order written, staged", example("vesk-neworder.xml"), installation(),
                          without_unnamed_files(demo_environment))
        assert_no_problems(self, sweep_problems, [staged])

    def test_changes_are_on_the_disk_before_the_reply(self):
        assert_no_problems(self, flush_problems, ORDER_FILE_CHANGES)


if __name__ == "__main__":
    unittest.main()

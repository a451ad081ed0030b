"""Self-test of the fault-injection harness (fault_injection.py) on two small writers: one that
replaces its file soundly and flushes before it replies passes both checks; one that rewrites its
file in place and never flushes fails them where it should."""

import os
import stat
import sys
import tempfile
import unittest

from fault_injection import Scenario, flush_problems, sweep_problems

# Both writers store their request body as data/list.ini and reply "done"; the sound one replies
# with an exception when a call fails, the torn one does not look.
SOUND_WRITER = r'''
import os, sys
body = sys.stdin.buffer.read()
folder = os.path.join(os.getcwd(), "data")
staging, target = os.path.join(folder, "list.ini.new"), os.path.join(folder, "list.ini")
try:
    fd = os.open(staging, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        os.write(fd, body)
        os.fsync(fd)
    finally:
        os.close(fd)
    os.rename(staging, target)
    fd = os.open(folder, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
except OSError:
    try:
        os.unlink(staging)
    except OSError:
        pass
    sys.stdout.write("<EXCEPTION>")
    sys.exit(0)
sys.stdout.write("done")
'''
TORN_WRITER = r'''
import os, sys
body = sys.stdin.buffer.read()
try:
    fd = os.open(os.path.join(os.getcwd(), "data", "list.ini"), os.O_WRONLY | os.O_TRUNC)
    os.write(fd, body[:10])
    os.write(fd, body[10:])
    os.close(fd)
except OSError:
    pass
sys.stdout.write("done")
'''


def prepare(root):
    os.makedirs(os.path.join(root, "data"))
    with open(os.path.join(root, "data", "list.ini"), "wb") as f:
        f.write(b"[old]\r\nkey=the old value\r\n")


class FaultInjectionHarnessTest(unittest.TestCase):
    def scenario(self, name, source):
        folder = tempfile.TemporaryDirectory(prefix="writer-")
        self.addCleanup(folder.cleanup)
        program = os.path.join(folder.name, name)
        with open(program, "w") as f:
            # -S -I: no site packages, no environment; fewer calls to go through.
            f.write("#!%s -SI\n%s" % (sys.executable, source))
        os.chmod(program, stat.S_IRWXU)
        return Scenario(name, program, b"[new]\r\nkey=the new value, longer than the old\r\n", prepare,
                        lambda root: {})

    def test_a_sound_writer_passes(self):
        sound = self.scenario("sound", SOUND_WRITER)
        self.assertEqual([], sweep_problems(sound))
        self.assertEqual([], flush_problems(sound))

    def test_a_torn_writer_fails_where_it_tears(self):
        torn = self.scenario("torn", TORN_WRITER)
        problems = sweep_problems(torn)
        self.assertIn("torn, signal=KILL at write #2: data/list.ini holds neither its old nor its new bytes "
                      "(10 bytes: b'[new]\\r\\nkey')", problems)
        self.assertIn("torn, error=EIO at write #2: the reply says done but data/list.ini is not new", problems)
        self.assertEqual(["torn, data/list.ini: its bytes are not flushed before the reply"], flush_problems(torn))


if __name__ == "__main__":
    unittest.main()

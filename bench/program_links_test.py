"""The libraries each program names (readelf -d, NEEDED): every one is loaded and relocated at
each CGI start, so a program names only what it uses. Programs carry the C++ runtime inside;
libcurl is loaded at the first post only. Checked on a build without sanitizers."""

import os
import subprocess
import unittest

BUILD_DIR = os.environ.get("ZUVA_BUILD_DIR", "build")
# The dynamic loader itself may be named (the C++ runtime's unwinder asks it for objects).
LOADER = "ld-linux-x86-64.so.2"

EXPECTED = {
    "Vesk": {"libc.so.6"},
    "Brisko": {"libc.so.6"},
    "Dravo": {"libc.so.6"},
    "Nudra": {"libc.so.6"},
    # libxml2 loads the shared C++ runtime anyway (through ICU), so Halmo uses it too.
    "Halmo": {"libxslt.so.1", "libxml2.so.2", "libstdc++.so.6", "libgcc_s.so.1", "libc.so.6"},
}


def needed_libraries(program):
    output = subprocess.run(["readelf", "-d", program], check=True, capture_output=True, text=True).stdout
    return {line.split("[", 1)[1].rstrip("]") for line in output.splitlines() if "(NEEDED)" in line}


class ProgramLinksTest(unittest.TestCase):
    def test_each_program_names_only_what_it_uses(self):
        for name, expected in EXPECTED.items():
            program = os.path.join(BUILD_DIR, "bin", name)
            if not os.path.exists(program):
                continue
            with self.subTest(program=name):
                self.assertEqual(expected, needed_libraries(program) - {LOADER})


if __name__ == "__main__":
    unittest.main()

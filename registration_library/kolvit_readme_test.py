"""The README's kolvit commands, run as written with examples/kolvit.ini against the stand-in
backbone: each succeeds, and the backbone receives the messages the example settings describe."""

import os
import shutil
import socket
import unittest

from kolvit_fixture import (ACTIVATE, SOURCE_DIR, TOOL, KolvitTestCase, client_message, hub_answer,
                            register_message, remove_message, run_tool)

README_SECTION = "## Registering services: kolvit"
EXAMPLE_BACKBONE = b"BACKBONE=127.0.0.1:8081\n"


def readme_kolvit_commands():
    """The command lines of the README's kolvit section, as argument lists without their comments."""
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        section = f.read().split(README_SECTION, 1)[1].split("\n## ", 1)[0]
    return [line.split("#", 1)[0].split() for line in section.splitlines()
            if line.startswith("    build/bin/kolvit ")]


class ReadmeCommands(KolvitTestCase):
    def copy_examples(self):
        """The example files in a checkout of their own, the backbone's address the only change."""
        checkout = os.path.join(self.root, "checkout")
        shutil.copytree(os.path.join(SOURCE_DIR, "examples", "kolvit-web"),
                        os.path.join(checkout, "examples", "kolvit-web"))
        with open(os.path.join(SOURCE_DIR, "examples", "kolvit.ini"), "rb") as f:
            settings = f.read()
        self.assertEqual(1, settings.count(EXAMPLE_BACKBONE))
        with open(os.path.join(checkout, "examples", "kolvit.ini"), "wb") as f:
            f.write(settings.replace(EXAMPLE_BACKBONE, b"BACKBONE=127.0.0.1:%d\n" % self.backbone.port))
        return checkout

    def test_the_readme_commands_succeed_with_the_example_settings(self):
        commands = readme_kolvit_commands()
        self.assertEqual([["register", "examples/kolvit.ini", "Dravo"],
                          ["client", "on", "examples/kolvit.ini", "Dravo.bb"],
                          ["client", "off", "examples/kolvit.ini", "Dravo.bb"],
                          ["unregister", "examples/kolvit.ini", "Dravo"]], [args[1:] for args in commands])
        # Dravo's answer to SetMessage, as the demo's Dravo gives it.
        self.script("Dravo", "SetMessage", hub_answer("SetMessage"))
        checkout = self.copy_examples()
        for args in commands:
            with self.subTest(command=" ".join(args)):
                self.assertEqual((0, b"1 ZUVA000\n", b""), run_tool(args[1:], checkout))

        host = socket.gethostname()
        self.assertEqual([("/TroskNet.bb", register_message("Dravo", "Parts catalogue",
                                                            "http://127.0.0.1:8080/cgi-bin/Dravo")),
                          ("/TroskNet.bb", ACTIVATE),
                          ("/Dravo.bb", client_message(host, "1")),
                          ("/Dravo.bb", client_message(host, "0")),
                          ("/TroskNet.bb", remove_message("Dravo")),
                          ("/TroskNet.bb", ACTIVATE)], self.posted())
        self.assertTrue(os.path.exists(os.path.join(checkout, "AnswerFromService.xml")))


if __name__ == "__main__":
    unittest.main()

"""The program as the .deb installs it: with no VL_AGENTS_SCRIPT and no
Orvanta file in the package, it looks in its installed resource folder and
says where the file should be."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import AppTestCase  # noqa: E402
from test_packages import NAME, one_package, PACKAGES  # noqa: E402


@unittest.skipUnless(PACKAGES, "VQ_PACKAGES not set")
class InstalledProgram(AppTestCase):
    def test_missing_orvanta_names_the_installed_resource_path(self):
        root = os.path.join(self.sandbox.dir, "root")
        subprocess.run(["dpkg-deb", "-x", one_package("*.deb"), root], check=True)
        program = os.path.join(root, "usr/bin", NAME)
        app = self.start(env=self.sandbox.env(VL_AGENTS_SCRIPT=None), app=program)
        frame = app.wait_text("The Orvanta file is missing from this app")
        expected = os.path.join(root, "usr/share", NAME, "velmora-agents.js")
        self.assertIn(f"Expected it at {expected}. Reinstall Quillmoor.", frame.all_text())


if __name__ == "__main__":
    unittest.main()

"""The .deb and .rpm as a package manager and a desktop see them: their
fields, their dependencies, the desktop entry, the icons in the theme and
the resource folder."""

import glob
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

PACKAGES = os.environ.get("VQ_PACKAGES", "")
SOURCE = os.environ.get("VQ_SOURCE_DIR", "")
NAME = "velmora-quillmoor"
VERSION = "0.1.0"
DESCRIPTION = "Velmora Quillmoor for macOS, Windows and Linux"
DESKTOP = "usr/share/applications/com.velmora.quillmoor.desktop"
# Theme folder -> the icon list's file and its pixel size.
ICONS = {
    "32x32": ("icons/32x32.png", 32),
    "128x128": ("icons/128x128.png", 128),
    "128x128@2": ("icons/128x128@2x.png", 256),
}


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def one_package(pattern):
    found = glob.glob(os.path.join(PACKAGES, pattern))
    if len(found) != 1:
        raise AssertionError(f"expected one {pattern} in {PACKAGES}, found {found}")
    return found[0]


def unpack_deb(deb, into):
    run("dpkg-deb", "-x", deb, into)
    return into


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n" and header[12:16] == b"IHDR", path
    return struct.unpack(">II", header[16:24])


def desktop_fields(path):
    fields = {}
    with open(path) as f:
        for line in f:
            if "=" in line:
                key, value = line.rstrip("\n").split("=", 1)
                fields[key] = value
    return fields


def ships_shared_library(package):
    """Whether an installed package holds a shared library in a library
    folder. Not every library package's name starts with "lib" (zlib1g,
    which sanitizer builds link since the compiler then drops --as-needed)."""
    files = run("dpkg-query", "-L", package).splitlines()
    return any(re.search(r"/lib/.+\.so\.[0-9]", path) for path in files)


def deb_files(deb):
    """Paths the .deb holds ("/usr/bin/x"), folders marked by a trailing "/"."""
    paths = set()
    for line in run("dpkg-deb", "-c", deb).splitlines():
        path = line.split()[-1].lstrip(".")
        paths.add(path)
    return paths


@unittest.skipUnless(PACKAGES, "VQ_PACKAGES not set")
class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb = one_package("*.deb")
        cls.root = unpack_deb(cls.deb, tempfile.mkdtemp(prefix="vq-deb-"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).strip()

    def test_identity_fields(self):
        arch = run("dpkg", "--print-architecture").strip()
        self.assertEqual(os.path.basename(self.deb), f"{NAME}_{VERSION}_{arch}.deb")
        self.assertEqual(self.field("Package"), NAME)
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(self.field("Description").splitlines()[0], DESCRIPTION)
        self.assertEqual(self.field("Architecture"), arch)

    def test_depends_only_on_the_linked_shared_libraries_all_installable_here(self):
        depends = [d.strip() for d in self.field("Depends").split(",") if d.strip()]
        names = [re.match(r"[a-z0-9.+-]+", d).group(0) for d in depends]
        self.assertIn("libgtk-3-0", names)
        self.assertIn("libwebkit2gtk-4.1-0", names)
        for name in names:
            status = run("dpkg-query", "-W", "-f=${Status}", name)
            self.assertIn("install ok installed", status, name)
            self.assertTrue(ships_shared_library(name), f"{name} is not a library package")
        for field in ("Recommends", "Suggests", "Provides", "Conflicts", "Replaces", "Pre-Depends"):
            self.assertEqual(self.field(field), "", field)

    def test_web_sandbox_tools_come_with_the_dependencies(self):
        # WebKit's sandbox runs web processes in bubblewrap next to a D-Bus
        # proxy; the package does not name them itself, the engine does.
        names = [re.match(r"[a-z0-9.+-]+", d.strip()).group(0)
                 for d in self.field("Depends").split(",") if d.strip()]
        second = set()
        for name in names:
            for entry in run("dpkg-query", "-W", "-f=${Depends}", name).split(","):
                for alternative in entry.split("|"):
                    if alternative.strip():
                        second.add(re.match(r"[a-z0-9.+-]+", alternative.strip()).group(0))
        for tool in ("bubblewrap", "xdg-dbus-proxy"):
            self.assertIn(tool, second)

    def test_desktop_entry_validates_and_names_the_installed_program_and_icon(self):
        path = os.path.join(self.root, DESKTOP)
        result = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        fields = desktop_fields(path)
        self.assertEqual(fields["Name"], "Velmora Quillmoor")
        self.assertEqual(fields["Type"], "Application")
        self.assertTrue(fields["Categories"].strip(";"))
        # Docks match the windows' WM_CLASS (the identifier) to this entry.
        self.assertEqual(fields["StartupWMClass"] + ".desktop", os.path.basename(DESKTOP))
        program = os.path.join(self.root, "usr/bin", fields["Exec"])
        self.assertTrue(os.access(program, os.X_OK), program)
        for theme_dir in ICONS:
            icon = os.path.join(self.root, "usr/share/icons/hicolor", theme_dir, "apps",
                                fields["Icon"] + ".png")
            self.assertTrue(os.path.isfile(icon), icon)

    def test_icons_sit_where_the_theme_looks_at_their_sizes(self):
        with open("/usr/share/icons/hicolor/index.theme") as f:
            theme_dirs = re.search(r"^Directories=(.*)$", f.read(), re.M).group(1).split(",")
        icon_name = desktop_fields(os.path.join(self.root, DESKTOP))["Icon"]
        installed = glob.glob(os.path.join(self.root, "usr/share/icons/**/*.png"), recursive=True)
        self.assertEqual(len(installed), len(ICONS), installed)
        for theme_dir, (source, pixels) in ICONS.items():
            self.assertIn(f"{theme_dir}/apps", theme_dirs)
            icon = os.path.join(self.root, "usr/share/icons/hicolor", theme_dir, "apps",
                                icon_name + ".png")
            self.assertEqual(png_size(icon), (pixels, pixels), theme_dir)
            if SOURCE:
                with open(icon, "rb") as a, open(os.path.join(SOURCE, source), "rb") as b:
                    self.assertEqual(a.read(), b.read(), theme_dir)

    def test_resource_folder_is_where_the_program_looks(self):
        # The installed program looks in <prefix>/share/<package name>; the
        # Orvanta's file is not part of the package.
        folder = os.path.join(self.root, "usr/share", NAME)
        self.assertTrue(os.path.isdir(folder))
        self.assertEqual(os.listdir(folder), [])


@unittest.skipUnless(PACKAGES, "VQ_PACKAGES not set")
class RpmPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rpm = one_package("*.rpm")

    def query(self, *args):
        return run("rpm", "-qp", *args, self.rpm)

    def test_header(self):
        arch = self.query("--qf", "%{ARCH}")
        self.assertEqual(os.path.basename(self.rpm), f"{NAME}-{VERSION}-1.{arch}.rpm")
        self.assertEqual(self.query("--qf", "%{NAME}|%{VERSION}|%{RELEASE}|%{EPOCHNUM}|%{SUMMARY}"),
                         f"{NAME}|{VERSION}|1|0|{DESCRIPTION}")

    def test_requires_only_the_linked_shared_libraries(self):
        requires = self.query("--requires").splitlines()
        self.assertIn("libwebkit2gtk-4.1.so.0()(64bit)", requires)
        self.assertIn("libgtk-3.so.0()(64bit)", requires)
        for requirement in requires:
            self.assertRegex(requirement, r"^(lib\S+\.so\.\S*|ld-linux\S*|rpmlib\(.*|rtld\(.*)$")
        for relation in ("--conflicts", "--obsoletes", "--recommends", "--suggests"):
            self.assertEqual(self.query(relation).strip(), "", relation)

    def test_same_files_as_the_deb_and_no_shared_folders(self):
        rpm_paths = {p for p in self.query("--list").splitlines()
                     if not p.startswith("/usr/lib/.build-id")}
        deb_paths = deb_files(one_package("*.deb"))
        deb_regular = {p for p in deb_paths if not p.endswith("/")}
        # The resource folder and the program library's folder are ours; the
        # theme's and the system's are not.
        own_folders = {f"/usr/share/{NAME}", f"/usr/lib/{NAME}"}
        self.assertEqual(rpm_paths - own_folders, deb_regular)
        self.assertLessEqual(own_folders, rpm_paths)
        for shared in ("/usr/share/applications", "/usr/share/icons/hicolor/32x32/apps"):
            self.assertNotIn(shared, rpm_paths)


if __name__ == "__main__":
    unittest.main()

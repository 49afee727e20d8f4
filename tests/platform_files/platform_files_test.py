"""The macOS bundle's Info.plist and the Windows icon resource, checked here since neither
platform builds on this machine: the plist is well-formed once CMake fills it in and asks for
the microphone, every variable the templates use is one CMake sets, and the .ico holds the
sizes Windows shows, each entry inside the file."""
import pathlib
import plistlib
import re
import struct
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
MACOS = ROOT / "packaging" / "macos"
WINDOWS = ROOT / "packaging" / "windows"


class InfoPlistTest(unittest.TestCase):
    def test_filled_in_plist_is_valid_and_asks_for_the_microphone(self):
        template = (MACOS / "Info.plist.in").read_text(encoding="utf-8")
        used = set(re.findall(r"\$\{(\w+)\}", template))
        cmake = (MACOS / "bundle.cmake").read_text(encoding="utf-8")
        # CMake itself provides the executable's name; the rest must be set on the target.
        for name in used - {"MACOSX_BUNDLE_EXECUTABLE_NAME"}:
            self.assertRegex(cmake, rf"\b{name}\s+\S", f"{name} is never set")
        filled = re.sub(r"\$\{(\w+)\}", lambda m: f"value-of-{m.group(1)}", template)
        plist = plistlib.loads(filled.encode("utf-8"))
        self.assertEqual(plist["CFBundleExecutable"], "value-of-MACOSX_BUNDLE_EXECUTABLE_NAME")
        self.assertEqual(plist["CFBundlePackageType"], "APPL")
        self.assertGreater(len(plist["NSMicrophoneUsageDescription"].strip()), 20)
        self.assertTrue((ROOT / "assets" / "logo.icns").is_file())


class WindowsIconTest(unittest.TestCase):
    def test_icon_holds_the_usual_sizes_inside_the_file(self):
        data = (WINDOWS / "wrenhollow.ico").read_bytes()
        reserved, kind, count = struct.unpack_from("<HHH", data, 0)
        self.assertEqual((reserved, kind), (0, 1), "an icon file")
        sizes = set()
        for index in range(count):
            width, height, _, _, _, _, size, offset = struct.unpack_from(
                "<BBBBHHII", data, 6 + 16 * index)
            width, height = width or 256, height or 256
            self.assertEqual(width, height)
            sizes.add(width)
            self.assertLessEqual(offset + size, len(data), f"entry {width} ends inside the file")
            image = data[offset:offset + size]
            self.assertTrue(image.startswith(b"\x89PNG") or
                            struct.unpack_from("<I", image, 0)[0] == 40,
                            f"entry {width} is a PNG or a bitmap")
        self.assertLessEqual({16, 32, 48, 256}, sizes)

    def test_resource_script_uses_only_variables_cmake_sets(self):
        template = (WINDOWS / "wrenhollow.rc.in").read_text(encoding="utf-8")
        cmake = (WINDOWS / "resources.cmake").read_text(encoding="utf-8")
        for name in set(re.findall(r"@(\w+)@", template)):
            if name.startswith("PROJECT_VERSION"):
                continue
            self.assertRegex(cmake, rf"set\({name}\b", f"{name} is never set")
        self.assertRegex(template, r'(?m)^IDI_ICON1 ICON "@WH_WINDOWS_ICON@"$')
        self.assertIn("wrenhollow.ico", cmake)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Installs the window face's desktop files into a temporary prefix and checks what landed:
the .desktop entry, the shared-mime-info XML that registers ".zpk" and the icons both name.
usage: check_desktop_install.py "" BUILD_DIR   (cmake from $CMAKE, else the one on PATH)
"""
import configparser
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

MIME_NS = "{http://www.freedesktop.org/standards/shared-mime-info}"


def fail(message):
    print("check_desktop_install: " + message, file=sys.stderr)
    sys.exit(1)


def main():
    build = sys.argv[2]
    cmake = os.environ.get("CMAKE") or shutil.which("cmake") or "cmake"
    with tempfile.TemporaryDirectory() as prefix:
        subprocess.run([cmake, "--install", build, "--prefix", prefix, "--component", "desktop"],
                       check=True, stdout=subprocess.DEVNULL)
        share = os.path.join(prefix, "share")
        desktop = os.path.join(share, "applications", "varnhold-packager.desktop")
        xml = os.path.join(share, "mime", "packages", "varnhold-zpk.xml")
        for path in (desktop, xml):
            if not os.path.isfile(path):
                fail(path + " was not installed")

        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(desktop, encoding="utf-8")
        section = entry["Desktop Entry"]
        if section.get("Type") != "Application" or not section.get("Exec", "").startswith(
                "Packager "):
            fail("the desktop entry does not start Packager")
        mime_types = [t for t in section.get("MimeType", "").split(";") if t]

        root = ET.parse(xml).getroot()
        if root.tag != MIME_NS + "mime-info":
            fail("the MIME XML is not a mime-info document")
        registered = {}
        for mime in root.findall(MIME_NS + "mime-type"):
            globs = [g.get("pattern") for g in mime.findall(MIME_NS + "glob")]
            icon = mime.find(MIME_NS + "icon")
            registered[mime.get("type")] = (globs, icon.get("name") if icon is not None else None)
        if mime_types != ["application/x-zpk"] or "application/x-zpk" not in registered:
            fail("the desktop entry and the MIME XML do not name one type: %r %r" %
                 (mime_types, sorted(registered)))
        globs, mime_icon = registered["application/x-zpk"]
        if "*.zpk" not in globs:
            fail("the MIME XML does not claim *.zpk")

        icons = os.path.join(share, "icons", "hicolor", "64x64")
        for path in (os.path.join(icons, "apps", section.get("Icon") + ".png"),
                     os.path.join(icons, "mimetypes", mime_icon + ".png")):
            with open(path, "rb") as image:
                if image.read(8) != b"\x89PNG\r\n\x1a\n":
                    fail(path + " is not a PNG")

        # The system's tools, where they are installed, must accept the files as well.
        validate = shutil.which("desktop-file-validate")
        if validate:
            result = subprocess.run([validate, desktop], capture_output=True, text=True)
            if result.returncode != 0 or "error:" in result.stdout:
                fail("desktop-file-validate: " + result.stdout + result.stderr)
        update = shutil.which("update-mime-database")
        if update:
            subprocess.run([update, os.path.join(share, "mime")], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(os.path.join(share, "mime", "globs2"), encoding="utf-8") as table:
                if not any(line.strip().endswith("application/x-zpk:*.zpk") for line in table):
                    fail("update-mime-database did not take *.zpk")



if __name__ == "__main__":
    main()

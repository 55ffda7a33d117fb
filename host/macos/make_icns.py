#!/usr/bin/env python3
"""Writes the bundle icon TavroVPN.icns from PNG renderings of
host/icons/tavrovpn.svg at 128, 256, 512 and 1024 pixels (any SVG renderer
will do, e.g. rsvg-convert -w N -h N).

    make_icns.py icon_128.png icon_256.png icon_512.png icon_1024.png TavroVPN.icns
"""
import struct
import sys

KINDS = (b"ic07", b"ic08", b"ic09", b"ic10")  # 128, 256, 512, 1024 (512@2x)

pngs, target = sys.argv[1:5], sys.argv[5]
entries = b""
for kind, path in zip(KINDS, pngs):
    with open(path, "rb") as f:
        png = f.read()
    if not png.startswith(b"\x89PNG\r\n\x1a\n"):
        sys.exit(f"{path} is not a PNG")
    entries += kind + struct.pack(">I", 8 + len(png)) + png
with open(target, "wb") as f:
    f.write(b"icns" + struct.pack(">I", 8 + len(entries)) + entries)

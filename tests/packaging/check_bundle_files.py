#!/usr/bin/env python3
"""Checks the macOS bundle files: the information file as configured for the
bundle, the entitlements and the bundle icon.

    check_bundle_files.py INFO_PLIST ENTITLEMENTS ICNS VERSION
"""
import plistlib
import struct
import sys


def fail(message):
    print("FAIL:", message, file=sys.stderr)
    sys.exit(1)


def main():
    info_path, entitlements_path, icns_path, version = sys.argv[1:5]

    with open(info_path, "rb") as f:
        info = plistlib.load(f, fmt=plistlib.FMT_XML)
    expected = {
        "CFBundleDisplayName": "TavroVPN",
        "CFBundleName": "TavroVPN",
        "CFBundleExecutable": "TavroVPN",
        "CFBundlePackageType": "APPL",
        "CFBundleShortVersionString": version,
        "CFBundleVersion": version,
        "LSMinimumSystemVersion": "10.15",
        "LSArchitecturePriority": ["x86_64"],
        "CFBundleIconFile": "TavroVPN.icns",
    }
    for key, value in expected.items():
        if info.get(key) != value:
            fail(f"Info.plist {key} is {info.get(key)!r}, expected {value!r}")
    if not info.get("CFBundleIdentifier", "").startswith("com.tavrovpn."):
        fail(f"Info.plist CFBundleIdentifier is {info.get('CFBundleIdentifier')!r}")
    leftovers = [k for k, v in info.items() if isinstance(v, str) and "${" in v]
    if leftovers:
        fail(f"Info.plist has unconfigured values: {leftovers}")

    with open(entitlements_path, "rb") as f:
        entitlements = plistlib.load(f, fmt=plistlib.FMT_XML)
    wanted = {
        "com.apple.security.app-sandbox": False,
        "com.apple.security.network.client": True,
    }
    for key, value in wanted.items():
        if key not in entitlements or entitlements[key] is not value:
            fail(f"entitlement {key} is {entitlements.get(key)!r}, expected {value!r}")

    with open(icns_path, "rb") as f:
        data = f.read()
    if data[:4] != b"icns" or struct.unpack(">I", data[4:8])[0] != len(data):
        fail("bundle icon is not an icns file")
    offset, kinds = 8, []
    while offset < len(data):
        kind, length = data[offset:offset + 4], struct.unpack(">I", data[offset + 4:offset + 8])[0]
        if length < 8 or offset + length > len(data):
            fail("bundle icon has a broken entry")
        if data[offset + 8:offset + 16] != b"\x89PNG\r\n\x1a\n":
            fail(f"bundle icon entry {kind!r} is not a PNG")
        kinds.append(kind)
        offset += length
    for kind in (b"ic07", b"ic08", b"ic09", b"ic10"):
        if kind not in kinds:
            fail(f"bundle icon lacks the {kind.decode()} size")
    print("bundle files ok")


main()

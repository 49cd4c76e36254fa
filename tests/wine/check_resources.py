#!/usr/bin/python3
"""Checks the resources of a Windows program file against what the shell's
program file must carry: icon group 32512 with six PNG images of 32 bits in
the order 32, 16, 24, 48, 64, 256; the version block of 0.3.1; the manifest
that declares Common-Controls 6.0.0.0 and nothing else; every resource
language-neutral; with --gui, the GUI subsystem; with --system-imports, no
imported DLL but the system's own (no WebView2Loader.dll, which the shell
loads at run time, and no C or C++ runtime of the compiler's).

Usage: check_resources.py [--gui] [--system-imports] PROGRAM.exe
Prints one line per fault and exits 1 when there is any, 0 otherwise."""

import struct
import sys
import xml.etree.ElementTree as ET

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ICON_GROUP_ID = 32512
ICON_ORDER = [32, 16, 24, 48, 64, 256]
VERSION = (0, 3, 1, 0)
STRINGS = {
    "CompanyName": "console.brindlecrew.example",
    "FileDescription": "Brindlecrew",
    "FileVersion": "0.3.1",
    "ProductName": "Brindlecrew",
    "ProductVersion": "0.3.1",
}
COMMON_CONTROLS = {
    "type": "win32",
    "name": "Microsoft.Windows.Common-Controls",
    "version": "6.0.0.0",
    "processorArchitecture": "*",
    "publicKeyToken": "6595b64144ccf1df",
    "language": "*",
}
ASM = "{urn:schemas-microsoft-com:asm.v1}"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# DLLs that every Windows 10 machine has in its system folder, in lower case;
# the API sets (api-ms-win-*, ext-ms-win-*) count as system DLLs too.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "dwmapi.dll", "gdi32.dll",
    "imm32.dll", "kernel32.dll", "msvcrt.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "rpcrt4.dll",
    "secur32.dll", "shcore.dll", "shell32.dll", "shlwapi.dll", "ucrtbase.dll", "user32.dll", "userenv.dll",
    "uxtheme.dll", "version.dll", "winmm.dll", "ws2_32.dll",
}


def resources(pe):
    """Every resource as {type: {id: [(language, bytes)]}}."""
    found = {}
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if root is None:
        return found
    for kind in root.entries:
        for item in kind.directory.entries:
            for lang in item.directory.entries:
                data = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                found.setdefault(kind.id, {}).setdefault(item.id, []).append((lang.id, data))
    return found


def png_size_and_depth(data):
    """(width, height, bits per pixel) of a PNG image, or None."""
    if not data.startswith(PNG_SIGNATURE) or data[12:16] != b"IHDR":
        return None
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour, 0)
    return width, height, depth * channels


def check_icons(res, faults):
    groups = res.get(RT_GROUP_ICON, {})
    if list(groups) != [ICON_GROUP_ID]:
        faults.append(f"icon group {ICON_GROUP_ID} missing or not alone: groups {list(groups)}")
        return
    [(_, group)] = groups[ICON_GROUP_ID]
    _, kind, count = struct.unpack("<HHH", group[:6])
    if kind != 1:
        faults.append(f"icon group type {kind}, not 1")
    sizes = []
    for n in range(count):
        width, height, _, _, _, bits, _, icon_id = struct.unpack("<BBBBHHIH", group[6 + 14 * n:20 + 14 * n])
        width, height = width or 256, height or 256
        sizes.append(width)
        if bits != 32:
            faults.append(f"icon {width} px: directory says {bits} bits, not 32")
        images = res.get(RT_ICON, {}).get(icon_id)
        if not images:
            faults.append(f"icon {width} px: image {icon_id} missing")
            continue
        png = png_size_and_depth(images[0][1])
        if png is None:
            faults.append(f"icon {width} px: image is not PNG-encoded")
        elif png != (width, height, 32):
            faults.append(f"icon {width} px: PNG is {png[0]}x{png[1]} at {png[2]} bits")
    if sizes != ICON_ORDER:
        faults.append(f"icon sizes in order {sizes}, not {ICON_ORDER}")


def check_version(pe, res, faults):
    if list(res.get(RT_VERSION, {})) != [1]:
        faults.append(f"version block missing or not alone: {list(res.get(RT_VERSION, {}))}")
        return
    [fixed] = pe.VS_FIXEDFILEINFO
    file_version = (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                    fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF)
    product_version = (fixed.ProductVersionMS >> 16, fixed.ProductVersionMS & 0xFFFF,
                       fixed.ProductVersionLS >> 16, fixed.ProductVersionLS & 0xFFFF)
    expected = {
        "file version": (file_version, VERSION),
        "product version": (product_version, VERSION),
        "FileOS": (fixed.FileOS, 0x40004),
        "FileType": (fixed.FileType, 1),
        "FileFlags": (fixed.FileFlags & fixed.FileFlagsMask, 0),
    }
    for what, (got, want) in expected.items():
        if got != want:
            faults.append(f"version block {what} is {got}, not {want}")

    tables, translations = [], []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            tables.extend(info.StringTable)
        elif info.Key == b"VarFileInfo":
            for var in info.Var:
                translations.append(var.entry)
    if [t.LangID for t in tables] != [b"000004b0"]:
        faults.append(f"string tables {[t.LangID for t in tables]}, not exactly 000004b0")
    else:
        strings = {k.decode(): v.decode() for k, v in tables[0].entries.items()}
        if strings != STRINGS:
            faults.append(f"string table holds {strings}, not {STRINGS}")
    if translations != [{b"Translation": "0x0000 0x04b0"}]:
        faults.append(f"Translation is {translations}, not 0x0000 1200")


def check_manifest(res, faults):
    manifests = res.get(RT_MANIFEST, {})
    if list(manifests) != [1] or len(manifests[1]) != 1:
        faults.append(f"manifest missing or not alone: ids {list(manifests)}")
        return
    assembly = ET.fromstring(manifests[1][0][1])
    children = [child.tag for child in assembly]
    if children != [ASM + "dependency"]:
        faults.append(f"manifest declares {children}, not one dependency alone")
    identities = [identity.attrib for identity in assembly.iter(ASM + "assemblyIdentity")]
    if identities != [COMMON_CONTROLS]:
        faults.append(f"manifest depends on {identities}, not Common-Controls 6.0.0.0 alone")


def imported_dlls(pe):
    """The names of the DLLs the program imports, normal and delay-loaded."""
    names = []
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) + getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []):
        names.append(entry.dll.decode("ascii", "replace"))
    return names


def check_imports(pe, faults):
    for name in imported_dlls(pe):
        lower = name.lower()
        if lower not in SYSTEM_DLLS and not lower.startswith(("api-ms-win-", "ext-ms-win-")):
            faults.append(f"imports {name}, not a system DLL")


def check(path, gui, system_imports=False):
    faults = []
    pe = pefile.PE(path)
    if system_imports:
        check_imports(pe, faults)
    if gui and pe.OPTIONAL_HEADER.Subsystem != pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]:
        faults.append(f"subsystem {pe.OPTIONAL_HEADER.Subsystem}, not the GUI subsystem (2)")
    res = resources(pe)
    check_icons(res, faults)
    check_version(pe, res, faults)
    check_manifest(res, faults)
    for kind, items in res.items():
        for item, langs in items.items():
            for lang, _ in langs:
                if lang != 0:
                    faults.append(f"resource {kind}/{item} has language {lang}, not neutral")
            if kind not in (RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST):
                faults.append(f"unexpected resource type {kind}")
    return faults


def main(argv):
    options = {"--gui", "--system-imports"}
    paths = [a for a in argv if a not in options]
    if len(paths) != 1:
        print(__doc__)
        return 2
    faults = check(paths[0], "--gui" in argv, "--system-imports" in argv)
    for fault in faults:
        print(f"{paths[0]}: {fault}")
    if not faults:
        print(f"{paths[0]}: resources as required")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

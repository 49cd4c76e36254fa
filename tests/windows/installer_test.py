#!/usr/bin/python3
"""Installs and uninstalls the Windows installer under Wine, silently, in a
fresh prefix of its own, and checks what each leaves behind.

The payload is the shell's layout with stand-ins: placeholder files for
brindlecrew.exe and WebView2Loader.dll (never run here) and the cross-built
stand-in runtime in runtime\\. Two rounds:
  1. install; files, Start-menu shortcut and uninstall entry in place; the
     product adds a file of its own to runtime\\; uninstall: every installed
     file, the shortcut and the entry are gone, the product's file and its
     folders stay.
  2. install over that folder, the product's file removed; uninstall: the
     install folder is gone altogether.

Usage: installer_test.py --make-installer make_installer.py [--makensis PROGRAM] --runtime EXE
                         --version X.Y.Z --publisher NAME --scratch DIR"""

import argparse
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import time

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brindlecrew"
# The uninstaller copies itself away and returns at once; it finishes later.
UNINSTALL_WAIT_SECONDS = 60
START = time.monotonic()


class Wine:
    """Runs programs in one prefix, with one wineserver kept for the run."""

    def __init__(self, prefix):
        self.env = dict(os.environ, WINEPREFIX=str(prefix), WINEARCH="win64", WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.scratch = prefix.parent

    def run(self, *args, timeout=120):
        """(exit status, standard output) of one program. Output goes through
        a file: Wine's services may keep a pipe open long after."""
        out = self.scratch / "wine-out.txt"
        with open(out, "wb") as sink:
            status = subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL, stdout=sink,
                                    stderr=subprocess.DEVNULL, timeout=timeout, check=False).returncode
        return status, out.read_bytes().decode("utf-8", "replace")

    def unix_path(self, windows_path):
        status, text = self.run("winepath", "-u", windows_path)
        assert status == 0, f"winepath {windows_path}: status {status}"
        return pathlib.Path(text.strip())

    def folder(self, variable):
        status, text = self.run("wine", "cmd", "/c", "echo", f"%{variable}%")
        assert status == 0 and "%" not in text, f"%{variable}%: {text!r}"
        return text.strip()

    def registry(self, key):
        """The values under `key` as {name: (type, data)}, None when it is absent."""
        status, text = self.run("wine", "reg", "query", key)
        if status != 0:
            return None
        values = {}
        for line in text.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = (parts[1], parts[2] if len(parts) == 3 else "")
        return values


def shortcut(path):
    """(target, working folder) of a shell link file (MS-SHLLINK)."""
    data = path.read_bytes()
    assert data[:4] == b"\x4c\x00\x00\x00", f"{path}: not a shell link"
    flags = struct.unpack_from("<I", data, 0x14)[0]
    has_id_list, has_link_info, is_unicode = flags & 0x1, flags & 0x2, flags & 0x80
    offset = 0x4C
    if has_id_list:
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    target = ""
    if has_link_info:
        size, header_size, info_flags, _, base_offset = struct.unpack_from("<IIIII", data, offset)
        if info_flags & 0x1:  # VolumeIDAndLocalBasePath
            if header_size >= 0x24:
                start = offset + struct.unpack_from("<I", data, offset + 0x1C)[0]
                end = start
                while data[end:end + 2] != b"\x00\x00":
                    end += 2
                target = data[start:end].decode("utf-16-le")
            else:
                end = data.index(b"\x00", offset + base_offset)
                target = data[offset + base_offset:end].decode("mbcs" if os.name == "nt" else "latin-1")
        offset += size
    strings = {}
    for flag, name in ((0x4, "name"), (0x8, "relative path"), (0x10, "working folder"),
                       (0x20, "arguments"), (0x40, "icon")):
        if flags & flag:
            count = struct.unpack_from("<H", data, offset)[0]
            width = 2 if is_unicode else 1
            raw = data[offset + 2:offset + 2 + count * width]
            strings[name] = raw.decode("utf-16-le" if is_unicode else "latin-1").rstrip("\x00")
            offset += 2 + count * width
    return target, strings.get("working folder", "")


def make_payload(root, runtime):
    payload = root / "payload"
    shutil.rmtree(payload, ignore_errors=True)
    (payload / "runtime").mkdir(parents=True)
    (payload / "brindlecrew.exe").write_bytes(b"placeholder for the shell\r\n")
    (payload / "WebView2Loader.dll").write_bytes(b"placeholder for the WebView2 loader\r\n")
    shutil.copyfile(runtime, payload / "runtime" / "brindle-runtime.exe")
    return payload


def files_under(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*") if p.is_file())


class Checks:
    def __init__(self):
        self.faults = []

    def expect(self, condition, message):
        if not condition:
            self.faults.append(message)
            print(f"FAULT: {message}", flush=True)


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.5)
    return condition()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--make-installer", required=True)
    parser.add_argument("--makensis", default="makensis")
    parser.add_argument("--runtime", required=True, type=pathlib.Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--publisher", required=True)
    parser.add_argument("--scratch", required=True, type=pathlib.Path)
    args = parser.parse_args(argv)

    scratch = args.scratch.resolve()
    shutil.rmtree(scratch, ignore_errors=True)
    scratch.mkdir(parents=True)
    payload = make_payload(scratch, args.runtime)
    installer = scratch / f"brindlecrew-{args.version}-windows-x64.exe"
    built = subprocess.run([sys.executable, args.make_installer, "--payload", str(payload), "--version", args.version,
                            "--publisher", args.publisher, "--output", str(installer),
                            "--makensis", args.makensis], check=False)
    if built.returncode != 0:
        print("the installer was not built")
        return 1

    wine = Wine(scratch / "prefix")
    status, _ = wine.run("wineboot", "--init", timeout=300)
    if status != 0:
        print(f"wineboot: status {status}")
        return 1
    wine.run("wineserver", "--persistent")
    result = 1
    try:
        result = rounds(wine, args, payload, installer)
    finally:
        wine.run("wineserver", "--kill")
        wine.run("wineserver", "--wait")
    # The prefix (some 700 MB) is kept only to look into a failed run.
    if result == 0:
        shutil.rmtree(scratch / "prefix", ignore_errors=True)
    return result


def rounds(wine, args, payload, installer):
    checks = Checks()
    local = wine.folder("LOCALAPPDATA")
    install_windows = local + r"\Programs\Brindlecrew"
    install = wine.unix_path(install_windows)
    link = wine.unix_path(wine.folder("APPDATA") + r"\Microsoft\Windows\Start Menu\Programs\Brindlecrew.lnk")
    installed = files_under(payload) + ["uninstall.exe"]
    product_file = install / "runtime" / "state.json"

    for round_number in (1, 2):
        print(f"{time.monotonic() - START:.0f} s: round {round_number}, install", flush=True)
        status, _ = wine.run("wine", str(installer), "/S")
        checks.expect(status == 0, f"installer status {status}")
        found = files_under(install) if install.is_dir() else []
        expected = installed + (["runtime/state.json"] if product_file.exists() else [])
        checks.expect(found == sorted(expected), f"installed files {found}, not {sorted(expected)}")
        for name in files_under(payload):
            same = (install / name).is_file() and (install / name).read_bytes() == (payload / name).read_bytes()
            checks.expect(same, f"{name} not installed as given")
        checks.expect(link.is_file(), f"no shortcut {link}")
        if link.is_file():
            target, working = shortcut(link)
            checks.expect(target.lower() == (install_windows + r"\brindlecrew.exe").lower(),
                          f"shortcut target {target!r}")
            checks.expect(working.lower() == install_windows.lower(), f"shortcut working folder {working!r}")
        entry = wine.registry(UNINSTALL_KEY) or {}
        uninstaller = install_windows + r"\uninstall.exe"
        wanted = {
            "DisplayName": "Brindlecrew",
            "DisplayVersion": args.version,
            "Publisher": args.publisher,
            "DisplayIcon": install_windows + r"\brindlecrew.exe,0",
            "UninstallString": f'"{uninstaller}"',
        }
        for name, value in wanted.items():
            got = entry.get(name, ("", None))
            checks.expect(got == ("REG_SZ", value), f"uninstall entry {name} is {got}, not {value!r}")

        if round_number == 1:
            product_file.write_text("written by the product\n")
        else:
            product_file.unlink(missing_ok=True)
        print(f"{time.monotonic() - START:.0f} s: round {round_number}, uninstall", flush=True)
        status, _ = wine.run("wine", str(install / "uninstall.exe"), "/S")
        checks.expect(status == 0, f"uninstaller status {status}")
        done = wait_until(lambda: not (install / "uninstall.exe").exists() and wine.registry(UNINSTALL_KEY) is None,
                          UNINSTALL_WAIT_SECONDS)
        checks.expect(done, f"uninstall not finished after {UNINSTALL_WAIT_SECONDS} s")
        checks.expect(not link.exists(), "shortcut left behind")
        checks.expect(wine.registry(UNINSTALL_KEY) is None, "uninstall entry left behind")
        if round_number == 1:
            left = files_under(install) if install.is_dir() else []
            checks.expect(left == ["runtime/state.json"], f"after uninstall {left}, not the product's file alone")
        else:
            checks.expect(not install.exists(), f"{install} left behind: {list(install.rglob('*'))}")

    print("installer: " + ("faults above" if checks.faults else "installs and uninstalls as required"))
    return 1 if checks.faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

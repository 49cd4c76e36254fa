#!/usr/bin/python3
"""Installs and uninstalls the Windows installer under Wine, silently, in a
fresh prefix of its own, and checks what each leaves behind.

The payload is the shell's layout: the shipped brindlecrew.exe and
WebView2Loader.dll (never run here) and the cross-built stand-in runtime in
runtime\\. The installer is signed with a throwaway certificate made here
with openssl (as the build signs with the real one): brindlecrew.exe by
sign.sh, the uninstaller and the installer as makensis writes them; each
signature is verified against the throwaway root, and the installed program
files must carry no debug information. Rounds:
  1. install; files, Start-menu shortcut and uninstall entry in place; the
     product adds a file of its own to runtime\\; uninstall: every installed
     file, the shortcut and the entry are gone, the product's file and its
     folders stay.
  2. install over that folder, the product's file removed; uninstall: the
     install folder is gone altogether.
  3. upgrade: an older version (with two files the newer one no longer
     ships), the product's file, then the newer version over it: one
     uninstall entry with the new version, the new files and none of the
     old-only ones, the shortcut's target in place, the product's file
     untouched.
  4. the same version again replaces it in place (as in 3); an older version
     over the newer one is refused with exit code 2 and changes nothing;
     uninstall leaves the product's file alone.
Before the rounds, the WebView2 Runtime check: without its "pv" value (or
with an empty or 0.0.0.0 one) the installer ends with exit code 3 and
installs nothing; with the value per machine, and with it per user, it
installs (rounds 1 and 2).

Usage: installer_test.py --make-installer make_installer.py [--makensis PROGRAM] --runtime EXE
                         --shell brindlecrew.exe --loader WebView2Loader.dll
                         --version X.Y.Z --publisher NAME --scratch DIR"""

import argparse
import os
import pathlib
import secrets
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_stripped  # noqa: E402

UNINSTALL_ROOT = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall"
UNINSTALL_KEY = UNINSTALL_ROOT + r"\Brindlecrew"
# Where the WebView2 Runtime's installer records its version ("pv"), per
# machine (the 32-bit view of 64-bit Windows) and per user.
WEBVIEW2_CLIENT = r"Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
WEBVIEW2_MACHINE = r"HKLM\SOFTWARE\WOW6432Node" + "\\" + WEBVIEW2_CLIENT
WEBVIEW2_USER = r"HKCU\Software" + "\\" + WEBVIEW2_CLIENT
NO_RUNTIME_STATUS = 3
SIGN_SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "windows" / "sign.sh"
# Files of the older version that the newer one no longer ships.
OLD_ONLY = ["legacy-helper.dll", "old-docs/notes.txt"]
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

    def entries_named(self, display_name):
        """The keys under the current user's Uninstall key whose DisplayName is
        `display_name`."""
        status, text = self.run("wine", "reg", "query", UNINSTALL_ROOT, "/s")
        if status != 0:
            return []
        found, key = [], None
        for line in text.splitlines():
            if line.startswith("HKEY_"):
                key = line.strip()
                continue
            parts = line.strip().split(None, 2)
            if key and len(parts) == 3 and parts[0] == "DisplayName" and parts[2] == display_name:
                found.append(key)
        return found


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


def make_certificate(folder):
    """A throwaway root and a code-signing certificate it issued, as the
    PKCS#12 file sign.sh takes, its password in a file of its own (never
    shown). Returns (root certificate, PKCS#12 file, password file)."""
    folder.mkdir(parents=True)

    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key", "-out", "root.pem",
            "-days", "2", "-subj", "/CN=Brindlecrew throwaway test root",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr",
            "-subj", "/CN=Brindlecrew throwaway test signer")
    (folder / "signer.ext").write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                       "extendedKeyUsage=codeSigning\n")
    openssl("x509", "-req", "-in", "signer.csr", "-CA", "root.pem", "-CAkey", "root.key", "-CAcreateserial",
            "-out", "signer.pem", "-days", "2", "-extfile", "signer.ext")
    password = folder / "password"
    password.touch(mode=0o600)
    password.write_text(secrets.token_urlsafe(24) + "\n")
    openssl("pkcs12", "-export", "-out", "signer.p12", "-inkey", "signer.key", "-in", "signer.pem",
            "-certfile", "root.pem", "-passout", f"file:{password}")
    return folder / "root.pem", folder / "signer.p12", password


def signature_fault(path, root):
    """None when osslsigncode verifies `path`'s Authenticode signature against
    `root`, else what it said."""
    run = subprocess.run(["osslsigncode", "verify", "-CAfile", str(root), "-in", str(path)],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    text = run.stdout.decode("utf-8", "replace")
    if run.returncode == 0 and "Succeeded" in text and "sha256" in text.lower():
        return None
    return f"{path.name}: signature not verified: {text.strip().splitlines()[-3:]}"


def make_payload(root, name, args, extra=()):
    payload = root / name
    shutil.rmtree(payload, ignore_errors=True)
    (payload / "runtime").mkdir(parents=True)
    shutil.copyfile(args.shell, payload / "brindlecrew.exe")
    shutil.copyfile(args.loader, payload / "WebView2Loader.dll")
    shutil.copyfile(args.runtime, payload / "runtime" / "brindle-runtime.exe")
    for extra_name in extra:
        (payload / extra_name).parent.mkdir(parents=True, exist_ok=True)
        (payload / extra_name).write_text(f"{extra_name}, shipped by the older version only\n")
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


def build_installer(args, payload, version, output, certificate=None):
    command = [sys.executable, args.make_installer, "--payload", str(payload), "--version", version,
               "--publisher", args.publisher, "--output", str(output), "--makensis", args.makensis]
    if certificate is not None:
        command += ["--sign-pfx", str(certificate[1]), "--sign-password-file", str(certificate[2])]
    return subprocess.run(command, check=False).returncode == 0


def older_version(version):
    """A version below `version` (0.3.0 below 0.3.1, 0.9.9 below 1.0.0)."""
    parts = [int(p) for p in version.split(".")]
    for i in reversed(range(len(parts))):
        if parts[i] > 0:
            parts[i] -= 1
            return ".".join(map(str, parts[:i + 1] + [9] * (len(parts) - i - 1)))
    raise SystemExit(f"no version below {version}")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--make-installer", required=True)
    parser.add_argument("--makensis", default="makensis")
    parser.add_argument("--runtime", required=True, type=pathlib.Path)
    parser.add_argument("--shell", required=True, type=pathlib.Path)
    parser.add_argument("--loader", required=True, type=pathlib.Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--publisher", required=True)
    parser.add_argument("--scratch", required=True, type=pathlib.Path)
    args = parser.parse_args(argv)

    scratch = args.scratch.resolve()
    shutil.rmtree(scratch, ignore_errors=True)
    scratch.mkdir(parents=True)
    certificate = make_certificate(scratch / "certificate")
    payload = make_payload(scratch, "payload", args)
    # brindlecrew.exe as the build signs it.
    subprocess.run([str(SIGN_SCRIPT), "--pfx", str(certificate[1]), "--password-file", str(certificate[2]),
                    str(payload / "brindlecrew.exe")], check=True)
    installer = scratch / f"brindlecrew-{args.version}-windows-x64.exe"
    old = older_version(args.version)
    old_payload = make_payload(scratch, "payload-old", args, OLD_ONLY)
    old_installer = scratch / f"brindlecrew-{old}-windows-x64.exe"
    if not (build_installer(args, payload, args.version, installer, certificate)
            and build_installer(args, old_payload, old, old_installer)):
        print("the installers were not built")
        return 1

    wine = Wine(scratch / "prefix")
    status, _ = wine.run("wineboot", "--init", timeout=300)
    if status != 0:
        print(f"wineboot: status {status}")
        return 1
    wine.run("wineserver", "--persistent")
    result = 1
    try:
        result = rounds(wine, args, certificate[0], payload, installer, old, old_installer)
    finally:
        wine.run("wineserver", "--kill")
        wine.run("wineserver", "--wait")
    # The prefix (some 700 MB) is kept only to look into a failed run.
    if result == 0:
        shutil.rmtree(scratch / "prefix", ignore_errors=True)
    return result


def rounds(wine, args, root, payload, installer, old, old_installer):
    checks = Checks()
    local = wine.folder("LOCALAPPDATA")
    install_windows = local + r"\Programs\Brindlecrew"
    install = wine.unix_path(install_windows)
    link = wine.unix_path(wine.folder("APPDATA") + r"\Microsoft\Windows\Start Menu\Programs\Brindlecrew.lnk")
    installed = files_under(payload) + ["uninstall.exe"]
    product_file = install / "runtime" / "state.json"

    def step(text):
        print(f"{time.monotonic() - START:.0f} s: {text}", flush=True)

    checks.expect(signature_fault(installer, root) is None, signature_fault(installer, root))

    def check_installed(version):
        """The installed files, shortcut and uninstall entry of `payload` at
        `version`, and the product's file when there is one."""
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
            checks.expect(wine.unix_path(target).is_file() if target else False,
                          f"shortcut target {target!r} does not exist")
            checks.expect(working.lower() == install_windows.lower(), f"shortcut working folder {working!r}")
        entries = wine.entries_named("Brindlecrew")
        checks.expect(len(entries) == 1, f"uninstall entries {entries}, not one")
        entry = wine.registry(UNINSTALL_KEY) or {}
        uninstaller = install_windows + r"\uninstall.exe"
        wanted = {
            "DisplayName": "Brindlecrew",
            "DisplayVersion": version,
            "Publisher": args.publisher,
            "DisplayIcon": install_windows + r"\brindlecrew.exe,0",
            "UninstallString": f'"{uninstaller}"',
        }
        for name, value in wanted.items():
            got = entry.get(name, ("", None))
            checks.expect(got == ("REG_SZ", value), f"uninstall entry {name} is {got}, not {value!r}")

    def uninstall():
        step("uninstall")
        status, _ = wine.run("wine", str(install / "uninstall.exe"), "/S")
        checks.expect(status == 0, f"uninstaller status {status}")
        done = wait_until(lambda: not (install / "uninstall.exe").exists() and wine.registry(UNINSTALL_KEY) is None,
                          UNINSTALL_WAIT_SECONDS)
        checks.expect(done, f"uninstall not finished after {UNINSTALL_WAIT_SECONDS} s")
        checks.expect(not link.exists(), "shortcut left behind")
        checks.expect(wine.registry(UNINSTALL_KEY) is None, "uninstall entry left behind")

    def set_runtime(key, version):
        """The runtime's pv value under `key`: `version`, or none."""
        if version is None:
            wine.run("wine", "reg", "delete", key, "/f")
        else:
            status, _ = wine.run("wine", "reg", "add", key, "/v", "pv", "/t", "REG_SZ", "/d", version, "/f")
            checks.expect(status == 0, f"cannot set pv under {key}")

    # No runtime: nothing is installed, with a status of its own.
    for machine, user in ((None, None), ("", None), (None, "0.0.0.0")):
        step(f"no runtime (per machine {machine!r}, per user {user!r})")
        set_runtime(WEBVIEW2_MACHINE, machine)
        set_runtime(WEBVIEW2_USER, user)
        status, _ = wine.run("wine", str(installer), "/S")
        checks.expect(status == NO_RUNTIME_STATUS, f"installer status {status} without a runtime")
        checks.expect(not install.exists(), "installed without a runtime")
        checks.expect(wine.registry(UNINSTALL_KEY) is None, "uninstall entry written without a runtime")
    set_runtime(WEBVIEW2_MACHINE, None)
    set_runtime(WEBVIEW2_USER, None)

    for round_number in (1, 2):
        # Round 1 with the runtime installed per machine, round 2 per user.
        set_runtime(WEBVIEW2_MACHINE, "131.0.2903.70" if round_number == 1 else None)
        set_runtime(WEBVIEW2_USER, "131.0.2903.70" if round_number == 2 else None)
        step(f"round {round_number}, install")
        status, _ = wine.run("wine", str(installer), "/S")
        checks.expect(status == 0, f"installer status {status}")
        check_installed(args.version)
        if round_number == 1:
            # What a user of the installed copy gets: signed, stripped files.
            for name in ("brindlecrew.exe", "uninstall.exe"):
                fault = signature_fault(install / name, root) if (install / name).is_file() else f"no {name}"
                checks.expect(fault is None, fault)
            # The shipped program files (the stand-in runtime is the test's own).
            programs = [install / n for n in ("brindlecrew.exe", "WebView2Loader.dll", "uninstall.exe")]
            stripped_faults = []
            for program in programs:
                check_stripped.check(program, stripped_faults)
            checks.expect(not stripped_faults, f"installed files with debug information: {stripped_faults}")
            product_file.write_text("written by the product\n")
        else:
            product_file.unlink(missing_ok=True)
        uninstall()
        if round_number == 1:
            left = files_under(install) if install.is_dir() else []
            checks.expect(left == ["runtime/state.json"], f"after uninstall {left}, not the product's file alone")
        else:
            checks.expect(not install.exists(), f"{install} left behind: {list(install.rglob('*'))}")

    step(f"round 3, {old} then {args.version} over it")
    status, _ = wine.run("wine", str(old_installer), "/S")
    checks.expect(status == 0, f"older installer status {status}")
    checks.expect(all((install / n).is_file() for n in OLD_ONLY), f"{old} did not install {OLD_ONLY}")
    checks.expect((wine.registry(UNINSTALL_KEY) or {}).get("DisplayVersion") == ("REG_SZ", old),
                  f"{old} did not write its uninstall entry")
    product_text = "written by the product under the older version\n"
    product_file.write_text(product_text)
    status, _ = wine.run("wine", str(installer), "/S")
    checks.expect(status == 0, f"installer status {status} over {old}")
    check_installed(args.version)
    checks.expect(not (install / "old-docs").exists(), "the older version's folder old-docs left behind")
    checks.expect(product_file.is_file() and product_file.read_text() == product_text,
                  "the product's file in runtime\\ changed by the upgrade")

    step(f"round 4, {args.version} again, then {old} over {args.version}")
    status, _ = wine.run("wine", str(installer), "/S")
    checks.expect(status == 0, f"installer status {status} over the same version")
    check_installed(args.version)
    status, _ = wine.run("wine", str(old_installer), "/S")
    checks.expect(status == 2, f"older installer over the newer: status {status}, not 2 (refused)")
    check_installed(args.version)
    checks.expect(not any((install / n).exists() for n in OLD_ONLY), "the refused older version installed files")
    checks.expect(product_file.is_file() and product_file.read_text() == product_text,
                  "the product's file in runtime\\ changed")
    uninstall()
    left = files_under(install) if install.is_dir() else []
    checks.expect(left == ["runtime/state.json"], f"after uninstall {left}, not the product's file alone")

    print("installer: " + ("faults above" if checks.faults else
                           "signed, stripped; installs, upgrades, refuses a downgrade and uninstalls as required"))
    return 1 if checks.faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/python3
"""Checks a build configured with a code-signing certificate, as a release is
(BRINDLE_SIGN_PFX and BRINDLE_SIGN_PASSWORD_FILE at configure time;
scripts/test-windows.sh gives a throwaway one): the build's brindlecrew.exe,
its installer, and the uninstaller that the installer writes into the
installed copy each carry a signature that verifies against the certificate's
root. The installer runs silently in the test run's Wine prefix, into a folder
of the test's own, with the WebView2 Runtime's "pv" value set for the current
user while it runs; everything is removed again afterwards.

Usage: signed_build_test.py --pfx CERT.p12 --password-file FILE --shell brindlecrew.exe
                            --installer brindlecrew-X.Y.Z-windows-x64.exe --scratch DIR"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from installer_test import (UNINSTALL_KEY, UNINSTALL_WAIT_SECONDS, WEBVIEW2_USER, Checks, Wine,  # noqa: E402
                            signature_fault, wait_until)


def root_of(pfx, password_file, folder):
    """The certificates of the issuers that the PKCS#12 file carries."""
    root = folder / "root.pem"
    subprocess.run(["openssl", "pkcs12", "-in", str(pfx), "-cacerts", "-nokeys", "-passin",
                    f"file:{password_file}", "-out", str(root)], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return root


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pfx", required=True, type=pathlib.Path)
    parser.add_argument("--password-file", required=True, type=pathlib.Path)
    parser.add_argument("--shell", required=True, type=pathlib.Path)
    parser.add_argument("--installer", required=True, type=pathlib.Path)
    parser.add_argument("--scratch", required=True, type=pathlib.Path)
    args = parser.parse_args(argv)

    scratch = args.scratch.resolve()
    shutil.rmtree(scratch, ignore_errors=True)
    scratch.mkdir(parents=True)
    root = root_of(args.pfx, args.password_file, scratch)
    checks = Checks()
    for program in (args.shell, args.installer):
        checks.expect(signature_fault(program, root) is None, signature_fault(program, root))

    wine = Wine(pathlib.Path(os.environ["WINEPREFIX"]))
    wine.scratch = scratch
    target = scratch / "installed"
    target_windows = "Z:" + str(target).replace("/", "\\")
    status, _ = wine.run("wine", "reg", "add", WEBVIEW2_USER, "/v", "pv", "/t", "REG_SZ", "/d", "131.0.2903.70",
                         "/f")
    checks.expect(status == 0, "cannot set the runtime's pv value")
    try:
        # /D= names the folder; it must come last, unquoted.
        status, _ = wine.run("wine", str(args.installer), "/S", f"/D={target_windows}")
        checks.expect(status == 0, f"installer status {status}")
        for name in ("uninstall.exe", "brindlecrew.exe"):
            installed = target / name
            fault = signature_fault(installed, root) if installed.is_file() else f"no {name} installed"
            checks.expect(fault is None, fault)
    finally:
        if (target / "uninstall.exe").is_file():
            wine.run("wine", str(target / "uninstall.exe"), "/S")
            checks.expect(wait_until(lambda: wine.registry(UNINSTALL_KEY) is None, UNINSTALL_WAIT_SECONDS),
                          "the uninstaller did not finish")
        wine.run("wine", "reg", "delete", WEBVIEW2_USER, "/f")
    if checks.faults:
        print(f"{len(checks.faults)} fault(s)")
        return 1
    print("all three signed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

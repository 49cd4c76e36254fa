#!/usr/bin/python3
"""Builds the Windows installer from a payload folder laid out as the shell
expects it: brindlecrew.exe, WebView2Loader.dll and the folder runtime\\
with what the installer is to put there. Lists every payload file, one by
one, into an include for brindlecrew.nsi (install and uninstall lines), then
runs makensis.

With a code-signing certificate (--sign-pfx and --sign-password-file, the
options of sign.sh) the uninstaller inside the installer and the installer
itself are signed as makensis writes them; without one they stay unsigned and
one line says so.

Usage: make_installer.py --payload DIR --version X.Y.Z --publisher NAME
                         --output FILE.exe [--makensis PROGRAM]
                         [--sign-pfx CERT.p12 --sign-password-file FILE
                          [--sign-timestamp-url URL]]"""

import argparse
import os
import pathlib
import shlex
import subprocess
import sys
import tempfile

REQUIRED = ["brindlecrew.exe", "WebView2Loader.dll"]
SIGN_SCRIPT = pathlib.Path(__file__).resolve().parent.parent / "sign.sh"


def payload_files(payload):
    """Every file under `payload` as a relative path, sorted."""
    return sorted(p.relative_to(payload) for p in payload.rglob("*") if p.is_file())


def nsis_text(text):
    """`text` inside an NSIS double-quoted string."""
    return text.replace("$", "$$").replace('"', '$\\"')


def include_text(payload, files):
    folders = sorted({f.parent for f in files if f.parent != pathlib.PurePath(".")},
                     key=lambda d: (-len(d.parts), str(d)))
    lines = ["!macro InstallPayload"]
    current = None
    for f in files:
        if f.parent != current:
            current = f.parent
            target = "$INSTDIR" if str(current) == "." else "$INSTDIR\\" + nsis_text(str(current).replace("/", "\\"))
            lines.append(f'  SetOutPath "{target}"')
        lines.append(f'  File "{nsis_text(str(payload / f))}"')
    lines.append("!macroend")
    lines.append("!macro UninstallPayload")
    for f in files:
        lines.append(f'  Delete "$INSTDIR\\{nsis_text(str(f).replace("/", chr(92)))}"')
    # Deepest first, and only when empty.
    for d in folders:
        lines.append(f'  RMDir "$INSTDIR\\{nsis_text(str(d).replace("/", chr(92)))}"')
    lines.append("!macroend")
    return "\n".join(lines) + "\n"


def sign_command(args):
    """The shell command makensis runs on each file it writes (the file's
    path follows). It names the password's file, never the password."""
    words = [str(SIGN_SCRIPT), "--pfx", str(args.sign_pfx.resolve()),
             "--password-file", str(args.sign_password_file.resolve())]
    if args.sign_timestamp_url:
        words += ["--timestamp-url", args.sign_timestamp_url]
    text = " ".join(shlex.quote(w) for w in words)
    # The script quotes the command with backquotes.
    if "`" in text:
        raise SystemExit("signing paths may not hold a backquote")
    return text


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--payload", required=True, type=pathlib.Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--publisher", required=True)
    parser.add_argument("--output", required=True, type=pathlib.Path)
    parser.add_argument("--makensis", default="makensis")
    parser.add_argument("--sign-pfx", type=pathlib.Path)
    parser.add_argument("--sign-password-file", type=pathlib.Path)
    parser.add_argument("--sign-timestamp-url")
    args = parser.parse_args(argv)
    if (args.sign_pfx is None) != (args.sign_password_file is None):
        print("--sign-pfx and --sign-password-file go together", file=sys.stderr)
        return 2

    payload = args.payload.resolve()
    missing = [name for name in REQUIRED if not (payload / name).is_file()]
    if missing:
        print(f"{payload}: payload lacks {', '.join(missing)}", file=sys.stderr)
        return 1
    files = payload_files(payload)
    # makensis stores each file's modification time: with SOURCE_DATE_EPOCH
    # (the last commit's time) every file carries that time, so two builds of
    # one commit give the same installer.
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch:
        for f in files:
            os.utime(payload / f, (int(epoch), int(epoch)))
    if "uninstall.exe" in (str(f) for f in files):
        print(f"{payload}: uninstall.exe is the installer's own name", file=sys.stderr)
        return 1

    script = pathlib.Path(__file__).resolve().parent / "brindlecrew.nsi"
    output = args.output.resolve()
    output.parent.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        include = pathlib.Path(scratch) / "payload.nsh"
        include.write_text(include_text(payload, files), encoding="utf-8")
        command = [args.makensis, "-V2", "-WX", "-INPUTCHARSET", "UTF8",
                   f"-DVERSION={args.version}", f"-DPUBLISHER={args.publisher}",
                   f"-DPAYLOAD_FILES={include}", f"-DOUTFILE={output}"]
        if args.sign_pfx is not None:
            command.append(f"-DSIGN={sign_command(args)}")
        else:
            print(f"{output.name}: unsigned, as are its uninstaller and brindlecrew.exe "
                  "(no code-signing certificate: BRINDLE_SIGN_PFX, BRINDLE_SIGN_PASSWORD_FILE)")
        command.append(str(script))
        return subprocess.run(command, check=False).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

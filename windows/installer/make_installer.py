#!/usr/bin/python3
"""Builds the Windows installer from a payload folder laid out as the shell
expects it: brindlecrew.exe, WebView2Loader.dll and the folder runtime\\
with what the installer is to put there. Lists every payload file, one by
one, into an include for brindlecrew.nsi (install and uninstall lines), then
runs makensis.

Usage: make_installer.py --payload DIR --version X.Y.Z --publisher NAME
                         --output FILE.exe [--makensis PROGRAM]"""

import argparse
import pathlib
import subprocess
import sys
import tempfile

REQUIRED = ["brindlecrew.exe", "WebView2Loader.dll"]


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


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--payload", required=True, type=pathlib.Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--publisher", required=True)
    parser.add_argument("--output", required=True, type=pathlib.Path)
    parser.add_argument("--makensis", default="makensis")
    args = parser.parse_args(argv)

    payload = args.payload.resolve()
    missing = [name for name in REQUIRED if not (payload / name).is_file()]
    if missing:
        print(f"{payload}: payload lacks {', '.join(missing)}", file=sys.stderr)
        return 1
    files = payload_files(payload)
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
                   f"-DPAYLOAD_FILES={include}", f"-DOUTFILE={output}", str(script)]
        return subprocess.run(command, check=False).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/python3
"""Checks that Windows program files are shipped stripped: no debug section
(.debug_*, .zdebug_*) and no COFF symbols. With --debug-link DEBUGFILE the
first program must also name DEBUGFILE in its .gnu_debuglink section, with
the CRC-32 of that file's contents, and DEBUGFILE must hold the debug
information (.debug_info) that a debugger reading a crash dump needs.

Usage: check_stripped.py [--debug-link DEBUGFILE] PROGRAM.exe...
Prints one line per fault and exits 1 when there is any, 0 otherwise."""

import argparse
import pathlib
import struct
import sys
import zlib

import pefile

SYMBOL_SIZE = 18  # one COFF symbol table entry


def section_names(pe):
    """{name: section} with long names ("/123", an offset into the COFF string
    table) resolved."""
    header = pe.FILE_HEADER
    strings_at = header.PointerToSymbolTable + header.NumberOfSymbols * SYMBOL_SIZE
    data = pe.__data__
    names = {}
    for section in pe.sections:
        name = section.Name.rstrip(b"\0").decode("latin-1")
        if name.startswith("/") and name[1:].isdigit() and header.PointerToSymbolTable:
            start = strings_at + int(name[1:])
            end = data.find(b"\0", start)
            name = data[start:end].decode("latin-1")
        names[name] = section
    return names


def debug_link(pe, names):
    """(file name, CRC-32) stored in .gnu_debuglink, or None."""
    section = names.get(".gnu_debuglink")
    if section is None:
        return None
    raw = section.get_data()
    end = raw.index(b"\0")
    at = (end + 4) & ~3  # the name, its terminator, padding to 4 bytes
    return raw[:end].decode("utf-8"), struct.unpack_from("<I", raw, at)[0]


def check(path, faults, link_to=None):
    pe = pefile.PE(str(path), fast_load=True)
    names = section_names(pe)
    debug = sorted(n for n in names if n.startswith((".debug", ".zdebug")))
    if debug:
        faults.append(f"{path.name}: debug sections {', '.join(debug)}")
    if pe.FILE_HEADER.NumberOfSymbols:
        faults.append(f"{path.name}: {pe.FILE_HEADER.NumberOfSymbols} COFF symbols")
    if link_to is None:
        return
    link = debug_link(pe, names)
    if link is None:
        faults.append(f"{path.name}: no .gnu_debuglink section")
        return
    if not link_to.is_file():
        faults.append(f"{path.name}: its debug file {link_to} is missing")
        return
    if link[0] != link_to.name:
        faults.append(f"{path.name}: links {link[0]!r}, not {link_to.name!r}")
    crc = zlib.crc32(link_to.read_bytes())
    if link[1] != crc:
        faults.append(f"{path.name}: debug link checksum {link[1]:08x}, {link_to.name} has {crc:08x}")
    if ".debug_info" not in section_names(pefile.PE(str(link_to), fast_load=True)):
        faults.append(f"{link_to.name}: no .debug_info")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--debug-link", type=pathlib.Path)
    parser.add_argument("programs", nargs="+", type=pathlib.Path)
    args = parser.parse_args(argv)
    faults = []
    for i, program in enumerate(args.programs):
        check(program, faults, args.debug_link if i == 0 else None)
    for fault in faults:
        print(fault)
    if not faults:
        print(f"stripped: {', '.join(p.name for p in args.programs)}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Checks the Delphi-style MAP files of the test targets against the images themselves.

For every known procedure of every target: the symbol table's address, less .text's start, is
the offset of a public of that name; the unit row holding the offset names the expected unit; a
line section of that unit with the unit's source file has a pair at the offset whose line opens
the procedure's body in the source; a 32-bit procedure opens an EBP frame, so that stack walks find
its caller. Every public of a MAP is a symbol of the image at that address; the first unit is the
startup object. With --cli, the program's own reader (quarvel-cli resolve) must answer the same.

Usage: check_maps.py --nm NM --sources DIR [--cli EXE [--emulator RUNNER]] TARGETS_DIR
"""

import argparse
import os
import re
import struct
import subprocess
import sys

# image: (startup unit, {unit: [procedures]})
EXPECTED = {
    "busy_target.exe": ("crt2", {"hot": ["HotA", "HotB"], "busy_target": ["CallHotA", "CallHotB", "main"]}),
    "threads_target.exe": ("crt2", {"threads_target": ["SpinWorker", "BlockedWorker", "MainWait"]}),
    "command_target.exe": ("crt2", {"command_target": ["WorkerSpin", "PhaseOff", "PhaseOn", "PhaseIgnored",
                                                       "MainSpin", "MainSpinForeign", "MainSpinDefault"]}),
    "exceptions_target.exe": ("crt2", {"exceptions_target": ["CountingHandler", "RaiseAndHandle", "BusyBetween",
                                                             "BreakHere"]}),
    "crash_target.exe": ("crt2", {"crash_target": ["SpinBeforeCrash", "Crash"]}),
    "gui_target.exe": ("crt2", {"gui_target": ["GuiSpin", "GuiWindowProc"]}),
    "dll_target.exe": ("crt2", {"dll_target": ["CallDllHot", "ExeWork"]}),
    "hotdll.dll": ("dllcrt2", {"hotdll": ["DllHot"]}),
    "many_threads_target.exe": ("crt2", {"many_threads_target": ["ShortWorker", "MainSpawn"]}),
}

FRAME_PROLOGUE = b"\x55\x89\xe5"  # push ebp; mov ebp, esp

failures = []


def fail(message):
    failures.append(message)


class Image:
    """Image base, .text and the bytes of a PE file, read from its headers."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        sections, optional_size = struct.unpack_from("<2xH12xH", self.data, pe + 4)
        optional = pe + 24
        # PE32+ (magic 0x20B) holds an 8-byte image base where PE32 holds BaseOfData and a 4-byte one.
        self.wide = struct.unpack_from("<H", self.data, optional)[0] == 0x20B
        self.image_base = struct.unpack_from("<Q", self.data, optional + 24)[0] if self.wide else \
            struct.unpack_from("<I", self.data, optional + 28)[0]
        self.text_rva = self.text_raw = None
        for i in range(sections):
            name, _, rva, _, raw = struct.unpack_from("<8sIIII", self.data, optional + optional_size + 40 * i)
            if name.rstrip(b"\0") == b".text":
                self.text_rva, self.text_raw = rva, raw

    def code(self, offset, length):
        return self.data[self.text_raw + offset:self.text_raw + offset + length]


def read_map(path):
    with open(path, encoding="latin-1", newline="") as f:
        text = f.read()
    if "\r\n" not in text or re.search(r"[^\r]\n", text):
        fail(f"{path}: lines do not all end with CR LF")
    segments = [(int(s, 16), int(o, 16)) for s, o in re.findall(r"^ ([0-9A-F]{4}):([0-9A-F]{8,16}) [0-9A-F]{8}H ", text, re.M)]
    units = [(int(o, 16), int(n, 16), u) for o, n, u in
             re.findall(r"^ 0001:([0-9A-F]{8}) ([0-9A-F]{8}) C=CODE +S=\.text +G=\(none\) +M=(\S+) +ACBP=A9", text, re.M)]
    by_value = text.split("Publics by Value", 1)[1].split("Line numbers for", 1)[0]
    publics = [(int(o, 16), n) for o, n in re.findall(r"^ 0001:([0-9A-F]{8}) {7}(\S+)\r$", by_value, re.M)]
    sections = []
    for unit, file, body in re.findall(r"^Line numbers for (\S+?)\((.+?)\) segment \.text\r\n\r\n((?:[ 0-9A-F:]+\r\n)+)",
                                       text, re.M):
        pairs = [(int(n), int(o, 16)) for n, o in re.findall(r"(\d+) 0001:([0-9A-F]{8})", body)]
        sections.append((unit, file, pairs))
    return segments, units, publics, sections


def nm_symbols(nm, path, underscored):
    """{address: set of C names} of the function symbols (32-bit names carry a leading underscore)."""
    symbols = {}
    out = subprocess.run([nm, path], check=True, capture_output=True, text=True).stdout
    for address, kind, name in (line.split() for line in out.splitlines() if len(line.split()) == 3):
        if kind in "Tt":
            symbols.setdefault(int(address, 16), set()).add(re.sub(r"@\d+$", "", name[1:] if underscored and name[0] == "_" else name))
    return symbols


def resolve(cli, emulator, map_file, offsets):
    """{offset: (unit, procedure, source, line)} as quarvel-cli resolve answers."""
    command = ([emulator] if emulator else []) + [cli, "resolve", map_file] + [f"{o:X}" for o in offsets]
    result = subprocess.run(command, capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        fail(f"{' '.join(command)}: exit code {result.returncode}: {result.stderr.strip()}")
        return {}
    answers = {}
    for row in result.stdout.splitlines():
        fields = row.rstrip("\r").split("\t")
        if len(fields) == 5:
            answers[int(fields[0], 16)] = (fields[1], fields[2], fields[3], int(fields[4]))
    return answers


def check(args, image_name, startup, expected):
    image_path = os.path.join(args.targets, image_name)
    map_name = os.path.splitext(image_name)[0] + ".map"
    image = Image(image_path)
    symbols = nm_symbols(args.nm, image_path, not image.wide)
    segments, units, publics, sections = read_map(os.path.join(args.targets, map_name))
    text_start = image.image_base + image.text_rva

    if image.text_rva != 0x1000:
        fail(f"{image_name}: .text at RVA {image.text_rva:#x}")
    if not segments or segments[0] != (1, text_start):
        fail(f"{map_name}: first segment {segments[:1]}, expected 0001:{text_start:08X}")
    if not units or units[0][0] != 0 or units[0][2] != startup:
        fail(f"{map_name}: first unit {units[:1]}, expected {startup} at 0")
    for offset, name in publics:
        if name not in symbols.get(text_start + offset, ()):
            fail(f"{map_name}: public {name} at {offset:08X} is no symbol of the image")

    wanted = {}
    for unit, procedures in expected.items():
        source = unit + ".c"
        with open(os.path.join(args.sources, source), encoding="utf-8") as f:
            source_lines = f.read().splitlines()
        for procedure in procedures:
            addresses = [a for a, names in symbols.items() if procedure in names]
            if len(addresses) != 1:
                fail(f"{image_name}: {procedure} has {len(addresses)} symbols")
                continue
            offset = addresses[0] - text_start
            where = f"{map_name}: {procedure} at {offset:08X}"
            if (offset, procedure) not in publics:
                fail(f"{where}: not among the publics by value")
            owners = [u for start, length, u in units if start <= offset < start + length]
            if owners != [unit]:
                fail(f"{where}: in units {owners}, expected {unit}")
            lines = [n for u, file, pairs in sections if (u, file) == (unit, source) for n, o in pairs if o == offset]
            # The entry's line is the one that opens the body; the name may stand a line or two above.
            head = source_lines[max(lines[0] - 3, 0):lines[0]] if len(lines) == 1 else []
            if not head or not head[-1].endswith("{") or procedure not in " ".join(head):
                fail(f"{where}: line pairs {lines}, expected the line of {procedure}'s head in {source}")
                continue
            # A 64-bit image's stacks are unwound through its exception directory instead.
            if not image.wide and image.code(offset, 3) != FRAME_PROLOGUE:
                fail(f"{where}: does not open an EBP frame")
            wanted[offset] = (unit, procedure, source, lines[0])

    if args.cli and wanted:
        answers = resolve(args.cli, args.emulator, map_name, sorted(wanted))
        for offset, expected_answer in sorted(wanted.items()):
            if answers.get(offset) != expected_answer:
                fail(f"{map_name}: resolve {offset:08X} answers {answers.get(offset)}, expected {expected_answer}")


def main():
    parser = argparse.ArgumentParser(description="Checks the MAP files of the test targets.")
    parser.add_argument("--nm", default="i686-w64-mingw32-nm")
    parser.add_argument("--sources", required=True, help="folder of the targets' sources")
    parser.add_argument("--cli", help="quarvel-cli, to resolve the procedures through the program's reader")
    parser.add_argument("--emulator", help="runs --cli (the Wine wrapper for the windows build)")
    parser.add_argument("targets", help="folder of the targets and their MAP files")
    args = parser.parse_args()
    args.sources = os.path.abspath(args.sources)
    args.cli = args.cli and os.path.abspath(args.cli)
    args.emulator = args.emulator and os.path.abspath(args.emulator)
    os.chdir(args.targets)  # quarvel-cli under Wine gets relative paths
    args.targets = "."
    for image_name, (startup, expected) in EXPECTED.items():
        check(args, image_name, startup, expected)
    for message in failures:
        print(message)
    print(f"{len(EXPECTED)} MAP files checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

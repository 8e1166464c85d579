#!/usr/bin/env python3
"""Checks the help file quarvel.chm against its sources in docs/help.

The compiled file must be an ITSS (CHM) file whose directory holds every page, the style sheet,
the table of contents and the index, and whose default topic is one of the pages (F1 opens it).
In the sources: every page has a title, is listed in the table of contents and in the project's
[FILES], and every local link (pages, contents and index) leads to an existing page and, when it
names an anchor, to an element of that page with that id or name. Every image a page shows is in
the [FILES] and in the compiled file.

Usage: check_help.py HELP_SOURCE_DIR QUARVEL_CHM
"""

import html.parser
import os
import struct
import sys
import urllib.parse

failures = []


def fail(message):
    failures.append(message)


class PageScanner(html.parser.HTMLParser):
    """Collects a page's anchors, its local links and its title; or a sitemap's Local values."""

    def __init__(self):
        super().__init__()
        self.anchors = set()
        self.duplicate_anchors = set()
        self.links = []
        self.title = ""
        self._ids = set()
        self._in_title = False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if "id" in attrs:
            if attrs["id"] in self._ids:
                self.duplicate_anchors.add(attrs["id"])
            self._ids.add(attrs["id"])
            self.anchors.add(attrs["id"])
        if "name" in attrs and tag == "a":
            self.anchors.add(attrs["name"])
        for key in ("href", "src"):
            if key in attrs:
                self.links.append(attrs[key])
        if tag == "param" and attrs.get("name", "").lower() == "local":
            self.links.append(attrs.get("value", ""))
        if tag == "title":
            self._in_title = True

    def handle_endtag(self, tag):
        if tag == "title":
            self._in_title = False

    def handle_data(self, data):
        if self._in_title:
            self.title += data


def scan(path):
    scanner = PageScanner()
    with open(path, encoding="cp1252") as f:
        scanner.feed(f.read())
    return scanner


def encint(data, i):
    """The CHM directory's variable-length integer: 7 bits a byte, most significant first."""
    value = 0
    while True:
        byte = data[i]
        i += 1
        value = (value << 7) | (byte & 0x7F)
        if not byte & 0x80:
            return value, i


def chm_directory(data):
    """The entries of a CHM file's directory listing chunks: {name: (section, offset, length)}."""
    if data[:4] != b"ITSF":
        raise ValueError("no ITSF signature")
    version, = struct.unpack_from("<I", data, 4)
    dir_offset, dir_length = struct.unpack_from("<QQ", data, 72)
    content_offset = struct.unpack_from("<Q", data, 88)[0] if version >= 3 else dir_offset + dir_length
    if data[dir_offset:dir_offset + 4] != b"ITSP":
        raise ValueError("no ITSP directory header")
    header_length, = struct.unpack_from("<I", data, dir_offset + 8)
    chunk_size, = struct.unpack_from("<I", data, dir_offset + 16)
    chunk_count, = struct.unpack_from("<I", data, dir_offset + 44)
    entries = {}
    base = dir_offset + header_length
    for k in range(chunk_count):
        chunk = data[base + k * chunk_size:base + (k + 1) * chunk_size]
        if chunk[:4] != b"PMGL":
            continue
        free, = struct.unpack_from("<I", chunk, 4)
        i = 20
        while i < chunk_size - free:
            length, i = encint(chunk, i)
            name = chunk[i:i + length].decode("utf-8")
            i += length
            section, i = encint(chunk, i)
            offset, i = encint(chunk, i)
            size, i = encint(chunk, i)
            entries[name] = (section, offset, size)
    return entries, content_offset


def system_records(data, entries, content_offset):
    """The #SYSTEM file's records (stored uncompressed, in section 0): {code: bytes}."""
    section, offset, size = entries["/#SYSTEM"]
    if section != 0:
        raise ValueError("#SYSTEM is not in the uncompressed section")
    raw = data[content_offset + offset:content_offset + offset + size]
    records, i = {}, 4  # a version number comes first
    while i + 4 <= len(raw):
        code, length = struct.unpack_from("<HH", raw, i)
        records[code] = raw[i + 4:i + 4 + length]
        i += 4 + length
    return records


def check_sources(source_dir):
    files = set(os.listdir(source_dir))
    pages = sorted(f for f in files if f.endswith(".htm"))
    if not pages:
        fail(f"{source_dir}: no pages")
    scanned = {name: scan(os.path.join(source_dir, name)) for name in pages + ["quarvel.hhc", "quarvel.hhk"]}

    for page in pages:
        if not scanned[page].title.strip():
            fail(f"{page}: no title")
        for anchor in sorted(scanned[page].duplicate_anchors):
            fail(f"{page}: id \"{anchor}\" appears more than once")

    contents = {urllib.parse.urlsplit(link).path for link in scanned["quarvel.hhc"].links}
    for page in pages:
        if page not in contents:
            fail(f"{page}: not in the table of contents (quarvel.hhc)")

    with open(os.path.join(source_dir, "quarvel.hhp"), encoding="cp1252") as f:
        project = f.read().splitlines()
    listed = set(project[project.index("[FILES]") + 1:]) if "[FILES]" in project else set()
    for name in pages + ["quarvel.css"]:
        if name not in listed:
            fail(f"{name}: not in the [FILES] of quarvel.hhp")

    links = 0
    images = set()
    for name, scanner in scanned.items():
        for link in scanner.links:
            parts = urllib.parse.urlsplit(link)
            if parts.scheme or parts.netloc:
                fail(f"{name}: link \"{link}\" leaves the help file")
                continue
            target = parts.path or name
            links += 1
            if not os.path.isfile(os.path.join(source_dir, target)):
                fail(f"{name}: link \"{link}\" names a missing file")
            elif target.endswith(".png"):
                images.add(target)
                if target not in listed:
                    fail(f"{name}: image \"{target}\" is not in the [FILES] of quarvel.hhp")
            elif parts.fragment:
                if target not in scanned:
                    fail(f"{name}: link \"{link}\" has an anchor in a file that is not a page")
                elif parts.fragment not in scanned[target].anchors:
                    fail(f"{name}: link \"{link}\" names a missing anchor")
    return pages, links, sorted(images)


def check_chm(chm_path, pages, images):
    if not os.path.isfile(chm_path):
        fail(f"{chm_path}: not built")
        return
    with open(chm_path, "rb") as f:
        data = f.read()
    try:
        entries, content_offset = chm_directory(data)
        records = system_records(data, entries, content_offset)
    except (ValueError, KeyError, IndexError, struct.error) as e:
        fail(f"{chm_path}: not a readable CHM file ({e!r})")
        return
    for name in pages + images + ["quarvel.css", "quarvel.hhc", "quarvel.hhk"]:
        if "/" + name not in entries:
            fail(f"{chm_path}: {name} is missing")
    default_topic = records.get(2, b"").rstrip(b"\0").decode("cp1252")
    if default_topic not in pages:
        fail(f"{chm_path}: the default topic \"{default_topic}\" is not one of the pages")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    source_dir, chm_path = sys.argv[1], sys.argv[2]
    pages, links, images = check_sources(source_dir)
    check_chm(chm_path, pages, images)
    for message in failures:
        print(message)
    print(f"{len(pages)} pages and {links} local links checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Draws Quarvel's application icon, src/app/quarvel.ico, with the standard library only.

The mark: a stopwatch whose face holds a small bar chart of three bars running from warm to hot,
the hottest one tallest, as a profile's hot spot. Every frame is drawn for its own size, with the
strokes and bars of the small frames on whole pixels, and anti-aliased by supersampling: each pixel
takes the average colour of a grid of sample points, each sample the colour of the topmost shape
that holds it.

Frames: 16, 24, 32 and 48 pixels as 32-bit BMP images (with their AND masks, for every reader of
icons), 256 pixels as PNG. Usage:

    scripts/make_icon.py [--output src/app/quarvel.ico] [--preview sheet.png]

--preview also writes a sheet of every frame, enlarged, on a light and on a dark background.
"""

import argparse
import math
import os
import struct
import zlib

SIZES = (16, 24, 32, 48, 256)

# Colours, as (r, g, b).
RING_TOP = (0x3B, 0x8E, 0xF0)
RING_BOTTOM = (0x17, 0x47, 0x9E)
RING_EDGE = (0x0E, 0x2F, 0x6B)
FACE_TOP = (0xFF, 0xFF, 0xFF)
FACE_BOTTOM = (0xDD, 0xE6, 0xF2)
TICK = (0x5A, 0x6B, 0x85)
BARS = ((0xFF, 0xC1, 0x2E), (0xFF, 0x86, 0x1F), (0xE8, 0x3A, 0x2B))


def mix(a, b, t):
    t = min(max(t, 0.0), 1.0)
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def rounded_rect(x, y, left, top, right, bottom, radius):
    if x < left or x > right or y < top or y > bottom:
        return False
    dx = max(left + radius - x, 0.0, x - (right - radius))
    dy = max(top + radius - y, 0.0, y - (bottom - radius))
    return dx * dx + dy * dy <= radius * radius


class Geometry:
    """The shapes of one frame, in pixels of that frame."""

    def __init__(self, size):
        s = float(size)
        small = size <= 48
        snap = round if small else (lambda v: v)
        self.size = size
        self.cx = s / 2
        self.outer = snap(s * 0.44)
        self.cy = s - self.outer if small else s * 0.555
        self.ring = max(2, snap(s * 0.10))
        self.edge = 0.0 if size < 32 else s / 64  # dark outline of the ring
        self.inner = self.outer - self.ring
        # The crown: a cap on a stem above the ring.
        cap_w = snap(s * 0.26) if size > 16 else 6
        stem_w = max(2, snap(s * 0.12))
        ring_top = self.cy - self.outer
        cap_bottom = ring_top - (0 if size <= 24 else snap(s * 0.06))
        self.cap = (self.cx - cap_w / 2, max(0.0, cap_bottom - max(2, snap(s * 0.07))), self.cx + cap_w / 2,
                    cap_bottom)
        self.stem = (self.cx - stem_w / 2, self.cap[3] - 1, self.cx + stem_w / 2, self.cy - self.outer + self.ring)
        # The side button at 45 degrees, from 48 pixels up (smaller, it blurs into a blot).
        self.button = size >= 48
        # The bars, on whole pixels below 256.
        w = max(2, snap(s * 0.115))
        gap = max(1, snap(s * 0.045))
        total = 3 * w + 2 * gap
        left = self.cx - total / 2
        if small:
            left = math.floor(left + 0.5)
        base = self.cy + self.inner * 0.62
        if small:
            base = round(base)
        heights = (0.42, 0.78, 1.16)
        self.bars = []
        for i, h in enumerate(heights):
            top = base - self.inner * h
            if small:
                top = round(top)
            x0 = left + i * (w + gap)
            self.bars.append((x0, top, x0 + w, base))
        self.bar_radius = 0.0 if size < 32 else w * 0.22
        # Tick marks at 12, 3 and 9 o'clock, from 32 pixels up.
        self.ticks = []
        if size >= 32:
            length = s * 0.07
            half = max(1.0, s * 0.018)
            r0 = self.inner - s * 0.03
            self.ticks = [
                (self.cx - half, self.cy - r0, self.cx + half, self.cy - r0 + length),
                (self.cx + r0 - length, self.cy - half, self.cx + r0, self.cy + half),
                (self.cx - r0, self.cy - half, self.cx - r0 + length, self.cy + half),
            ]

    def colour(self, x, y):
        """The colour of the topmost shape at (x, y), or None outside every shape."""
        s = self.size
        dx, dy = x - self.cx, y - self.cy
        d = math.hypot(dx, dy)
        if d <= self.inner:
            for i, (l, t, r, b) in enumerate(self.bars):
                if rounded_rect(x, y, l, t, r, b + self.bar_radius, self.bar_radius) and y <= b:
                    return mix(BARS[i], tuple(c * 0.85 for c in BARS[i]), (y - t) / max(b - t, 1))
            for (l, t, r, b) in self.ticks:
                if l <= x <= r and t <= y <= b:
                    return TICK
            return mix(FACE_TOP, FACE_BOTTOM, (y - (self.cy - self.inner)) / (2 * self.inner))
        if d <= self.outer:
            if self.edge and (d >= self.outer - self.edge or d <= self.inner + self.edge * 0.6):
                return RING_EDGE
            return mix(RING_TOP, RING_BOTTOM, (y - (self.cy - self.outer)) / (2 * self.outer))
        if self.button:
            # A short rounded bar along the 45-degree radius, beyond the ring.
            ux, uy = math.sqrt(0.5), -math.sqrt(0.5)
            along = dx * ux + dy * uy
            across = abs(-dx * uy + dy * ux)
            if self.outer - 1 <= along <= self.outer + s * 0.085 and across <= s * 0.055:
                return RING_EDGE if self.edge else RING_BOTTOM
        l, t, r, b = self.cap
        if rounded_rect(x, y, l, t, r, b, 0 if s < 32 else s * 0.025):
            return RING_EDGE if self.edge else RING_BOTTOM
        l, t, r, b = self.stem
        if l <= x <= r and t <= y <= b:
            return RING_EDGE if self.edge else RING_BOTTOM
        return None


def render(size):
    """The frame as rows of (r, g, b, a) bytes, not premultiplied."""
    g = Geometry(size)
    n = 8 if size <= 48 else 4
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0]
            covered = 0
            for sy in range(n):
                for sx in range(n):
                    c = g.colour(px + (sx + 0.5) / n, py + (sy + 0.5) / n)
                    if c is not None:
                        covered += 1
                        for i in range(3):
                            acc[i] += c[i]
            if covered:
                row.append(tuple(int(round(acc[i] / covered)) for i in range(3)) +
                           (int(round(255 * covered / (n * n))),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png(rows):
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bmp(rows):
    """A 32-bit icon image: BITMAPINFOHEADER (height doubled), bottom-up BGRA pixels, AND mask."""
    size = len(rows)
    mask_stride = ((size + 31) // 32) * 4
    pixels = b"".join(bytes(v for (r, g, b, a) in row for v in (b, g, r, a)) for row in reversed(rows))
    mask = b""
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + mask


def ico(frames):
    """frames: (size, image bytes); ICONDIR, one ICONDIRENTRY per frame, then the images."""
    out = struct.pack("<HHH", 0, 1, len(frames))
    offset = 6 + 16 * len(frames)
    images = b""
    for size, data in frames:
        side = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset + len(images))
        images += data
    return out + images


def preview(frames, path):
    """Every frame enlarged (small ones 8 times, nearest pixel) on a light and on a dark background."""
    scale = {16: 8, 24: 6, 32: 4, 48: 3, 256: 1}
    pad = 16
    width = pad + sum(len(r) * scale[len(r)] + pad for r in frames)
    height = 2 * (256 + 2 * pad)
    sheet = []
    for y in range(height):
        bg = (0xF3, 0xF3, 0xF3) if y < height // 2 else (0x20, 0x20, 0x24)
        sheet.append([bg + (255,)] * width)
    for band in range(2):
        x0 = pad
        for rows in frames:
            k = scale[len(rows)]
            y0 = band * (256 + 2 * pad) + pad
            for y in range(len(rows) * k):
                for x in range(len(rows) * k):
                    r, g, b, a = rows[y // k][x // k]
                    br, bg_, bb, _ = sheet[y0 + y][x0 + x]
                    t = a / 255
                    sheet[y0 + y][x0 + x] = (round(br + (r - br) * t), round(bg_ + (g - bg_) * t),
                                             round(bb + (b - bb) * t), 255)
            x0 += len(rows) * k + pad
    with open(path, "wb") as f:
        f.write(png(sheet))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", default=os.path.join(root, "src", "app", "quarvel.ico"))
    parser.add_argument("--preview", help="also write a PNG sheet of every frame")
    args = parser.parse_args()
    frames = [render(size) for size in SIZES]
    data = [(len(rows), png(rows) if len(rows) >= 256 else bmp(rows)) for rows in frames]
    with open(args.output, "wb") as f:
        f.write(ico(data))
    if args.preview:
        preview(frames, args.preview)


if __name__ == "__main__":
    main()

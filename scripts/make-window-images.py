#!/usr/bin/env python3
"""Draws the window face's images (tool bar strips, tree and list images, program icon) as
PNG files with the standard library only. The PNGs are committed; run this again only to
change a picture: python3 scripts/make-window-images.py packager/ui/images
"""
import math
import os
import struct
import sys
import zlib

SUB = 4  # samples per pixel side: edges come out smooth


def png_bytes(width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples, 0..255."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


class Canvas:
    """Straight-alpha RGBA canvas; shapes are drawn in pixel units with sub-pixel coverage."""

    def __init__(self, width, height):
        self.w, self.h = width, height
        self.px = [[(0.0, 0.0, 0.0, 0.0) for _ in range(width)] for _ in range(height)]

    def _blend(self, x, y, color, cover):
        r, g, b, a = color
        a = a / 255.0 * cover
        if a <= 0:
            return
        dr, dg, db, da = self.px[y][x]
        out_a = a + da * (1 - a)
        if out_a <= 0:
            return
        mix = lambda s, d: (s * a + d * da * (1 - a)) / out_a
        self.px[y][x] = (mix(r, dr), mix(g, dg), mix(b, db), out_a)

    def shape(self, inside, box, color):
        x0, y0, x1, y1 = box
        x0, y0 = max(0, int(math.floor(x0))), max(0, int(math.floor(y0)))
        x1, y1 = min(self.w, int(math.ceil(x1))), min(self.h, int(math.ceil(y1)))
        offsets = [(i + 0.5) / SUB for i in range(SUB)]
        for y in range(y0, y1):
            for x in range(x0, x1):
                hits = sum(1 for oy in offsets for ox in offsets if inside(x + ox, y + oy))
                if hits:
                    self._blend(x, y, color, hits / (SUB * SUB))

    def polygon(self, points, color):
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]

        def inside(px, py):
            hit = False
            j = len(points) - 1
            for i in range(len(points)):
                xi, yi = points[i]
                xj, yj = points[j]
                if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
                    hit = not hit
                j = i
            return hit

        self.shape(inside, (min(xs), min(ys), max(xs), max(ys)), color)

    def rect(self, x0, y0, x1, y1, color):
        self.polygon([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], color)

    def frame(self, x0, y0, x1, y1, width, color):
        self.rect(x0, y0, x1, y0 + width, color)
        self.rect(x0, y1 - width, x1, y1, color)
        self.rect(x0, y0, x0 + width, y1, color)
        self.rect(x1 - width, y0, x1, y1, color)

    def circle(self, cx, cy, radius, color, hole=0.0):
        inside = lambda x, y: hole * hole <= (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
        self.shape(inside, (cx - radius, cy - radius, cx + radius, cy + radius), color)

    def line(self, x0, y0, x1, y1, width, color):
        dx, dy = x1 - x0, y1 - y0
        length = math.hypot(dx, dy) or 1.0
        nx, ny = -dy / length * width / 2, dx / length * width / 2
        self.polygon([(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny),
                      (x0 - nx, y0 - ny)], color)

    def rows(self):
        return [[(round(r), round(g), round(b), round(a * 255)) for r, g, b, a in row]
                for row in self.px]


class View:
    """Draws into one cell of a strip, in the units of a reference size."""

    def __init__(self, canvas, left, size, unit):
        self.c, self.left, self.k = canvas, left, size / unit

    def p(self, x, y):
        return (self.left + x * self.k, y * self.k)

    def polygon(self, points, color):
        self.c.polygon([self.p(x, y) for x, y in points], color)

    def rect(self, x0, y0, x1, y1, color):
        self.polygon([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], color)

    def frame(self, x0, y0, x1, y1, width, color):
        self.rect(x0, y0, x1, y0 + width, color)
        self.rect(x0, y1 - width, x1, y1, color)
        self.rect(x0, y0, x0 + width, y1, color)
        self.rect(x1 - width, y0, x1, y1, color)

    def circle(self, cx, cy, radius, color, hole=0.0):
        x, y = self.p(cx, cy)
        self.c.circle(x, y, radius * self.k, color, hole * self.k)

    def line(self, x0, y0, x1, y1, width, color):
        a, b = self.p(x0, y0), self.p(x1, y1)
        self.c.line(a[0], a[1], b[0], b[1], width * self.k, color)


# Colours.
INK = (52, 60, 72, 255)
BOX = (196, 142, 72, 255)
BOX_DARK = (150, 100, 46, 255)
BOX_LID = (222, 176, 108, 255)
TAPE = (236, 214, 160, 255)
FOLDER = (240, 196, 70, 255)
FOLDER_DARK = (200, 150, 40, 255)
FOLDER_OPEN = (250, 216, 110, 255)
PAPER = (252, 252, 248, 255)
PAPER_EDGE = (120, 128, 140, 255)
GREEN = (46, 160, 80, 255)
BLUE = (52, 120, 210, 255)
RED = (210, 56, 50, 255)
LENS = (190, 222, 250, 255)


# The pictures, each on a 64-unit square.
def package(v):
    v.polygon([(10, 24), (32, 14), (54, 24), (32, 34)], BOX_LID)
    v.polygon([(10, 24), (32, 34), (32, 58), (10, 48)], BOX)
    v.polygon([(32, 34), (54, 24), (54, 48), (32, 58)], BOX_DARK)
    v.polygon([(19, 20), (41, 30), (41, 36), (19, 26)], TAPE)
    v.line(32, 34, 32, 58, 1.2, (120, 80, 36, 255))


def folder(v, open_=False):
    v.polygon([(6, 16), (24, 16), (28, 21), (58, 21), (58, 52), (6, 52)], FOLDER_DARK)
    v.rect(6, 24, 58, 52, FOLDER)
    if open_:
        v.rect(12, 18, 52, 40, PAPER)
        v.polygon([(2, 30), (50, 30), (62, 30), (56, 52), (6, 52)], FOLDER_OPEN)
    v.frame(6, 24, 58, 52, 1.5, FOLDER_DARK)


def page(v):
    v.polygon([(14, 6), (40, 6), (52, 18), (52, 58), (14, 58)], PAPER_EDGE)
    v.polygon([(16, 8), (39, 8), (50, 19), (50, 56), (16, 56)], PAPER)
    v.polygon([(39, 8), (50, 19), (39, 19)], (214, 218, 226, 255))
    for y in (26, 33, 40, 47):
        v.rect(21, y, 45, y + 2.5, (170, 180, 196, 255))


def arrow(v, x0, y0, x1, y1, color, width=6):
    length = math.hypot(x1 - x0, y1 - y0)
    ux, uy = (x1 - x0) / length, (y1 - y0) / length
    head = 11
    bx, by = x1 - ux * head, y1 - uy * head
    v.line(x0, y0, bx, by, width, color)
    nx, ny = -uy * head * 0.8, ux * head * 0.8
    v.polygon([(x1, y1), (bx + nx, by + ny), (bx - nx, by - ny)], color)


def tool_open(v):
    folder(v, open_=True)
    arrow(v, 32, 60, 32, 34, BLUE)


def tool_create(v):
    package(v)
    v.circle(48, 14, 11, GREEN)
    v.rect(42, 12.5, 54, 15.5, PAPER)
    v.rect(46.5, 8, 49.5, 20, PAPER)


def tool_pack(v):
    package(v)
    arrow(v, 32, 2, 32, 28, GREEN)


def tool_extract(v):
    package(v)
    arrow(v, 32, 30, 32, 2, BLUE)


def tool_view(v):
    page(v)
    v.circle(40, 42, 11, LENS)
    v.circle(40, 42, 13, INK, hole=10)
    v.line(49, 51, 59, 61, 5, INK)


def tool_delete(v):
    page(v)
    v.line(30, 30, 58, 58, 7, RED)
    v.line(58, 30, 30, 58, 7, RED)


def tool_verify(v):
    package(v)
    v.circle(48, 16, 12, GREEN)
    v.line(42, 16, 47, 21, 4, PAPER)
    v.line(47, 21, 55, 11, 4, PAPER)


TOOLS = [tool_open, tool_create, tool_pack, tool_extract, tool_view, tool_delete, tool_verify]
SMALL = [package, folder, lambda v: folder(v, open_=True), page]


def strip(pictures, size):
    canvas = Canvas(size * len(pictures), size)
    for i, draw in enumerate(pictures):
        draw(View(canvas, i * size, size, 64))
    return canvas


def greyed(rows):
    """The disabled look: grey, lighter, half transparent."""
    out = []
    for row in rows:
        new = []
        for r, g, b, a in row:
            grey = round(0.3 * r + 0.59 * g + 0.11 * b)
            grey = round(grey + (255 - grey) * 0.45)
            new.append((grey, grey, grey, a // 2))
        out.append(new)
    return out


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else "packager/ui/images"
    os.makedirs(target, exist_ok=True)

    def write(name, canvas_or_rows, width, height):
        rows = canvas_or_rows.rows() if isinstance(canvas_or_rows, Canvas) else canvas_or_rows
        with open(os.path.join(target, name), "wb") as out:
            out.write(png_bytes(width, height, rows))

    tools = strip(TOOLS, 64)
    tool_rows = tools.rows()
    write("toolbar.png", tool_rows, 64 * len(TOOLS), 64)
    write("toolbar-disabled.png", greyed(tool_rows), 64 * len(TOOLS), 64)
    write("tree.png", strip(SMALL, 16), 16 * len(SMALL), 16)
    icon = strip([package], 64)
    write("packager.png", icon, 64, 64)
    mime = strip([package], 64)
    View(mime, 0, 64, 64).rect(4, 4, 26, 14, (52, 120, 210, 230))
    write("application-x-zpk.png", mime, 64, 64)


if __name__ == "__main__":
    main()

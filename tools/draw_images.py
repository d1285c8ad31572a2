#!/usr/bin/python3
"""Draws the ten system pictures of the client as pixel art.

Each picture is drawn on a 64 x 64 grid and scaled by 4 to 256 x 256 pixels,
then saved as a palette PNG whose index 0 is fully transparent. msx.png is
saved with 4 bits per pixel.

Usage: tools/draw_images.py [output folder]   (default: resources/images)
"""

import os
import sys

from PIL import Image, ImageDraw

GRID = 64
SCALE = 4

# Colours by name; index 0 of every palette is the transparent one.
COLOURS = {
    "clear": (0, 0, 0),
    "black": (24, 24, 28),
    "dark": (60, 60, 66),
    "grey": (128, 128, 134),
    "light": (190, 190, 196),
    "pale": (222, 220, 214),
    "white": (250, 250, 250),
    "red": (200, 30, 40),
    "green": (120, 160, 60),
    "screen": (150, 180, 80),
    "blue": (50, 80, 180),
    "purple": (100, 70, 170),
    "lilac": (150, 130, 210),
    "yellow": (230, 190, 40),
    "glass": (40, 50, 70),
    "teal": (40, 150, 150),
}


class Canvas:
    def __init__(self):
        self.names = ["clear"]
        self.image = Image.new("P", (GRID, GRID), 0)
        self.draw = ImageDraw.Draw(self.image)

    def index(self, name):
        if name not in self.names:
            self.names.append(name)
        return self.names.index(name)

    def rect(self, x, y, w, h, colour):
        self.draw.rectangle([x, y, x + w - 1, y + h - 1], fill=self.index(colour))

    def disc(self, x, y, d, colour):
        self.draw.ellipse([x, y, x + d - 1, y + d - 1], fill=self.index(colour))

    def cross(self, x, y, size, colour):
        third = size // 3
        self.rect(x + third, y, third, size, colour)
        self.rect(x, y + third, size, third, colour)

    def save(self, path, bits=8):
        palette = []
        for name in self.names:
            palette.extend(COLOURS[name])
        palette.extend([0, 0, 0] * ((1 << bits) - len(self.names)))
        self.image.putpalette(palette)
        big = self.image.resize((GRID * SCALE, GRID * SCALE), Image.NEAREST)
        big.info.pop("transparency", None)
        big.save(path, format="PNG", transparency=0, bits=bits, optimize=False)


def nes(c):
    # The front of a grey console: lighter lid, dark lower band with the two
    # controller ports, power and reset buttons, a red power lamp.
    c.rect(4, 18, 56, 30, "light")
    c.rect(4, 18, 56, 4, "pale")
    c.rect(8, 24, 48, 8, "grey")       # cartridge door
    c.rect(9, 25, 46, 1, "dark")
    c.rect(4, 36, 56, 12, "dark")      # black front band
    c.rect(6, 38, 14, 3, "red")        # maker's stripe
    c.rect(8, 42, 4, 3, "grey")        # power button
    c.rect(14, 42, 4, 3, "grey")       # reset button
    c.rect(21, 42, 1, 1, "red")        # power lamp
    c.rect(34, 41, 8, 5, "black")      # controller port 1
    c.rect(46, 41, 8, 5, "black")      # controller port 2
    c.rect(35, 42, 6, 3, "grey")
    c.rect(47, 42, 6, 3, "grey")
    c.rect(6, 48, 6, 2, "dark")        # feet
    c.rect(52, 48, 6, 2, "dark")


def gb(c):
    c.rect(16, 4, 32, 56, "light")
    c.rect(20, 8, 24, 22, "dark")
    c.rect(23, 11, 18, 16, "screen")
    c.rect(21, 9, 2, 1, "red")
    c.cross(19, 36, 9, "black")
    c.disc(36, 38, 4, "red")
    c.disc(41, 35, 4, "red")
    c.rect(26, 48, 4, 1, "grey")
    c.rect(32, 48, 4, 1, "grey")
    for i in range(3):
        c.rect(38 + 2 * i, 52, 1, 5, "grey")


def gba(c):
    c.rect(4, 18, 56, 28, "purple")
    c.rect(2, 22, 4, 20, "purple")
    c.rect(58, 22, 4, 20, "purple")
    c.rect(18, 20, 28, 22, "black")
    c.rect(21, 23, 22, 16, "teal")
    c.cross(6, 26, 9, "dark")
    c.disc(50, 26, 4, "lilac")
    c.disc(54, 31, 4, "lilac")
    c.rect(8, 39, 2, 2, "lilac")


def gg(c):
    c.rect(4, 18, 56, 30, "black")
    c.rect(2, 22, 60, 22, "black")
    c.rect(18, 20, 28, 24, "dark")
    c.rect(21, 23, 22, 17, "blue")
    c.cross(5, 27, 9, "dark")
    c.disc(49, 30, 5, "dark")
    c.disc(55, 27, 5, "dark")
    c.rect(52, 22, 3, 2, "blue")


def md(c):
    c.rect(6, 26, 52, 20, "black")
    c.disc(18, 20, 28, "black")
    c.disc(22, 24, 20, "dark")
    c.rect(26, 30, 12, 4, "black")     # cartridge slot
    c.rect(8, 40, 48, 1, "dark")
    c.rect(10, 42, 6, 2, "red")
    c.rect(46, 42, 8, 2, "grey")
    c.rect(6, 46, 52, 2, "dark")


def msx(c):
    c.rect(2, 24, 60, 24, "black")
    c.rect(2, 24, 60, 3, "dark")
    c.rect(44, 27, 14, 3, "grey")      # cartridge slot
    for row in range(4):
        for key in range(12):
            c.rect(5 + key * 4 + row, 31 + row * 4, 3, 3, "light")
    c.rect(14, 47, 28, 1, "light")
    c.rect(56, 40, 4, 6, "grey")


def n64(c):
    c.rect(6, 26, 52, 20, "dark")
    c.rect(14, 20, 36, 8, "dark")
    c.rect(22, 18, 20, 6, "black")     # cartridge slot
    c.rect(8, 38, 48, 8, "black")
    for i in range(4):
        c.rect(12 + i * 11, 40, 7, 4, "grey")
    c.rect(16, 28, 6, 3, "grey")
    c.rect(42, 28, 6, 3, "grey")
    for i, colour in enumerate(["red", "green", "yellow", "blue"]):
        c.rect(26 + i * 3, 31, 2, 2, colour)


def sfc(c):
    c.rect(6, 22, 52, 24, "light")
    c.rect(10, 18, 44, 8, "pale")
    c.rect(18, 18, 28, 4, "dark")      # cartridge slot
    c.rect(12, 30, 6, 4, "purple")
    c.rect(46, 30, 6, 4, "lilac")
    for i, colour in enumerate(["red", "yellow", "green", "blue"]):
        c.rect(24 + i * 4, 32, 3, 3, colour)
    c.rect(6, 42, 52, 4, "grey")
    c.rect(12, 43, 6, 2, "dark")
    c.rect(46, 43, 6, 2, "dark")


def sms(c):
    c.rect(4, 22, 56, 24, "black")
    c.rect(4, 22, 56, 2, "dark")
    c.rect(4, 30, 56, 4, "red")
    c.rect(10, 26, 20, 2, "dark")
    c.rect(40, 38, 6, 4, "dark")
    c.rect(50, 38, 6, 4, "dark")
    c.rect(10, 38, 4, 2, "red")
    c.rect(4, 46, 56, 2, "dark")


def wsc(c):
    c.rect(6, 20, 52, 26, "lilac")
    c.rect(18, 22, 28, 22, "black")
    c.rect(20, 24, 24, 18, "teal")
    c.cross(8, 24, 9, "purple")
    c.cross(8, 34, 9, "purple")
    c.disc(49, 30, 4, "purple")
    c.disc(52, 35, 4, "purple")
    c.rect(10, 44, 4, 1, "dark")


PICTURES = [
    ("gb", gb, 8),
    ("gba", gba, 8),
    ("gg", gg, 8),
    ("md", md, 8),
    ("msx", msx, 4),
    ("n64", n64, 8),
    ("nes", nes, 8),
    ("sfc", sfc, 8),
    ("sms", sms, 8),
    ("wsc", wsc, 8),
]


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "resources", "images")
    os.makedirs(folder, exist_ok=True)
    for name, draw, bits in PICTURES:
        canvas = Canvas()
        draw(canvas)
        assert len(canvas.names) <= (1 << bits), name
        canvas.save(os.path.join(folder, name + ".png"), bits=bits)


if __name__ == "__main__":
    main()

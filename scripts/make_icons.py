#!/usr/bin/python3
"""Draws the suite's own small icons into data/texmf/images/icons/ (run from the source tree).

edit-select.png: a dashed selection frame on a pale page; tick.png: a green tick on a transparent
ground, to be laid over another icon; alarm.png: a red bell for the status bar's alarm buttons.
"""
import os
from PIL import Image, ImageDraw

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "texmf", "images", "icons")


def edit_select():
    im = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    d.rectangle([1, 1, 14, 14], fill=(250, 250, 244, 255))
    for i in range(1, 15):
        if i % 3 != 0:
            for x, y in ((i, 1), (i, 14), (1, i), (14, i)):
                d.point((x, y), fill=(40, 64, 140, 255))
    d.rectangle([4, 5, 11, 10], fill=(150, 180, 230, 255))
    return im


def tick():
    im = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    d.line([(3, 8), (6, 12), (13, 3)], fill=(20, 140, 30, 255), width=3)
    return im


def alarm():
    im = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    d.pieslice([3, 2, 12, 14], 180, 360, fill=(200, 30, 30, 255))
    d.rectangle([3, 8, 12, 12], fill=(200, 30, 30, 255))
    d.rectangle([2, 12, 13, 13], fill=(150, 20, 20, 255))
    d.ellipse([6, 13, 9, 15], fill=(90, 10, 10, 255))
    return im


def main():
    folder = os.path.join(ROOT, "office-2003", "16x16")
    os.makedirs(folder, exist_ok=True)
    edit_select().save(os.path.join(folder, "edit-select.png"))
    tick().save(os.path.join(folder, "tick.png"))
    alarm().save(os.path.join(ROOT, "alarm.png"))


if __name__ == "__main__":
    main()

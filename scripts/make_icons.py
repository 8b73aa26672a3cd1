#!/usr/bin/python3
"""Draws the suite's own small icons into data/texmf/images/icons/ (run from the source tree).

edit-select.png: a dashed selection frame on a pale page; tick.png: a green tick on a transparent
ground, to be laid over another icon; alarm.png: a red bell for the status bar's alarm buttons.
The messages window's tools: document-save.png, edit-copy.png, internet-web-browser.png,
system-settings.png and help-about.png (16 x 16), and its window icon Messages.png (32 x 32).
The documentation organiser's help-contents.png (16 x 16) and its window icon Docurra.png (32 x 32).
The bibliography editor's tools and buttons (16 x 16): script-edit.png, accessories-text-editor.png,
insert-tex-cite.png, list-add.png, list-rename.png, list-remove.png, list-edit.png and Warning.png
(and the organiser's help-contents.png), and its window icon Quorvel.png (32 x 32).
The PostScript window program's dialog icon orvast.png (32 x 32).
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


def page(d, box, fill=(250, 250, 244, 255), line=(90, 90, 100, 255)):
    d.rectangle(box, fill=fill, outline=line)


def document_save():
    im = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    d.rectangle([1, 1, 14, 14], fill=(60, 90, 160, 255), outline=(30, 45, 90, 255))
    d.rectangle([4, 2, 11, 6], fill=(240, 240, 240, 255))
    d.rectangle([4, 9, 11, 14], fill=(200, 205, 215, 255))
    d.rectangle([9, 3, 10, 5], fill=(60, 90, 160, 255))
    return im


def edit_copy():
    im = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    page(d, [1, 1, 9, 11])
    page(d, [6, 4, 14, 14])
    for y in (7, 9, 11):
        d.line([(8, y), (12, y)], fill=(120, 120, 130, 255))
    return im


def internet_web_browser():
    im = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    d.ellipse([1, 1, 14, 14], fill=(70, 130, 200, 255), outline=(30, 60, 120, 255))
    d.polygon([(4, 4), (8, 3), (9, 7), (6, 9), (4, 7)], fill=(80, 160, 70, 255))
    d.polygon([(9, 9), (12, 8), (12, 12), (10, 12)], fill=(80, 160, 70, 255))
    return im


def system_settings():
    im = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    for box in ([6, 0, 9, 15], [0, 6, 15, 9]):
        d.rectangle(box, fill=(110, 110, 120, 255))
    d.polygon([(2, 3), (3, 2), (13, 12), (12, 13)], fill=(110, 110, 120, 255))
    d.polygon([(12, 2), (13, 3), (3, 13), (2, 12)], fill=(110, 110, 120, 255))
    d.ellipse([2, 2, 13, 13], fill=(140, 140, 150, 255))
    d.ellipse([5, 5, 10, 10], fill=(0, 0, 0, 0))
    return im


def help_about():
    im = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    d.ellipse([1, 1, 14, 14], fill=(50, 100, 190, 255))
    d.rectangle([7, 7, 8, 12], fill=(255, 255, 255, 255))
    d.rectangle([7, 3, 8, 4], fill=(255, 255, 255, 255))
    return im


def messages_window():
    im = Image.new("RGBA", (32, 32), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    d.rectangle([1, 3, 30, 28], fill=(255, 255, 255, 255), outline=(60, 60, 70, 255))
    d.rectangle([1, 3, 30, 7], fill=(60, 90, 160, 255))
    for y, colour in ((11, (0, 0, 0)), (15, (0, 0, 255)), (19, (0, 170, 0)), (23, (220, 0, 0))):
        d.line([(4, y), (26 - (y % 7), y)], fill=colour + (255,), width=2)
    return im


def help_contents():
    """A closed blue book with a white question mark on its cover."""
    im = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    d.rectangle([3, 1, 13, 14], fill=(40, 80, 170, 255), outline=(20, 40, 100, 255))
    d.rectangle([3, 12, 13, 14], fill=(240, 240, 230, 255), outline=(20, 40, 100, 255))
    d.arc([6, 3, 10, 7], 180, 90, fill=(255, 255, 255, 255), width=1)
    d.line([(8, 7), (8, 8)], fill=(255, 255, 255, 255))
    d.point((8, 10), fill=(255, 255, 255, 255))
    return im


def docurra_window():
    """The documentation organiser's window icon: two books and a magnifying glass."""
    im = Image.new("RGBA", (32, 32), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    d.rectangle([3, 4, 11, 27], fill=(150, 40, 40, 255), outline=(80, 20, 20, 255))
    d.rectangle([12, 6, 19, 27], fill=(40, 90, 160, 255), outline=(20, 45, 90, 255))
    d.ellipse([16, 12, 27, 23], fill=(230, 240, 255, 200), outline=(40, 40, 40, 255), width=2)
    d.line([(25, 22), (30, 28)], fill=(40, 40, 40, 255), width=3)
    return im


def script_edit():
    im = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    page(d, [2, 1, 12, 14])
    for y in (4, 7, 10):
        d.line([(4, y), (10, y)], fill=(60, 60, 60, 255))
    d.line([(7, 14), (14, 5)], fill=(200, 140, 30, 255), width=2)
    d.point((7, 14), fill=(30, 30, 30, 255))
    return im


def accessories_text_editor():
    im = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    page(d, [2, 1, 13, 14])
    d.rectangle([2, 1, 13, 3], fill=(60, 90, 160, 255))
    for y in (6, 8, 10, 12):
        d.line([(4, y), (11 - (y % 3), y)], fill=(40, 40, 40, 255))
    return im


def insert_tex_cite():
    im = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    # A backslash and a pair of brackets: the citation command.
    d.line([(1, 3), (5, 12)], fill=(30, 30, 30, 255), width=2)
    d.line([(8, 3), (7, 3), (7, 12), (8, 12)], fill=(20, 90, 20, 255), width=1)
    d.line([(13, 3), (14, 3), (14, 12), (13, 12)], fill=(20, 90, 20, 255), width=1)
    d.rectangle([9, 7, 12, 8], fill=(20, 90, 20, 255))
    return im


def list_add():
    im = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    d.rectangle([6, 2, 9, 13], fill=(30, 150, 40, 255))
    d.rectangle([2, 6, 13, 9], fill=(30, 150, 40, 255))
    return im


def list_remove():
    im = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    d.rectangle([2, 6, 13, 9], fill=(200, 40, 30, 255))
    return im


def list_rename():
    im = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    d.rectangle([1, 4, 14, 11], fill=(255, 255, 255, 255), outline=(70, 70, 80, 255))
    d.line([(3, 6), (3, 9)], fill=(20, 20, 20, 255))
    d.line([(5, 9), (8, 6), (11, 9)], fill=(60, 90, 160, 255))
    return im


def list_edit():
    im = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    for y in (3, 7, 11):
        d.line([(1, y), (8, y)], fill=(70, 70, 80, 255), width=2)
    d.line([(7, 14), (14, 7)], fill=(200, 140, 30, 255), width=3)
    d.point((6, 15), fill=(30, 30, 30, 255))
    return im


def warning():
    im = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    d.polygon([(8, 1), (15, 14), (1, 14)], fill=(240, 190, 20, 255), outline=(120, 80, 0, 255))
    d.rectangle([7, 5, 8, 10], fill=(30, 30, 30, 255))
    d.rectangle([7, 12, 8, 13], fill=(30, 30, 30, 255))
    return im


def quorvel_window():
    im = Image.new("RGBA", (32, 32), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    # Book spines on a shelf: the bibliography.
    for x, colour in ((3, (160, 40, 40)), (9, (40, 90, 160)), (15, (40, 130, 60)), (21, (150, 110, 30))):
        d.rectangle([x, 5 + (x % 4), x + 5, 27], fill=colour + (255,), outline=(30, 30, 30, 255))
        d.line([(x + 1, 9 + (x % 4)), (x + 4, 9 + (x % 4))], fill=(240, 230, 200, 255))
    d.rectangle([1, 27, 30, 29], fill=(90, 60, 30, 255))
    return im


def orvast_window():
    im = Image.new("RGBA", (32, 32), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    # A dialog window with a caption bar, a text line and a button: the PostScript window program.
    d.rectangle([2, 4, 29, 27], fill=(246, 246, 240, 255), outline=(40, 40, 60, 255))
    d.rectangle([3, 5, 28, 9], fill=(50, 90, 170, 255))
    d.rectangle([6, 13, 25, 16], fill=(255, 255, 255, 255), outline=(120, 120, 130, 255))
    d.rectangle([17, 20, 25, 24], fill=(210, 210, 205, 255), outline=(70, 70, 80, 255))
    return im


def main():
    folder = os.path.join(ROOT, "office-2003", "16x16")
    os.makedirs(folder, exist_ok=True)
    edit_select().save(os.path.join(folder, "edit-select.png"))
    tick().save(os.path.join(folder, "tick.png"))
    alarm().save(os.path.join(ROOT, "alarm.png"))
    for name, draw in (("document-save", document_save), ("edit-copy", edit_copy),
                       ("internet-web-browser", internet_web_browser), ("system-settings", system_settings),
                       ("help-about", help_about), ("Messages", messages_window)):
        draw().save(os.path.join(ROOT, name + ".png"))
    # The documentation organiser's Help button and window icon.
    for name, draw in (("help-contents", help_contents), ("Docurra", docurra_window)):
        draw().save(os.path.join(ROOT, name + ".png"))
    # The bibliography editor's tools, buttons and window icon.
    for name, draw in (("script-edit", script_edit), ("accessories-text-editor", accessories_text_editor),
                       ("insert-tex-cite", insert_tex_cite), ("list-add", list_add), ("list-remove", list_remove),
                       ("list-rename", list_rename), ("list-edit", list_edit), ("Warning", warning),
                       ("Quorvel", quorvel_window)):
        draw().save(os.path.join(ROOT, name + ".png"))
    # The PostScript window program's dialogs.
    orvast_window().save(os.path.join(ROOT, "orvast.png"))


if __name__ == "__main__":
    main()

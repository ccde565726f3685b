#!/usr/bin/python3
"""Makes the page's web font, "Teiler Sans", from Liberation Sans (Debian's
fonts-liberation2), and the licence text that goes beside it.

- The characters: printable ASCII (the digits, Latin letters and signs a
  visitor types, and all the window, the dialog and the page's own texts
  show but for the ellipsis and "ä"), the no-break space, the German
  letters (ä, ö, ü, ß and their capitals), the German quotes, the dashes
  and the ellipsis. Every other character is drawn in the browser's own
  fallback face, as a face without it makes the browser do: the page's
  first load carries 14 KB of face where all of Windows-1252 took 21 KB.
- Kept as they are: the advance widths, the hinting (instructions, 'gasp')
  and the kerning (GPOS); the page's layout is made in these widths. The
  older 'kern' table, which holds the same pairs and is read only where
  there is no GPOS, is left out.
- The name: a cut-down face is a Modified Version in the sense of the SIL
  Open Font License, whose primary font name, as users see it, may not be
  a Reserved Font Name (Liberation; Arimo for the digitized data), so its
  family becomes "Teiler Sans", and so does the file's name. The copyright
  and licence entries stay.
- The same bytes from the same face: nothing takes the time or the host.
  The modified time in the 'head' table stays the source face's, and the
  table FontForge adds for its own time stamps ('FFTM') is left out.

The licence file holds what Debian's copyright file says of the fonts (their
copyright lines and the licence), below a line naming what was changed.

Usage: web-font.py --source LiberationSans-Regular.ttf
           --copyright /usr/share/doc/fonts-liberation2/copyright
           --output TeilerSans-Regular.woff2 --licence OFL.txt
Needs python3-fonttools and python3-brotli.
"""

import argparse
import os
import re
import sys
import tempfile

from fontTools import subset

FAMILY = "Teiler Sans"
POSTSCRIPT = "TeilerSans-Regular"

# Printable ASCII; the no-break space; the German letters; the German
# quotes, the dashes and the ellipsis.
CHARACTERS = [
    *range(0x20, 0x7F), 0xA0,
    *(ord(c) for c in "ÄÖÜäöüß\u1E9E\u201E\u201C\u201D\u201A\u2018\u2019\u2013\u2014\u2026"),
]

# The name table: copyright (0), family (1), style (2), unique name (3), full
# name (4), version (5), PostScript name (6), licence and its address (13, 14).
NAME_IDS = [0, 1, 2, 3, 4, 5, 6, 13, 14]


def cut(source):
    """The face cut down to CHARACTERS, renamed; a TTFont to be saved."""
    options = subset.Options()
    options.name_IDs = NAME_IDS
    options.name_languages = [0x0409]
    options.hinting = True
    options.layout_features = [*subset.Options().layout_features, "kern"]
    options.drop_tables = [*options.drop_tables, "FFTM"]
    options.recalc_timestamp = False
    options.flavor = "woff2"
    font = subset.load_font(source, options, dontLoadGlyphNames=False)
    cutter = subset.Subsetter(options)
    cutter.populate(unicodes=CHARACTERS)
    cutter.subset(font)
    missing = sorted(set(CHARACTERS) - set(font.getBestCmap()))
    if missing:
        raise SystemExit("web-font.py: the face has no glyph for " + ", ".join(f"U+{c:04X}" for c in missing))

    names = font["name"]
    version = names.getDebugName(5) or ""
    number = version.removeprefix("Version ").strip()
    for record in list(names.names):
        if record.nameID in (1, 3, 4, 6):
            names.removeNames(nameID=record.nameID)
    for name_id, text in ((1, FAMILY), (3, f"{number};{POSTSCRIPT}"), (4, FAMILY), (6, POSTSCRIPT)):
        names.setName(text, name_id, 3, 1, 0x409)
    # The names of the original must not be left anywhere a user reads them.
    for record in names.names:
        text = record.toUnicode()
        if re.search(r"Liberation|Arimo", text) and record.nameID != 0:
            raise SystemExit(f"web-font.py: name {record.nameID} still says {text!r}")
    return font, number


def licence_text(copyright_file, number, font_file):
    """The copyright lines and licence of the fonts' paragraph in Debian's
    machine-readable copyright file, as plain text."""
    with open(copyright_file, encoding="utf-8") as stream:
        paragraphs = stream.read().split("\n\n")
    fonts = next((p for p in paragraphs if re.search(r"^Files:\s*\*\s*$", p, re.MULTILINE)), None)
    if fonts is None:
        raise SystemExit(f"web-font.py: {copyright_file} has no paragraph for Files: *")
    fields, current = {}, None
    for line in fonts.splitlines():
        field = re.match(r"^([A-Za-z-]+):\s?(.*)$", line)
        if field:
            current = field.group(1)
            fields[current] = [field.group(2)] if field.group(2) else []
        elif current is not None:
            fields[current].append("" if line.strip() == "." else line[1:] if line.startswith(" ") else line)
    if "Copyright" not in fields or "License" not in fields:
        raise SystemExit(f"web-font.py: {copyright_file} names no copyright or licence for the fonts")
    licence = fields["License"]
    # The first line names the licence; the text follows.
    body = "\n".join(licence[1:]).strip("\n")
    body = re.sub(r"\n{3,}", "\n\n", body)
    copyright_lines = "\n".join(line.strip() for line in fields["Copyright"] if line.strip())
    return (f'{font_file} holds "{FAMILY}": Liberation Sans Regular {number},\n'
            "cut down to the characters this page shows and renamed, as the licence\n"
            "below asks of a Modified Version. It is licensed under that licence.\n\n"
            f"{copyright_lines}\n\n{body}\n")


def write(path, data):
    """Writes DATA to PATH through a file beside it, so that a build stopped
    halfway leaves no half-written file."""
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    with tempfile.NamedTemporaryFile(dir=folder, delete=False) as stream:
        stream.write(data)
    os.chmod(stream.name, 0o644)
    os.replace(stream.name, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--copyright", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--licence", required=True)
    arguments = parser.parse_args()

    font, number = cut(arguments.source)
    with tempfile.TemporaryFile() as stream:
        # As WOFF2: the subsetter's flavor option applies only to its own save.
        font.flavor = "woff2"
        font.save(stream)
        stream.seek(0)
        woff2 = stream.read()
    write(arguments.output, woff2)
    write(arguments.licence, licence_text(arguments.copyright, number, os.path.basename(arguments.output)).encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

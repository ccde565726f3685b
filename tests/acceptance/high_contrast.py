#!/usr/bin/python3
"""The close glyph under Wine with a black, high contrast scheme.

Windows in high contrast turns the visual style off and gives the system's
colours the user's scheme: buttons are drawn in the classic way, their face
in the button face colour (COLOR_BTNFACE). Wine 8 makes a prefix with its
"Light" visual style on (ThemeActive "1" under HKCU\\Software\\Microsoft\\
Windows\\CurrentVersion\\ThemeManager), and a styled button ignores the
system's face colour; so the style is turned off first, as high contrast
turns it off. The colours are set with wine_colours.exe.

For each resolution (96 and 192 dpi), in a desktop and a Wine prefix of its
own, made afresh from the build's template:

- the program started with Wine's own colours: its glyph is the red cross,
  and stands out from the face by at least 4.5:1;
- a program started after the black scheme (white on black) was set and
  saved under HKCU\\Control Panel\\Colors: its button's face is black and
  its glyph white, the button text colour, at least 4.5:1 against the face;
- the same with yellow on black: the glyph is yellow.

Under Wine, SetSysColors changes the colours of the calling process only
(a process reads them from the registry as it starts), although every
top-level window is told with WM_SYSCOLORCHANGE: a window already open keeps
the old colours here. The change while a window is open is checked in
process by the window suite (Win32CloseGlyph), where it reaches the window
as it does on Windows.

The glyph is found on the screen: the first run of columns with ink, from
the left of the close button's inside, before the caption. Its contrast is
the one a quarter of its differing pixels reach (the rest are antialiased
edges). Screenshots: high-contrast-STEP-DPIdpi.png in the screenshot folder.

    tests/acceptance/high_contrast.py --program build/windows/src/app/teiler.exe \\
        --driver build/windows/tests/acceptance/win32/wine_driver.exe \\
        --colours build/windows/tests/acceptance/win32/wine_colours.exe \\
        --wine-run tools/wine-run.sh --prefix build/windows/wineprefix-contrast

Needs what wine_acceptance.py needs; run it without a display: each
resolution gets a desktop of its own.
"""

import argparse
import shutil
import subprocess
import sys
import time
from collections import Counter
from pathlib import Path

from scenarios import expect, print_outcome, problem_of, screenshot_of
import xdesktop  # screen grabs

REPO = Path(__file__).resolve().parents[2]
DPIS = (96, 192)
SESSION_S = 300  # one resolution's whole run: only a hang of the tools reaches it
MINIMUM_CONTRAST = 4.5
RED = (0xB0, 0x1C, 0x24)

# Colours by their names under HKCU\Control Panel\Colors.
BLACK_SCHEME = {
    "ButtonFace": (0, 0, 0), "ButtonText": (255, 255, 255), "ButtonHilight": (255, 255, 255),
    "ButtonLight": (0, 0, 0), "ButtonShadow": (128, 128, 128), "ButtonDkShadow": (255, 255, 255),
    "Window": (0, 0, 0), "WindowText": (255, 255, 255), "Hilight": (26, 235, 255),
    "HilightText": (0, 0, 0), "GrayText": (63, 242, 63), "Menu": (0, 0, 0),
    "MenuText": (255, 255, 255), "InfoWindow": (0, 0, 0), "InfoText": (255, 255, 255),
    "Scrollbar": (0, 0, 0), "AppWorkSpace": (0, 0, 0), "HotTrackingColor": (255, 255, 0),
}
YELLOW_ON_BLACK = dict(BLACK_SCHEME, ButtonText=(255, 255, 0), WindowText=(255, 255, 0),
                       MenuText=(255, 255, 0), InfoText=(255, 255, 0))


def luminance(rgb):
    def linear(channel):
        c = channel / 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def glyph_on(image, scale):
    """(face, glyph colour, its contrast, glyph width) of a close button's
    picture: the face is the colour most of the inside has; the glyph the
    first run of columns that differ from it, up to a gap of 2 pixels a scale."""
    inset = round(5 * scale)
    width, height = image.size
    pixels = image.load()
    inside = [(x, y) for y in range(inset, height - inset) for x in range(inset, width - inset)]
    face = Counter(pixels[p] for p in inside).most_common(1)[0][0]
    differs = lambda x, y: contrast(pixels[x, y], face) >= 1.5
    first = last = None
    for x in range(inset, width - inset):
        if any(differs(x, y) for y in range(inset, height - inset)):
            first = x if first is None else first
            last = x
        elif first is not None and x - last > 2 * scale:
            break
    expect(first is not None, f"nothing is drawn on the close button's face {face}")
    ink = sorted(((contrast(pixels[x, y], face), pixels[x, y])
                  for x in range(first, last + 1) for y in range(inset, height - inset)
                  if differs(x, y)), reverse=True)
    strength, colour = ink[len(ink) // 4]
    return face, colour, strength, last - first + 1


def measure(run, program, what):
    """The glyph of the program's close button as the screen shows it now."""
    box = program.close_button.rect
    face, colour, strength, width = glyph_on(xdesktop.grab(box), run.scale)
    size = round(16 * run.scale)
    expect(size // 3 <= width <= size,
           f"{what}: the glyph found is {width} px wide, not about the glyph's {size} px "
           f"(face {face}, colour {colour})")
    return face, colour, strength


def expect_stands_out(seen, what):
    face, colour, strength = seen
    expect(strength >= MINIMUM_CONTRAST,
           f"{what}: the glyph {colour} on the face {face} has a contrast of {strength:.2f}, "
           f"less than {MINIMUM_CONTRAST}")


def near(a, b, slack=8):
    return all(abs(x - y) <= slack for x, y in zip(a, b))


def colours_tool(run, *words):
    code, out = run.wine(run.colours, *words)
    expect(code == 0 and out.strip().startswith("ok"), f"wine_colours {' '.join(words)}: {out.strip()}")
    return out.strip()[2:].split()


def scheme_words(scheme):
    return [f"{name}={r},{g},{b}" for name, (r, g, b) in scheme.items()]


def check(run):
    """The steps at the run's resolution; prints one line each."""
    colours_tool(run, "theme", "off")
    program = run.new_program()
    seen = measure(run, program, "Wine's own colours")
    expect_stands_out(seen, "Wine's own colours")
    expect(near(seen[1], RED), f"on Wine's light face {seen[0]} the glyph should be the red "
                               f"{RED}, it is {seen[1]}")
    screenshot_of(run, "high-contrast-before", [program.window_id])
    print(f"PASS  Wine's colours: red glyph {seen[1]} on {seen[0]}, {seen[2]:.2f}:1", flush=True)

    program.kill()

    for name, scheme, text in (("black", BLACK_SCHEME, (255, 255, 255)),
                               ("yellow", YELLOW_ON_BLACK, (255, 255, 0))):
        what = f"{name} scheme saved, program started after"
        colours_tool(run, "set", "--save", *scheme_words(scheme))
        face, caption = colours_tool(run, "get", "ButtonFace", "ButtonText")
        expect(face == "0,0,0" and caption == ",".join(map(str, text)),
               f"{what}: the system's colours are face {face}, text {caption}")
        program = run.new_program()
        seen = measure(run, program, what)
        expect(near(seen[0], (0, 0, 0)), f"{what}: the button's face is {seen[0]}, not black: is "
                                         "the visual style still on?")
        expect_stands_out(seen, what)
        expect(near(seen[1], text), f"{what}: the glyph should be the button text's {text}, it is "
                                    f"{seen[1]} on {seen[0]}")
        screenshot_of(run, f"high-contrast-{name}", [program.window_id])
        print(f"PASS  {what}: glyph {seen[1]} on {seen[0]}, {seen[2]:.2f}:1", flush=True)
        program.kill()


def inside_session(args):
    """One resolution, in the desktop this runs in."""
    import wine_acceptance as platform
    args.prefix = f"{args.prefix}-{args.dpi}"
    shutil.rmtree(args.prefix, ignore_errors=True)  # made afresh from the template
    run = platform.Run(args)
    run.colours = str(Path(args.colours).resolve())
    started = time.monotonic()

    def prepared_and_checked(run):
        run.prepare_prefix()
        print(f"Prefix {run.prefix} made and started at {args.dpi} dpi "
              f"({time.monotonic() - started:.1f} s)", flush=True)
        check(run)

    try:
        problem = problem_of(prepared_and_checked, run)
    finally:
        for program in run.programs:
            program.kill()
        run.stop_server()
        shutil.rmtree(run.work, ignore_errors=True)
        shutil.rmtree(args.prefix, ignore_errors=True)
    return 0 if print_outcome(f"{args.dpi} dpi", time.monotonic() - started, problem, run.programs) else 1


def every_dpi(argv):
    failed = 0
    for dpi in DPIS:
        command = ["bash", str(REPO / "tools" / "desktop-session.sh"), "--dpi", str(dpi), "--",
                   sys.executable, str(Path(__file__).resolve()), *argv, "--dpi", str(dpi)]
        try:
            code = subprocess.run(command, stdin=subprocess.DEVNULL, timeout=SESSION_S).returncode
        except subprocess.TimeoutExpired:
            print(f"FAIL  {dpi} dpi: no end within {SESSION_S} s", flush=True)
            code = 1
        failed += code != 0
    print(f"{len(DPIS) - failed} passed, {failed} failed", flush=True)
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the built teiler.exe")
    parser.add_argument("--driver", required=True, help="the built wine_driver.exe")
    parser.add_argument("--colours", required=True, help="the built wine_colours.exe")
    parser.add_argument("--wine-run", required=True, help="tools/wine-run.sh")
    parser.add_argument("--prefix", required=True,
                        help="the Wine prefixes of this test, PREFIX-DPI, made afresh each run")
    parser.add_argument("--screenshots", default=str(REPO / "build" / "windows" / "screenshots"),
                        help="folder for the screenshots")
    parser.add_argument("--dpi", type=int, help=argparse.SUPPRESS)  # set inside one desktop
    args = parser.parse_args()
    if args.dpi is not None:
        return inside_session(args)
    return every_dpi(sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())

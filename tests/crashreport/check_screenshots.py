#!/usr/bin/env python3
"""Checks the PNG files crash_report_tests wrote with pngcheck and PIL against the pixels noted
beside each: NAME.ppm (the picture), NAME.txt (capture size, where the picture lies in it, and
what to expect: "exact" colours or, without it, a palette entry near the nearest one; a red
"frame" of two pixels around the picture; the "cursor" image's top-left in the picture)."""
import glob
import os
import subprocess
import sys

from PIL import Image

RED = (255, 0, 0)
# The system maps a pixel into the palette through a lookup of 5 bits per channel: the entry it
# picks may be this much farther than the nearest one.
LOOKUP_SLACK = 3 ** 0.5 * 8


def distance(a, b):
    return sum((x - y) ** 2 for x, y in zip(a, b)) ** 0.5


def check(png_path, failures):
    name = os.path.basename(png_path)[:-4]
    base = png_path[:-4]
    run = subprocess.run(["pngcheck", png_path], capture_output=True, text=True)
    if run.returncode != 0 or not run.stdout.startswith("OK"):
        failures.append(f"{name}: pngcheck said {run.stdout}{run.stderr}")
        return
    note = {}
    for line in open(base + ".txt"):
        key, *values = line.split()
        note[key] = [int(v) for v in values]
    image = Image.open(png_path)
    if image.mode != "P" or len(image.getpalette()) != 768:
        failures.append(f"{name}: mode {image.mode}, palette of {len(image.getpalette() or [])} values")
        return
    flat = image.getpalette()
    palette = [tuple(flat[i:i + 3]) for i in range(0, 768, 3)]
    rgb = image.convert("RGB")
    if list(image.size) != note["size"]:
        failures.append(f"{name}: size {image.size}, expected {note['size']}")
        return
    if "picture" not in note:
        return
    picture = Image.open(base + ".ppm").convert("RGB")
    px, py = note["picture"]
    cursor = note.get("cursor")
    cursor_black = False
    bad = 0
    for y in range(picture.height):
        for x in range(picture.width):
            want = picture.getpixel((x, y))
            got = rgb.getpixel((px + x, py + y))
            if cursor and cursor[0] <= x < cursor[0] + 32 and cursor[1] <= y < cursor[1] + 32:
                cursor_black = cursor_black or max(got) <= 24  # the outline, black or merged near it
                continue
            if "exact" in note:
                ok = got == want
            else:
                ok = got in palette and distance(got, want) <= min(distance(e, want) for e in palette) + LOOKUP_SLACK
            if not ok and bad < 5:
                failures.append(f"{name}: pixel {x},{y} is {got}, source {want}")
            bad += not ok
    if bad:
        failures.append(f"{name}: {bad} pixels off")
    if cursor and not cursor_black:
        failures.append(f"{name}: no cursor drawn at {cursor}")
    if "frame" in note:
        w, h = picture.size
        for ring in (1, 2):
            points = [(px - ring, py + y) for y in range(-ring, h + ring)]
            points += [(px + w - 1 + ring, py + y) for y in range(-ring, h + ring)]
            points += [(px + x, py - ring) for x in range(-ring, w + ring)]
            points += [(px + x, py + h - 1 + ring) for x in range(-ring, w + ring)]
            off = [p for p in points if rgb.getpixel(p) != RED]
            if off:
                failures.append(f"{name}: frame ring {ring} not red at {off[:3]}")
        if rgb.getpixel((px - 3, py)) == RED:
            failures.append(f"{name}: frame wider than two pixels")


out = sys.argv[1]
failures = []
files = sorted(glob.glob(os.path.join(out, "*.png")))
# The files a run wrote, and checked: those named after the folder, else the 24-bit run's.
expected = set(sys.argv[2:]) or {"enc_1x1", "enc_5x3", "enc_noise", "shot_gradient", "shot_frame",
                                 "shot_cursor", "shot_foreground", "shot_zero_width"}
files = [f for f in files if os.path.basename(f)[:-4] in expected]
missing = expected - {os.path.basename(f)[:-4] for f in files}
if missing:
    failures.append(f"missing files: {sorted(missing)}")
for path in files:
    if os.path.exists(path[:-4] + ".txt"):
        check(path, failures)
print("\n".join(failures) or f"{len(files)} PNG files pass pngcheck and PIL")
sys.exit(1 if failures else 0)

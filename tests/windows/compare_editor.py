#!/usr/bin/python3
"""Finds the editor in a screenshot of the Windows standalone application and compares it with the
approved image of the Linux editor.

    compare_editor.py SCREENSHOT.ppm APPROVED.ppm WINDOW_X WINDOW_Y WINDOW_W WINDOW_H DIFFERENCE.ppm

The framework's software renderer draws the panel, the knobs and the lines alike on both systems.
Text comes through GDI on Windows and from FreeType on Linux. Under Wine, GDI is given the same
DejaVu fonts as the Linux editor (tests/windows/check-editor.sh): the large display text is then
drawn identically, and the small lettering differs by a few hundred pixels, where GDI fits
glyphs to the pixel grid at small sizes. So:
- outside the bands of small lettering (the display's text included), nearly every pixel must match;
- inside each band of small lettering, few pixels may differ, and its text must be there in the
  same colour in nearly the same amount and place.
"""
import sys

CLEAR = 40                  # a channel off by more than this is a visible difference, not rounding
OUTSIDE_TEXT_SHARE = 0.001  # none differ here today; one knob at another value alone moves about 450
TEXT_BAND_SHARE = 0.01      # of a band's pixels: up to 0.55 % differ today; another typeface moves 2 to 8 %
INK_RATIO = (0.8, 1.25)     # the same glyphs fitted to the grid: 0.90 to 1.01 of the Linux ink today
INK_SHIFT = 4               # pixels: the text's centre of mass stays in its place (within 2 today)

# Rows of the editor that hold small lettering (readouts, badges and captions, knob values, mix
# caption, mix value and footer), from the editor's own layout, with a margin for descenders. The
# title (rows 57-91) and the display's text (104-139) are drawn alike and compared as the rest.
TEXT_BANDS = [(143, 170), (195, 242), (352, 380), (415, 437), (504, 532)]


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        sys.exit(f"{path}: not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:pos + 1 + width * height * 3]


def pixel(image, x, y):
    width, _, data = image
    i = (y * width + x) * 3
    return data[i], data[i + 1], data[i + 2]


def distance(a, b):
    return max(abs(a[0] - b[0]), abs(a[1] - b[1]), abs(a[2] - b[2]))


def in_text(y):
    return any(top <= y < bottom for top, bottom in TEXT_BANDS)


def find_editor(shot, approved, window):
    """The editor's top left corner in the screenshot: the offset inside the window at which the
    approved image's textless pixels match best."""
    wx, wy, ww, wh = window
    width, height = approved[0], approved[1]
    samples = [(x, y) for y in range(0, height, 7) if not in_text(y) for x in range(0, width, 11)]
    best = None
    for oy in range(max(wy, 0), min(wy + wh - height, shot[1] - height) + 1):
        for ox in range(max(wx, 0), min(wx + ww - width, shot[0] - width) + 1):
            misses = 0
            for x, y in samples:
                if distance(pixel(shot, ox + x, oy + y), pixel(approved, x, y)) > CLEAR:
                    misses += 1
                    if best is not None and misses >= best[0]:
                        break
            if best is None or misses < best[0]:
                best = (misses, ox, oy)
    if best is None:
        sys.exit(f"the window ({ww}x{wh}) is smaller than the editor ({width}x{height})")
    return best[1], best[2]


def row_background(image, y):
    """The commonest colour of a row: the panel or the display behind the text."""
    counts = {}
    for x in range(image[0]):
        colour = pixel(image, x, y)
        counts[colour] = counts.get(colour, 0) + 1
    return max(counts, key=counts.get)


def ink(image, ox, oy, top, bottom, width, background):
    """Pixels of a band that are not its row's background: count and mean x."""
    count, xs = 0, 0
    for y in range(top, bottom):
        for x in range(width):
            if distance(pixel(image, ox + x, oy + y), background[y - top]) > CLEAR:
                count += 1
                xs += x
    return count, (xs / count if count else 0.0)


def main():
    shot, approved = read_ppm(sys.argv[1]), read_ppm(sys.argv[2])
    window = tuple(int(v) for v in sys.argv[3:7])
    difference_path = sys.argv[7]
    width, height = approved[0], approved[1]
    ox, oy = find_editor(shot, approved, window)
    print(f"editor found at {ox},{oy} in the {window[2]}x{window[3]} window at {window[0]},{window[1]}")

    differing = outside_text = outside_text_differing = 0
    differing_in_row = [0] * height
    difference = bytearray()
    for y in range(height):
        for x in range(width):
            clear = distance(pixel(shot, ox + x, oy + y), pixel(approved, x, y)) > CLEAR
            differing += clear
            differing_in_row[y] += clear
            if not in_text(y):
                outside_text += 1
                outside_text_differing += clear
            difference += bytes((255, 0, 0)) if clear else bytes(v // 4 for v in pixel(approved, x, y))
    with open(difference_path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height) + bytes(difference))

    total = width * height
    print(f"differing pixels: {differing} of {total} ({100.0 * differing / total:.2f} %)")
    share = outside_text_differing / outside_text
    print(f"outside the text bands: {outside_text_differing} of {outside_text} ({100.0 * share:.3f} %), at most {100.0 * OUTSIDE_TEXT_SHARE:.1f} % allowed")
    failed = share > OUTSIDE_TEXT_SHARE

    for top, bottom in TEXT_BANDS:
        background = [row_background(approved, y) for y in range(top, bottom)]
        linux_ink, linux_x = ink(approved, 0, 0, top, bottom, width, background)
        windows_ink, windows_x = ink(shot, ox, oy, top, bottom, width, background)
        ratio = windows_ink / linux_ink if linux_ink else 0.0
        band_share = sum(differing_in_row[top:bottom]) / ((bottom - top) * width)
        ok = band_share <= TEXT_BAND_SHARE and INK_RATIO[0] <= ratio <= INK_RATIO[1] and abs(windows_x - linux_x) <= INK_SHIFT
        print(f"text rows {top}-{bottom}: {100.0 * band_share:.2f} % of pixels differ, ink {windows_ink} against {linux_ink} (x {ratio:.2f}), centre x {windows_x:.0f} against {linux_x:.0f}: {'ok' if ok else 'OUT OF BOUNDS'}")
        failed = failed or not ok

    if failed:
        print(f"the Windows editor does not match the approved image; differences in red: {difference_path}")
        return 1
    print("the Windows editor matches the approved image; only the small lettering differs, by a few pixels")
    return 0


if __name__ == "__main__":
    sys.exit(main())

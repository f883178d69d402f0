#!/usr/bin/env python3
# Writes near_colours.jpg and near_colours.txt: a chart of 36 x 24 cells of 12 pixels with grid lines (a
# thick one every 10), filled in patches from five pairs of colours about 5 ΔE apart, mostly in lightness,
# and white; saved by Pillow as JPEG quality 55 with its colours at half resolution, as a scan would be.
# The text file holds each cell's colour, a row of numbers per row of cells (0 … 10).
import random
import sys
from PIL import Image, ImageDraw

out = sys.argv[1] if len(sys.argv) > 1 else '.'
rng = random.Random(7)
columns, rows, pitch, margin = 36, 24, 12, 30
palette = [(200, 60, 60), (187, 50, 50), (60, 120, 200), (50, 108, 188), (90, 170, 90), (80, 158, 80),
           (230, 200, 80), (218, 188, 70), (150, 90, 170), (140, 80, 160), (240, 240, 240)]
patch = {}
image = Image.new('RGB', (2 * margin + columns * pitch, 2 * margin + rows * pitch), 'white')
draw = ImageDraw.Draw(image)
classes = []
for r in range(rows):
    row = []
    for c in range(columns):
        key = (r // 3, c // 4)
        if key not in patch:
            patch[key] = rng.randrange(len(palette))
        k = patch[key] if rng.random() < 0.8 else rng.randrange(len(palette))
        row.append(k)
        x, y = margin + c * pitch, margin + r * pitch
        draw.rectangle([x, y, x + pitch - 1, y + pitch - 1], fill=palette[k])
    classes.append(row)
for c in range(columns + 1):
    x = margin + c * pitch
    draw.line([x, margin, x, margin + rows * pitch], fill=(40, 40, 40), width=2 if c % 10 == 0 else 1)
for r in range(rows + 1):
    y = margin + r * pitch
    draw.line([margin, y, margin + columns * pitch, y], fill=(40, 40, 40), width=2 if r % 10 == 0 else 1)
image.save(f'{out}/near_colours.jpg', quality=55, subsampling=2)
with open(f'{out}/near_colours.txt', 'w') as f:
    for row in classes:
        f.write(' '.join(map(str, row)) + '\n')

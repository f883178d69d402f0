#!/usr/bin/env python3
# Writes fields.jpg and fields.txt: a chart of 80 x 60 cells of 9 pixels with grid lines a pixel wide (a
# thick one every 10), filled in large fields of one colour, 20 cells wide and 30 high, with a few cells of
# a near colour strewn over two of them. Drawn by Pillow at four times the size, scaled down, blurred a
# little and saved as JPEG quality 75. The lines' middles lie at 4.25 + 9k pixels on both axes. fields.txt
# holds each cell's colour, row by row: its place among the six fields' colours and then the two near ones.
import random
import sys
from PIL import Image, ImageDraw

from pillow_chart import draw_grid_lines, save_scaled_down

out = sys.argv[1] if len(sys.argv) > 1 else '.'
rng = random.Random(5)
columns, rows, pitch, scale, margin = 80, 60, 9, 4, 4
fields = [(200, 70, 60), (60, 140, 80), (70, 90, 170), (220, 190, 80), (150, 90, 160), (90, 170, 170)]
rare = [(186, 78, 64), (68, 131, 88)]
colour = [[fields[(c // 20 + 4 * (r // 30)) % len(fields)] for c in range(columns)] for r in range(rows)]
for r in range(rows):
    for c in range(columns):
        if colour[r][c] == fields[0] and rng.random() < 0.08:
            colour[r][c] = rare[0]
greens = [(r, c) for r in range(rows) for c in range(columns) if colour[r][c] == fields[1]]
for r, c in rng.sample(greens, 7):
    colour[r][c] = rare[1]
s = scale
image = Image.new('RGB', ((2 * margin + columns * pitch) * s, (2 * margin + rows * pitch) * s), 'white')
draw = ImageDraw.Draw(image)
for r in range(rows):
    for c in range(columns):
        x, y = (margin + c * pitch) * s, (margin + r * pitch) * s
        draw.rectangle([x, y, x + pitch * s - 1, y + pitch * s - 1], fill=colour[r][c])
draw_grid_lines(draw, columns, rows, pitch, margin, scale, (40, 40, 40))
save_scaled_down(image, scale, 0.4, f'{out}/fields.jpg', 75)
palette = fields + rare
with open(f'{out}/fields.txt', 'w') as f:
    for row in colour:
        f.write(' '.join(str(palette.index(c)) for c in row) + '\n')

#!/usr/bin/env python3
# Writes symbols.jpg and symbols.txt: a chart of 40 x 30 cells of 14 pixels with grid lines a pixel wide (a
# thick one every 10), holding eight black symbols and empty cells: a dot, a ring, x, +, a triangle up and
# one down, a square, and in six cells a bigger dot beside the 291 small ones. Drawn by Pillow at four times
# the size, scaled down, blurred a little and saved as JPEG quality 60. The lines' middles lie at
# 20.25 + 14k pixels on both axes. symbols.txt holds each cell's symbol, row by row: 0 empty, 1 the dot,
# 2 the bigger dot, 3 the ring, 4 x, 5 +, 6 and 7 the triangles, 8 the square.
#
# With a pitch and a name after the folder (make_symbols.py . 12.5 symbols_12_5), the same chart with cells
# and symbols of that size, written as <name>.jpg and <name>.txt; its lines' middles lie at
# 20.25 + pitch * k.
import random
import sys
from PIL import Image, ImageDraw

from pillow_chart import draw_grid_lines, save_scaled_down

out = sys.argv[1] if len(sys.argv) > 1 else '.'
pitch = float(sys.argv[2]) if len(sys.argv) > 2 else 14
name = sys.argv[3] if len(sys.argv) > 3 else 'symbols'
rng = random.Random(11)
columns, rows, scale, margin = 40, 30, 4, 20
# The symbols' unit: a pixel at four times the size, in 14-pixel cells.
s = scale * pitch / 14


def empty(d, x, y):
    pass


def dot(d, x, y):
    d.ellipse([x - 2.2 * s, y - 2.2 * s, x + 2.2 * s, y + 2.2 * s], fill='black')


def big_dot(d, x, y):
    d.ellipse([x - 3.2 * s, y - 3.2 * s, x + 3.2 * s, y + 3.2 * s], fill='black')


def ring(d, x, y):
    d.ellipse([x - 4 * s, y - 4 * s, x + 4 * s, y + 4 * s], outline='black', width=int(1.2 * s))


def cross(d, x, y):
    d.line([x - 4 * s, y - 4 * s, x + 4 * s, y + 4 * s], fill='black', width=int(1.3 * s))
    d.line([x - 4 * s, y + 4 * s, x + 4 * s, y - 4 * s], fill='black', width=int(1.3 * s))


def plus(d, x, y):
    d.line([x - 4.5 * s, y, x + 4.5 * s, y], fill='black', width=int(1.3 * s))
    d.line([x, y - 4.5 * s, x, y + 4.5 * s], fill='black', width=int(1.3 * s))


def triangle_up(d, x, y):
    d.polygon([(x, y - 4 * s), (x + 4 * s, y + 3.5 * s), (x - 4 * s, y + 3.5 * s)], fill='black')


def triangle_down(d, x, y):
    d.polygon([(x, y + 4 * s), (x + 4 * s, y - 3.5 * s), (x - 4 * s, y - 3.5 * s)], fill='black')


def square(d, x, y):
    d.rectangle([x - 3.5 * s, y - 3.5 * s, x + 3.5 * s, y + 3.5 * s], outline='black', width=int(1.2 * s))


symbols = [empty, dot, big_dot, ring, cross, plus, triangle_up, triangle_down, square]
weights = [30, 25, 0, 10, 8, 8, 6, 6, 6]
classes = [[rng.choices(range(len(symbols)), weights)[0] for c in range(columns)] for r in range(rows)]
dots = [(r, c) for r in range(rows) for c in range(columns) if classes[r][c] == 1]
for r, c in rng.sample(dots, 6):
    classes[r][c] = 2
image = Image.new('RGB', (round((2 * margin + columns * pitch) * scale), round((2 * margin + rows * pitch) * scale)),
                  'white')
draw = ImageDraw.Draw(image)
for r in range(rows):
    for c in range(columns):
        symbols[classes[r][c]](draw, (margin + (c + 0.5) * pitch) * scale, (margin + (r + 0.5) * pitch) * scale)
draw_grid_lines(draw, columns, rows, pitch, margin, scale, (90, 90, 90))
save_scaled_down(image, scale, 0.5, f'{out}/{name}.jpg', 60)
with open(f'{out}/{name}.txt', 'w') as f:
    for row in classes:
        f.write(' '.join(map(str, row)) + '\n')

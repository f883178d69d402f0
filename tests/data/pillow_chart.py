# What the chart scripts beside it share: grid lines a pixel wide (a thick one every 10) drawn at `scale`
# times the size, and the scaled-down, blurred JPEG saved from that drawing.
from PIL import Image, ImageFilter


def draw_grid_lines(draw, columns, rows, pitch, margin, scale, colour):
    s = scale
    for c in range(columns + 1):
        x = (margin + c * pitch) * s
        draw.line([(x, margin * s), (x, (margin + rows * pitch) * s)], fill=colour,
                  width=2 * s if c % 10 == 0 else s)
    for r in range(rows + 1):
        y = (margin + r * pitch) * s
        draw.line([(margin * s, y), ((margin + columns * pitch) * s, y)], fill=colour,
                  width=2 * s if r % 10 == 0 else s)


def save_scaled_down(image, scale, blur, path, quality):
    image = image.resize((image.width // scale, image.height // scale), Image.LANCZOS)
    image.filter(ImageFilter.GaussianBlur(blur)).save(path, quality=quality)

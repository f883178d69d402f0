#!/usr/bin/python3
"""Pillow's Lanczos-3 on the frames zoom_bench draws, for comparison with Repaint/Z.

    build/bench/zoom_bench --write_chart=/var/tmp/chart.bgr
    /usr/bin/python3 bench/pillow_frame.py /var/tmp/chart.bgr [REPETITIONS]

The raw BGR chart (8000 x 6000, 24000-byte rows) is read once into a Pillow image; each frame is one
Image.resize((1920, 1080), Image.LANCZOS, box=region) call on one thread, the region being the middle of
the chart that a 1920 x 1080 view shows at the zoom. Then the fit frames of the chart repeated to 4000 x 3000, 8000 x 6000, 11548 x 8661 and 16330 x 12248
(FitFrame/M): the whole image resized to the size that fits 1920 x 1080, with Pillow's reducing_gap=3 (a
box reduction first, as Pillow's own thumbnail does). Prints the median time per frame.
Needs Debian's python3-pil.
"""
import statistics
import sys
import time

from PIL import Image, __version__

WIDTH, HEIGHT, STRIDE = 8000, 6000, 24000
CLIENT = (1920, 1080)


def main():
    path = sys.argv[1]
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    with open(path, "rb") as f:
        raw = f.read()
    image = Image.frombuffer("RGB", (WIDTH, HEIGHT), raw, "raw", "BGR", STRIDE, 1).copy()
    print(f"Pillow {__version__}, one thread, {path}")
    for zoom in (25, 37.5, 50, 250):
        w, h = round(CLIENT[0] * 100 / zoom), round(CLIENT[1] * 100 / zoom)
        x, y = (WIDTH - w) // 2, (HEIGHT - h) // 2
        times = []
        for i in range(repetitions + 1):
            start = time.perf_counter()
            image.resize(CLIENT, Image.LANCZOS, box=(x, y, x + w, y + h))
            if i:  # the first one warms up
                times.append(time.perf_counter() - start)
        print(f"Pillow/{zoom:<5g} region {w}x{h} -> {CLIENT[0]}x{CLIENT[1]}: "
              f"{statistics.median(times) * 1e3:7.1f} ms (median of {repetitions})", flush=True)
    for megapixels, width, height in ((12, 4000, 3000), (48, 8000, 6000), (100, 11548, 8661), (200, 16330, 12248)):
        tiled = Image.new("RGB", (width, height))
        for ty in range(0, height, HEIGHT):
            for tx in range(0, width, WIDTH):
                tiled.paste(image, (tx, ty))
        fit = min(CLIENT[0] / width, CLIENT[1] / height)
        size = (round(width * fit), round(height * fit))
        times = []
        for i in range(min(repetitions, 3) + 1):
            start = time.perf_counter()
            tiled.resize(size, Image.LANCZOS, reducing_gap=3.0)
            if i:
                times.append(time.perf_counter() - start)
        print(f"PillowFit/{megapixels:<3d} {width}x{height} -> {size[0]}x{size[1]}: "
              f"{statistics.median(times) * 1e3:7.1f} ms (median of {len(times)})", flush=True)
        del tiled


if __name__ == "__main__":
    main()

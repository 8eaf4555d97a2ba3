#!/usr/bin/python3
"""Draws the golden picture of an axis-aligned sprite scene with Pillow and compares it with a frame.

  golden_scene.py SCENE.json FRAME.rgba OUT.png

SCENE.json: {"psm": frame PSM (0 or 2), "background": [r, g, b],
             "sprites": [{"rect": [x0, y0, x1, y1], "rgba": [r, g, b, a], "blend": bool}],
             "merge": null or {"alp": ALP, "bg": [r, g, b]}}
Sprites cover columns x0..x1-1 and rows y0..y1-1. A blended sprite is Cd + ((Cs - Cd) * As >> 7),
clamped, per channel (the GS formula with A = Cs, B = Cd, C = As, D = Cd). A PSMCT16 frame keeps the
top five bits of each channel and is shown as c * 8 + c / 4. With "merge", the frame is circuit 1
blended with ALP over the background colour: bg + (c - bg) * ALP / 255, rounded toward zero.
FRAME.rgba: 640 x 512 RGBA pixels at a 2560-byte stride, as the backend presents them; 640 x 448 are
compared. Prints "match" or the first differing pixel, and writes the golden picture to OUT.png.
"""
import json
import sys

from PIL import Image, ImageDraw

W, H = 640, 448


def main(scene_path, frame_path, out_path):
    with open(scene_path) as f:
        scene = json.load(f)
    golden = Image.new("RGB", (W, H), tuple(scene["background"]))
    draw = ImageDraw.Draw(golden)
    for sprite in scene["sprites"]:
        x0, y0, x1, y1 = sprite["rect"]
        r, g, b, a = sprite["rgba"]
        if not sprite["blend"]:
            draw.rectangle([x0, y0, x1 - 1, y1 - 1], fill=(r, g, b))
            continue
        region = golden.crop((x0, y0, x1, y1))
        px = region.load()
        for y in range(y1 - y0):
            for x in range(x1 - x0):
                d = px[x, y]
                px[x, y] = tuple(max(0, min(255, ((s - c) * a >> 7) + c)) for s, c in zip((r, g, b), d))
        golden.paste(region, (x0, y0))
    if scene["psm"] == 2:
        golden = golden.point(lambda v: (v >> 3) * 8 + (v >> 3) // 4)
    if scene.get("merge"):
        alp = scene["merge"]["alp"]
        bg = scene["merge"]["bg"]
        def towards_zero(v, k):
            d = (v - bg[k]) * alp
            return bg[k] + (abs(d) // 255 if d >= 0 else -(abs(d) // 255))
        bands = [band.point(lambda v, k=k: towards_zero(v, k)) for k, band in enumerate(golden.split())]
        golden = Image.merge("RGB", bands)
    golden.save(out_path)
    with open(frame_path, "rb") as f:
        data = f.read()
    rows = b"".join(data[y * 2560:y * 2560 + W * 4] for y in range(H))
    frame = Image.frombytes("RGBA", (W, H), rows).convert("RGB")
    want, got = golden.load(), frame.load()
    for y in range(H):
        for x in range(W):
            if want[x, y] != got[x, y]:
                print("pixel %d,%d: golden %s, frame %s" % (x, y, want[x, y], got[x, y]))
                return 1
    print("match")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))

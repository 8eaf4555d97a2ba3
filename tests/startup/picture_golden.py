#!/usr/bin/python3
"""Draws the sample title's two golden frames with Pillow from the picture part's own data.

  picture_golden.py PICTURE.bin SAMPLE_DATA.bin VU0_XY OUT_DIR

PICTURE.bin: the picture part's data section (guest 0x118000) as the ELF holds it; SAMPLE_DATA.bin: the
sample's .data section (guest 0x101000), which holds the VU0 part's triangle packet; VU0_XY: the six
12.4 screen coordinates that the VU0 part computes at run time ("x0,y0,x1,y1,x2,y2"; the start-up
test checks them against MPFR). Writes OUT_DIR/golden_half0.png and golden_half1.png (the frame each
half of the double buffer shows) and mask_half0.png / mask_half1.png: 0 where the frame must match
exactly, 255 where a pixel is not compared (a band of one pixel around every triangle edge, where the
fill rule decides), and otherwise the largest difference allowed per channel (inside the gouraud
triangle, whose colours are interpolated).

The frame: cleared to black, then the scene's A+D pairs in order (PRIM, RGBAQ, XYZ2, UV, TEX0 and
XYOFFSET are all it uses), the moving sprite's corners as the frame hook sets them for the half, the
VU0 part's flat triangle, and the triangle the VU1 program makes of its matrix and vertices (the
program is an affine transform: x' = m0 x + m4 y + m8 z + m12 w and so on).
"""
import struct
import sys

from PIL import Image, ImageDraw

W, H = 640, 448
DATA = 0x118000
SCENE, SCENE_PAIRS = 0x470, 23
SPRITE_XY0, SPRITE_XY1 = 0x4A0, 0x4B0
TEXELS, PALETTE = 0x800, 0x900
VIF_FRAME_DATA = 0xE20           # the unpacked quadwords, after the DMA tag and the VIF codes
VU0_RGBAQ = 4688 + 32            # in the sample's data: the VU0 triangle packet's RGBAQ
GOURAUD_TOLERANCE = 4


def words(blob, offset, n):
    return struct.unpack_from("<%dI" % n, blob, offset)


def floats(blob, offset, n):
    return struct.unpack_from("<%df" % n, blob, offset)


def edge_band(mask, points):
    """Marks every pixel whose centre lies within one pixel of an edge of the polygon."""
    draw = ImageDraw.Draw(mask)
    for k in range(len(points)):
        a, b = points[k], points[(k + 1) % len(points)]
        draw.line([a, b], fill=255, width=3)
        for p in (a, b):
            draw.ellipse([p[0] - 1.5, p[1] - 1.5, p[0] + 1.5, p[1] + 1.5], fill=255)


def flat_triangle(image, mask, points, rgb):
    ImageDraw.Draw(image).polygon(points, fill=rgb)
    edge_band(mask, points)


def gouraud_triangle(image, mask, points, colours):
    (x0, y0), (x1, y1), (x2, y2) = points
    area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0)
    px, mp = image.load(), mask.load()
    for y in range(int(min(y0, y1, y2)), int(max(y0, y1, y2)) + 1):
        for x in range(int(min(x0, x1, x2)), int(max(x0, x1, x2)) + 1):
            w1 = ((x - x0) * (y2 - y0) - (x2 - x0) * (y - y0)) / area
            w2 = ((x1 - x0) * (y - y0) - (x - x0) * (y1 - y0)) / area
            w0 = 1 - w1 - w2
            if min(w0, w1, w2) < 0 or not (0 <= x < W and 0 <= y < H):
                continue
            px[x, y] = tuple(int(w0 * c0 + w1 * c1 + w2 * c2) for c0, c1, c2 in zip(*colours))
            mp[x, y] = GOURAUD_TOLERANCE
    edge_band(mask, points)


def clut_position(index):
    # An 8-bit palette of 256 colours in CSM1 order: bits 3 and 4 of the index trade places.
    return (index & 0xE7) | ((index & 0x08) << 1) | ((index & 0x10) >> 1)


def draw_half(picture, sample, vu0_xy, half):
    image = Image.new("RGB", (W, H), (0, 0, 0))
    mask = Image.new("L", (W, H), 0)
    scene = bytearray(picture[SCENE:SCENE + 16 * SCENE_PAIRS])
    x0 = 32 + 64 * half
    struct.pack_into("<I", scene, SPRITE_XY0 - SCENE, (x0 * 16) | (32 * 16) << 16)
    struct.pack_into("<I", scene, SPRITE_XY1 - SCENE, ((x0 + 128) * 16) | (160 * 16) << 16)
    prim, rgba, uv, tex0, vertices, offset = 0, (0, 0, 0), (0, 0), 0, [], (0, 0)
    texels = picture[TEXELS:TEXELS + 256]
    palette = words(picture, PALETTE, 256)
    for k in range(SCENE_PAIRS):
        value, reg = struct.unpack_from("<QQ", scene, 16 * k)
        reg &= 0xFF
        if reg == 0x00:
            prim, vertices = value, []
        elif reg == 0x01:
            rgba = (value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF)
        elif reg == 0x03:
            uv = ((value & 0x3FFF) / 16.0, ((value >> 16) & 0x3FFF) / 16.0)
        elif reg == 0x06:
            tex0 = value
        elif reg == 0x18:
            offset = ((value & 0xFFFF) / 16.0, ((value >> 32) & 0xFFFF) / 16.0)
        elif reg == 0x05:
            vertices.append(((value & 0xFFFF) / 16.0 - offset[0], ((value >> 16) & 0xFFFF) / 16.0 - offset[1], uv))
            kind = prim & 7
            if kind == 6 and len(vertices) == 2:
                (ax, ay, auv), (bx, by, buv) = vertices
                if prim & 0x10:
                    assert (tex0 >> 20) & 0x3F == 0x13 and (tex0 >> 35) & 3 == 1, "an 8-bit decal texture"
                    px = image.load()
                    for y in range(int(ay), int(by)):
                        for x in range(int(ax), int(bx)):
                            u = int(auv[0] + (x - ax) * (buv[0] - auv[0]) / (bx - ax))
                            v = int(auv[1] + (y - ay) * (buv[1] - auv[1]) / (by - ay))
                            c = palette[clut_position(texels[16 * v + u])]
                            px[x, y] = (c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF)
                else:
                    ImageDraw.Draw(image).rectangle([ax, ay, bx - 1, by - 1], fill=rgba)
                vertices = []
            elif kind == 4 and len(vertices) >= 3:
                flat_triangle(image, mask, [p[:2] for p in vertices[-3:]], rgba)
            elif kind == 5 and len(vertices) >= 3:
                flat_triangle(image, mask, [vertices[0][:2]] + [p[:2] for p in vertices[-2:]], rgba)
    # The VU0 part's triangle, sent by reference after the scene.
    vu0 = [(vu0_xy[2 * k] / 16.0, vu0_xy[2 * k + 1] / 16.0) for k in range(3)]
    flat_triangle(image, mask, vu0, tuple(words(sample, VU0_RGBAQ, 3)))
    # The VU1 triangle: the program's matrix columns times each vertex, its packet's colours.
    m = [floats(picture, VIF_FRAME_DATA + 16 * k, 4) for k in range(4)]
    points, colours = [], []
    for k in range(3):
        v = floats(picture, VIF_FRAME_DATA + 16 * (4 + k), 4)
        points.append(tuple(sum(m[j][lane] * v[j] for j in range(4)) for lane in range(2)))
        colours.append(words(picture, VIF_FRAME_DATA + 16 * (17 + 2 * k), 3))
    gouraud_triangle(image, mask, points, colours)
    return image, mask


def main(picture_path, sample_path, vu0_text, out_dir):
    picture = open(picture_path, "rb").read()
    sample = open(sample_path, "rb").read()
    vu0_xy = [int(t) for t in vu0_text.split(",")]
    for half in (0, 1):
        image, mask = draw_half(picture, sample, vu0_xy, half)
        image.save("%s/golden_half%d.png" % (out_dir, half))
        mask.convert("RGB").save("%s/mask_half%d.png" % (out_dir, half))
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:5]))

#!/usr/bin/python3
"""Draws the desktop companion's sprite sheets into Resources/Sprites.

The character is a round little plover drawn from vector shapes: per outfit one atlas of 8 x 11 cells
(idle, running right, running left, waving, jumping, failed, waiting, working, review, then the sixteen
look poses), one wave sheet of 8 x 3 cells and one gaze sheet of 8 x 8 head poses. Every cell is
192 x 208 pixels on a transparent background.

The output is byte for byte the same on every run (fixed drawing, fixed zlib level, no time or text
chunks), so the SHA-256 digests the application checks stay valid; the script prints them for
VeskSpriteAtlas.cpp. Needs Debian's python3-pil; no build or test runs it.

  tools/CompanionSprites/generate-companion-sprites.py [output folder]
  tools/CompanionSprites/generate-companion-sprites.py --preview folder
"""

import hashlib
import math
import os
import sys

from PIL import Image, ImageDraw, ImageOps

CELL_W, CELL_H = 192, 208
COLUMNS = 8
SUPERSAMPLE = 4
GROUND = 176.0

OUTFITS = {"original": "PLOVEN", "giftWrap": "PLOVEN-GiftWrap", "tannenbaum": "PLOVEN-Tannenbaum"}

INK = (52, 47, 64, 255)
WHITE = (255, 255, 255, 255)
BEAK = (247, 160, 58, 255)
BEAK_DARK = (196, 108, 30, 255)
CHEEK = (255, 150, 160, 170)
SHADOW = (40, 36, 56, 46)

PALETTES = {
    "original": {"body": (79, 179, 169, 255), "outline": (39, 112, 110, 255), "belly": (255, 243, 220, 255),
                 "wing": (62, 150, 143, 255), "crest": (39, 112, 110, 255)},
    "giftWrap": {"body": (226, 83, 86, 255), "outline": (150, 40, 52, 255), "belly": (236, 112, 112, 255),
                 "wing": (200, 64, 72, 255), "crest": (150, 40, 52, 255), "ribbon": (248, 203, 72, 255),
                 "ribbonDark": (196, 142, 30, 255)},
    "tannenbaum": {"body": (79, 179, 169, 255), "outline": (39, 112, 110, 255), "belly": (255, 243, 220, 255),
                   "wing": (62, 150, 143, 255), "crest": (39, 112, 110, 255), "tree": (58, 150, 82, 255),
                   "treeDark": (31, 98, 58, 255), "trunk": (140, 92, 56, 255), "star": (252, 211, 77, 255),
                   "starDark": (206, 150, 24, 255)},
}
BAUBLES = [(226, 83, 86, 255), (252, 211, 77, 255), (96, 142, 230, 255)]


def pose(**changes):
    """A drawing pose of the character: offsets in cell pixels, angles in degrees."""
    base = dict(ox=0.0, oy=0.0, sx=1.0, sy=1.0, gaze=(0.0, 0.0), head=(0.0, 0.0), facing=0.0,
                eyes="open", mouth="none", wing_l=0.0, wing_r=0.0, feet=((0.0, 0.0), (0.0, 0.0)),
                extras=(), shadow=1.0)
    base.update(changes)
    return base


class Painter:
    """Draws one cell, supersampled, in cell coordinates (y down)."""

    def __init__(self, outfit, p):
        self.outfit = outfit
        self.colors = PALETTES[outfit]
        if outfit == "tannenbaum":
            # The tree stands tall in its cell: it hops, it does not leap, and it barely stretches.
            p = dict(p, oy=p["oy"] * 0.25, sy=min(p["sy"], 1.0) if p["sy"] > 1 else p["sy"])
        self.p = p
        self.image = Image.new("RGBA", (CELL_W * SUPERSAMPLE, CELL_H * SUPERSAMPLE), (0, 0, 0, 0))
        self.draw = ImageDraw.Draw(self.image)

    # Squash and stretch about the feet, then the pose's offset.
    def at(self, x, y):
        p = self.p
        return ((96 + (x - 96) * p["sx"] + p["ox"]) * SUPERSAMPLE,
                (GROUND + (y - GROUND) * p["sy"] + p["oy"]) * SUPERSAMPLE)

    def ellipse_points(self, cx, cy, rx, ry, angle=0.0, steps=72):
        a = math.radians(angle)
        points = []
        for i in range(steps):
            t = 2 * math.pi * i / steps
            x, y = rx * math.cos(t), ry * math.sin(t)
            points.append(self.at(cx + x * math.cos(a) - y * math.sin(a), cy + x * math.sin(a) + y * math.cos(a)))
        return points

    def shape(self, points, fill, outline=None, width=3.0):
        if fill is not None:
            self.draw.polygon(points, fill=fill)
        if outline is not None:
            self.draw.line(points + [points[0]], fill=outline, width=int(width * SUPERSAMPLE), joint="curve")

    def ellipse(self, cx, cy, rx, ry, fill, outline=None, width=3.0, angle=0.0):
        self.shape(self.ellipse_points(cx, cy, rx, ry, angle), fill, outline, width)

    def polyline(self, points, fill, width):
        self.draw.line([self.at(x, y) for x, y in points], fill=fill, width=int(width * SUPERSAMPLE), joint="curve")
        for x, y in (points[0], points[-1]):
            cx, cy = self.at(x, y)
            r = width * SUPERSAMPLE / 2
            self.draw.ellipse((cx - r, cy - r, cx + r, cy + r), fill=fill)

    # ---- the character ----------------------------------------------------------------------------

    def render(self):
        p = self.p
        tree = self.outfit == "tannenbaum"
        shadow_w = 46 * p["shadow"]
        cx = (96 + p["ox"]) * SUPERSAMPLE
        gy = (GROUND + 2) * SUPERSAMPLE
        self.draw.ellipse((cx - shadow_w * SUPERSAMPLE, gy - 6 * SUPERSAMPLE,
                           cx + shadow_w * SUPERSAMPLE, gy + 6 * SUPERSAMPLE), fill=SHADOW)
        self.feet()
        if tree:
            self.tree_body()
            head_center, head_r = (96.0, 54.0), 33.0
        else:
            self.wing(-1, p["wing_l"])
            self.round_body()
            head_center, head_r = (96.0, 104.0), 52.0
        self.face(head_center, head_r)
        if not tree:
            self.wing(1, p["wing_r"], front=True)
        for extra in p["extras"]:
            getattr(self, "extra_" + extra[0])(*extra[1:])
        return self.image.resize((CELL_W, CELL_H), Image.BOX)

    def feet(self):
        p = self.p
        tree = self.outfit == "tannenbaum"
        base_y = GROUND - 2
        for side, (dx, dy) in zip((-1, 1), p["feet"]):
            x = 96 + side * (16 if not tree else 14) + dx
            top = base_y - 16 + dy * 0.3
            self.polyline([(x, top), (x, base_y + dy)], BEAK_DARK, 4)
            self.polyline([(x - 7, base_y + dy), (x + 7, base_y + dy)], BEAK_DARK, 4)

    def round_body(self):
        c = self.colors
        self.ellipse(96, 112, 54, 56, c["body"], c["outline"], 3.5)
        self.ellipse(96, 128, 36, 34, c["belly"])
        if self.outfit == "giftWrap":
            # The wrapping ribbon: a band down the middle and one around the belly, with a bow on top.
            band = [self.at(89, 57), self.at(103, 57), self.at(103, 167), self.at(89, 167)]
            self.shape(band, c["ribbon"], c["ribbonDark"], 1.5)
            band = [self.at(48, 130), self.at(144, 130), self.at(142, 144), self.at(50, 144)]
            self.shape(band, c["ribbon"], c["ribbonDark"], 1.5)
            self.ellipse(96, 112, 54, 56, None, c["outline"], 3.5)
        # The crest: two tufts, or the bow.
        if self.outfit == "giftWrap":
            self.ellipse(80, 52, 15, 9, c["ribbon"], c["ribbonDark"], 2.5, angle=-25)
            self.ellipse(112, 52, 15, 9, c["ribbon"], c["ribbonDark"], 2.5, angle=25)
            self.ellipse(96, 56, 7, 7, c["ribbon"], c["ribbonDark"], 2.5)
        else:
            self.ellipse(90, 56, 5, 12, c["crest"], angle=-20)
            self.ellipse(101, 54, 5, 14, c["crest"], angle=15)

    def tree_body(self):
        c = self.colors
        p = self.p
        # Wings peek out between the tiers, so they go first.
        self.wing(-1, p["wing_l"], center=(62, 104), size=(11, 20))
        self.wing(1, p["wing_r"], center=(130, 104), size=(11, 20), front=False)
        self.shape([self.at(86, 160), self.at(106, 160), self.at(106, 176), self.at(86, 176)], c["trunk"],
                   (96, 60, 36, 255), 2.5)
        tiers = [(156, 150, 48), (128, 124, 38), (100, 98, 28)]
        for base, width, height in tiers:
            points = [self.at(96 - width / 2, base), self.at(96, base - height - 34), self.at(96 + width / 2, base)]
            self.shape(points, c["tree"], c["treeDark"], 3)
        for i, (x, y) in enumerate(((74, 146), (116, 140), (96, 124), (82, 114), (110, 108), (96, 150))):
            self.ellipse(x, y, 5, 5, BAUBLES[i % 3], (60, 50, 60, 255), 1.5)
        # The head rests on the treetop, the star above it.
        self.ellipse(96, 54, 33, 31, c["body"], c["outline"], 3)
        star = []
        for i in range(10):
            r = 11 if i % 2 == 0 else 4.6
            t = -math.pi / 2 + i * math.pi / 5
            star.append(self.at(96 + r * math.cos(t), 14 + r * math.sin(t)))
        self.shape(star, c["star"], c["starDark"], 2)

    def wing(self, side, angle, front=False, center=None, size=(14, 26)):
        c = self.colors
        cx, cy = center if center else (96 + side * 50, 118)
        # The shoulder stays put; the wing swings out and up about it.
        sx, sy = cx - side * 2, cy - size[1] * 0.8
        a = math.radians(side * -angle)
        wx = sx + (cx - sx) * math.cos(a) - (cy - sy) * math.sin(a)
        wy = sy + (cx - sx) * math.sin(a) + (cy - sy) * math.cos(a)
        self.ellipse(wx, wy, size[0], size[1], c["wing"], c["outline"], 3, angle=side * -angle)

    def face(self, center, radius):
        p = self.p
        tree = self.outfit == "tannenbaum"
        k = radius / 52.0
        hx, hy = p["head"]
        fx = center[0] + (p["facing"] * 12 + hx * 7) * k
        fy = center[1] - 4 * k + hy * 5 * k
        spread = 16 * k * (1 - 0.25 * abs(p["facing"]))
        gx, gy = p["gaze"]
        for side in (-1, 1):
            ex = fx + side * spread
            ey = fy - 2 * k
            self.eye(ex, ey, k, gx, gy, side)
        # Cheeks and beak.
        for side in (-1, 1):
            self.ellipse(fx + side * 30 * k, fy + 14 * k, 7 * k, 4.5 * k, CHEEK)
        by = fy + 12 * k
        if p["facing"] > 0.5:
            beak = [self.at(fx + 6 * k, by - 6 * k), self.at(fx + 24 * k, by), self.at(fx + 6 * k, by + 6 * k)]
        else:
            bx = fx + gx * 3 * k
            open_ = 5 * k if p["mouth"] == "open" else 0
            beak = [self.at(bx - 8 * k, by - 3 * k), self.at(bx + 8 * k, by - 3 * k),
                    self.at(bx, by + 8 * k + open_)]
        self.shape(beak, BEAK, BEAK_DARK, 2 if not tree else 1.6)
        if p["mouth"] == "open" and p["facing"] <= 0.5:
            self.ellipse(fx + gx * 3 * k, by + 2 * k, 3 * k, 2 * k, (150, 60, 40, 255))

    def eye(self, ex, ey, k, gx, gy, side):
        kind = self.p["eyes"]
        if kind == "closed":
            self.polyline([(ex - 8 * k, ey + 1 * k), (ex, ey + 4 * k), (ex + 8 * k, ey + 1 * k)], INK, 3.2 * k + 0.6)
        elif kind == "happy":
            self.polyline([(ex - 8 * k, ey + 3 * k), (ex, ey - 5 * k), (ex + 8 * k, ey + 3 * k)], INK, 3.2 * k + 0.6)
        elif kind == "x":
            self.polyline([(ex - 6 * k, ey - 6 * k), (ex + 6 * k, ey + 6 * k)], INK, 3 * k + 0.6)
            self.polyline([(ex - 6 * k, ey + 6 * k), (ex + 6 * k, ey - 6 * k)], INK, 3 * k + 0.6)
        else:
            rx, ry = 10.5 * k, 12.5 * k
            if kind == "wide":
                rx, ry = 12 * k, 14 * k
            self.ellipse(ex, ey, rx, ry, WHITE, INK, 2.2 * k + 0.4)
            r = 6.6 * k
            px, py = ex + gx * 4.2 * k, ey + gy * 5.2 * k
            self.ellipse(px, py, r, r, INK)
            self.ellipse(px - 2.2 * k, py - 2.6 * k, 2.2 * k, 2.2 * k, WHITE)
            if kind == "sad":
                # A drooping lid over the outer half.
                self.shape([self.at(ex - rx - 1, ey - ry - 1), self.at(ex + rx + 1, ey - ry - 1),
                            self.at(ex + side * rx, ey - 2 * k), self.at(ex - side * rx, ey - ry + 2 * k)],
                           self.colors["body"])
                self.polyline([(ex - side * rx, ey - ry + 3 * k), (ex + side * rx, ey - 3 * k)], INK, 2.2 * k + 0.4)

    # ---- props -------------------------------------------------------------------------------------

    def extra_sweat(self, x, y):
        pts = [self.at(x, y - 9), self.at(x + 5, y), self.at(x, y + 5), self.at(x - 5, y)]
        self.shape(pts, (150, 200, 255, 255), (80, 130, 200, 255), 1.5)

    def extra_dots(self, count):
        bx, by = 150, 38
        self.ellipse(bx, by, 30, 17, WHITE, INK, 2.5)
        self.ellipse(128, 58, 5, 5, WHITE, INK, 2)
        for i in range(3):
            fill = INK if i < count else (210, 208, 220, 255)
            self.ellipse(bx - 14 + i * 14, by, 4.2, 4.2, fill)

    def extra_gear(self, angle):
        cx, cy = 158, 40
        points = []
        for i in range(32):
            t = math.radians(angle) + i * math.pi / 16
            r = 17 if (i // 2) % 2 == 0 else 12.5
            points.append(self.at(cx + r * math.cos(t), cy + r * math.sin(t)))
        self.shape(points, (160, 168, 186, 255), (84, 90, 108, 255), 2)
        self.ellipse(cx, cy, 5, 5, WHITE, (84, 90, 108, 255), 2)

    def extra_laptop(self, glow):
        self.shape([self.at(58, 150), self.at(134, 150), self.at(146, 166), self.at(46, 166)],
                   (120, 126, 144, 255), (70, 74, 90, 255), 2.5)
        self.shape([self.at(66, 118), self.at(126, 118), self.at(130, 150), self.at(62, 150)],
                   (92, 98, 118, 255), (70, 74, 90, 255), 2.5)
        self.ellipse(96, 134, 6 + glow, 6 + glow, (140, 220, 255, 255))

    def extra_magnifier(self, x, y):
        self.polyline([(x + 14, y + 14), (x + 30, y + 32)], (120, 80, 50, 255), 7)
        self.ellipse(x, y, 20, 20, (215, 240, 255, 150), (90, 96, 116, 255), 4)
        self.ellipse(x - 7, y - 7, 5, 3, (255, 255, 255, 200), angle=-40)

    def extra_sparkle(self, x, y, size):
        points = []
        for i in range(8):
            r = size if i % 2 == 0 else size * 0.35
            t = i * math.pi / 4
            points.append(self.at(x + r * math.cos(t), y + r * math.sin(t)))
        self.shape(points, (255, 214, 90, 255), (214, 156, 30, 255), 1.2)

    def extra_heart(self, x, y):
        pts = []
        for i in range(40):
            t = 2 * math.pi * i / 40
            hx = 16 * math.sin(t) ** 3
            hy = -(13 * math.cos(t) - 5 * math.cos(2 * t) - 2 * math.cos(3 * t) - math.cos(4 * t))
            pts.append(self.at(x + hx * 0.5, y + hy * 0.5))
        self.shape(pts, (255, 110, 130, 255), (190, 60, 80, 255), 1.5)


# ---- the poses of each animation -----------------------------------------------------------------

def look(direction, count):
    """The head pose facing sector `direction` of `count`, clockwise from straight up."""
    t = 2 * math.pi * direction / count
    sx, sy = math.sin(t), -math.cos(t)
    return pose(gaze=(sx, sy), head=(sx, sy))


IDLE = [pose(), pose(sy=1.015, oy=-1), pose(sy=1.02, oy=-1.5, eyes="closed"), pose(sy=1.015, oy=-1),
        pose(sy=1.005), pose(sx=1.01, sy=0.995)]


def running(i):
    phase = i * math.pi / 4
    bounce = -abs(math.sin(phase)) * 10
    step = math.sin(phase) * 9
    if i == 7:
        return pose(facing=1, gaze=(1, 0), oy=0, sx=1.03, sy=0.97, wing_l=10, wing_r=10)
    return pose(facing=1, gaze=(1, 0), oy=bounce, sx=1 - bounce * 0.002, sy=1 + bounce * -0.003,
                wing_l=20 + 15 * math.sin(phase * 2), wing_r=20 + 15 * math.sin(phase * 2),
                feet=((step, min(0.0, -abs(step))), (-step, min(0.0, -abs(-step)))), shadow=0.9 + bounce * 0.01)


WAVING = [pose(wing_r=120, eyes="happy", mouth="open"), pose(wing_r=150, eyes="happy", mouth="open"),
          pose(wing_r=115, eyes="happy", mouth="open"), pose(wing_r=145, eyes="happy", mouth="open",
                                                             extras=(("sparkle", 160, 52, 8),))]

JUMPING = [pose(sy=0.86, sx=1.08, wing_l=10, wing_r=10),
           pose(oy=-22, sy=1.1, sx=0.94, wing_l=60, wing_r=60, eyes="wide", shadow=0.75),
           pose(oy=-40, eyes="happy", mouth="open", wing_l=110, wing_r=110, shadow=0.6,
                extras=(("sparkle", 40, 50, 9), ("sparkle", 154, 40, 7))),
           pose(oy=-16, sy=1.06, sx=0.96, wing_l=50, wing_r=50, shadow=0.8),
           pose(sy=0.92, sx=1.05, eyes="happy")]

FAILED = [pose(eyes="wide", mouth="open", wing_l=35, wing_r=35),
          pose(eyes="wide", mouth="open", wing_l=45, wing_r=45, oy=-3),
          pose(eyes="sad", sy=0.97, gaze=(0, 0.6), head=(0, 0.5), wing_l=5, wing_r=5),
          pose(eyes="sad", sy=0.95, gaze=(0, 0.8), head=(0, 0.7), wing_l=-5, wing_r=-5,
               extras=(("sweat", 146, 70),)),
          pose(eyes="sad", sy=0.94, gaze=(0, 0.8), head=(0, 0.8), wing_l=-8, wing_r=-8,
               extras=(("sweat", 147, 80),)),
          pose(eyes="closed", sy=0.93, head=(0, 0.8), wing_l=-8, wing_r=-8, extras=(("sweat", 148, 92),)),
          pose(eyes="sad", sy=0.94, gaze=(-0.4, 0.7), head=(-0.2, 0.7), wing_l=-6, wing_r=-6),
          pose(eyes="sad", sy=0.95, gaze=(0, 0.7), head=(0, 0.6), wing_l=-4, wing_r=-4)]

WAITING = [pose(gaze=(-0.8, -0.2), head=(-0.5, 0), extras=(("dots", 1),)),
           pose(gaze=(-0.9, -0.3), head=(-0.6, 0), sy=1.01, extras=(("dots", 1),)),
           pose(gaze=(0, -0.4), extras=(("dots", 2),)),
           pose(gaze=(0.8, -0.2), head=(0.5, 0), extras=(("dots", 2),)),
           pose(gaze=(0.9, -0.3), head=(0.6, 0), sy=1.01, extras=(("dots", 3),)),
           pose(eyes="closed", extras=(("dots", 3),))]

WORKING = [pose(gaze=(0, 0.8), head=(0, 0.3), wing_l=30 + (12 if i % 2 else 0), wing_r=30 + (0 if i % 2 else 12),
                extras=(("laptop", i % 3), ("gear", i * 15))) for i in range(6)]

REVIEW = [pose(gaze=(gx, 0.1), head=(gx * 0.6, 0), wing_r=70,
               extras=(("magnifier", 118 + gx * 22, 96),)) for gx in (-0.9, -0.45, 0, 0.45, 0.9, 0.2)]
REVIEW[-1] = pose(gaze=(0.3, 0), head=(0.2, 0), wing_r=70, eyes="happy", extras=(("magnifier", 130, 96),
                                                                              ("sparkle", 150, 58, 7)))


def wave_sheet():
    """24 frames over one second: the wing rises, waves three times and rests in the idle pose."""
    frames = []
    for i in range(24):
        if i == 23:
            frames.append(IDLE[0])
        elif i < 5:
            frames.append(pose(wing_r=i / 5 * 130, eyes="open" if i < 2 else "happy"))
        elif i < 19:
            angle = 130 + 22 * math.sin((i - 5) / 14 * 3 * 2 * math.pi)
            frames.append(pose(wing_r=angle, eyes="happy", mouth="open",
                               extras=(("sparkle", 162, 50, 6 + 2 * math.sin(i)),) if i % 4 == 0 else ()))
        else:
            frames.append(pose(wing_r=130 * (1 - (i - 18) / 5), eyes="open"))
    return frames


def atlas_rows():
    return [IDLE, [running(i) for i in range(8)], None, WAVING, JUMPING, FAILED, WAITING, WORKING, REVIEW,
            [look(d, 16) for d in range(8)], [look(d, 16) for d in range(8, 16)]]


def render_sheet(outfit, rows):
    sheet = Image.new("RGBA", (CELL_W * COLUMNS, CELL_H * len(rows)), (0, 0, 0, 0))
    for r, row in enumerate(rows):
        for c, p in enumerate(row):
            cell = p if isinstance(p, Image.Image) else Painter(outfit, p).render()
            sheet.paste(cell, (c * CELL_W, r * CELL_H))
    return sheet


def atlas(outfit):
    rows = atlas_rows()
    right = [Painter(outfit, p).render() for p in rows[1]]
    rows[1] = right
    rows[2] = [ImageOps.mirror(cell) for cell in right]
    return render_sheet(outfit, rows)


def gaze(outfit):
    poses = [look(n, 64) for n in range(64)]
    return render_sheet(outfit, [poses[r * 8:(r + 1) * 8] for r in range(8)])


def wave(outfit):
    poses = wave_sheet()
    return render_sheet(outfit, [poses[r * 8:(r + 1) * 8] for r in range(3)])


def clean(image):
    """Fully transparent pixels become (0, 0, 0, 0), which compresses better and hides nothing."""
    pixels = image.getdata()
    image.putdata([(0, 0, 0, 0) if a == 0 else (r, g, b, a) for r, g, b, a in pixels])
    return image


def save(image, path):
    # No ancillary chunks, a fixed level.
    image.save(path, format="PNG", optimize=False, compress_level=9)


def sheets():
    """Each outfit's three sheets in one palette, so that a pose drawn on two sheets has the same pixels."""
    for outfit, name in OUTFITS.items():
        parts = [(name + ".png", atlas(outfit)), (name + "-Wave.png", wave(outfit)), (name + "-Gaze.png", gaze(outfit))]
        stacked = Image.new("RGBA", (CELL_W * COLUMNS, sum(part.height for _, part in parts)), (0, 0, 0, 0))
        y = 0
        for _, part in parts:
            stacked.paste(part, (0, y))
            y += part.height
        # Flat artwork needs few colours: a palette with transparency.
        quantized = clean(stacked).quantize(colors=256, method=Image.Quantize.FASTOCTREE, dither=Image.Dither.NONE)
        y = 0
        for file, part in parts:
            yield file, quantized.crop((0, y, part.width, y + part.height))
            y += part.height


def main(argv):
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    if len(argv) == 2 and argv[0] == "--preview":
        # Each sheet over a light background, for looking at every frame.
        os.makedirs(argv[1], exist_ok=True)
        for name, image in sheets():
            board = Image.new("RGBA", image.size, (225, 228, 236, 255))
            board.alpha_composite(image.convert("RGBA"))
            board.convert("RGB").save(os.path.join(argv[1], name))
        return 0
    folder = argv[0] if argv else os.path.join(root, "Resources", "Sprites")
    os.makedirs(folder, exist_ok=True)
    for name, image in sheets():
        path = os.path.join(folder, name)
        save(image, path)
        with open(path, "rb") as f:
            print('    {"%s", "%s"},' % (name[:-4], hashlib.sha256(f.read()).hexdigest()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

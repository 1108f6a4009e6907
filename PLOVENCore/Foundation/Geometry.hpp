#pragma once

// Plane geometry in 64-bit floating point, for layouts of images and pages. The y axis points up:
// `y` is the bottom edge of a rectangle.

namespace ploven {

struct Size {
    double width = 0;
    double height = 0;

    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    Size size() const { return {width, height}; }

    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace ploven

#pragma once

// The one factor by which the sidebar's brand header scales its artwork, spacing and wordmark together,
// so that the row always fits the sidebar's width.

namespace ploven {

struct WorkspaceSidebarBrandSizing {
    // From 0 up to, not reaching, `maximumScale`; 0 when even the smallest row does not fit.
    double scale = 0;
    // The wordmark's width after its fallback.
    double wordmarkWidth = 0;
    // The width the row may fill.
    double usableWidth = 0;
    double maximumScale = 2;

    // Widths in points. A width below 100 or not finite counts as 300, an unusable wordmark width as 110.
    WorkspaceSidebarBrandSizing(double availableWidth, double wordmarkWidth);

    // The row's parts at `scale`: the square artwork button and the space beside it.
    static double buttonSide(double scale);
    static double spacing(double scale);
};

}  // namespace ploven

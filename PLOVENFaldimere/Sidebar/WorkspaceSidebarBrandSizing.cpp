/*
 * Finds by bisection the largest scale at which wordmark, space, button and slack fit the usable
 * width, with button and space held at a minimum size.
 */
#include "PLOVENFaldimere/Sidebar/WorkspaceSidebarBrandSizing.hpp"

#include <algorithm>
#include <cmath>

namespace ploven {

namespace {

// The header's left and right insets together.
constexpr double horizontalInsets = 24;
constexpr double slack = 2;

}  // namespace

WorkspaceSidebarBrandSizing::WorkspaceSidebarBrandSizing(double availableWidth, double measuredWordmarkWidth) {
    usableWidth = std::isfinite(availableWidth) && availableWidth >= 100 ? availableWidth - horizontalInsets
                                                                         : 300 - horizontalInsets;
    // Not-a-number fails `> 0` and infinity fails `isfinite`, so both end at 110.
    wordmarkWidth = measuredWordmarkWidth > 0 && std::isfinite(measuredWordmarkWidth) ? measuredWordmarkWidth : 110;
    double low = 0;
    double high = maximumScale;
    for (int step = 0; step < 32; ++step) {
        const double mid = (low + high) / 2;
        const double need = wordmarkWidth * mid + spacing(mid) + buttonSide(mid) + slack;
        // `need` never falls as the scale grows, so bisection holds, and `low` is 0 or a scale
        // that fitted. Width 300 and wordmark 110 leave 276 and settle near 1.47, where 186 *
        // scale + 2 = 276.
        if (need <= usableWidth) {
            low = mid;
        } else {
            high = mid;
        }
    }
    scale = low;
}

double WorkspaceSidebarBrandSizing::buttonSide(double scale) { return std::max(64 * scale, 44.0); }

double WorkspaceSidebarBrandSizing::spacing(double scale) { return std::max(12 * scale, 8.0); }

}  // namespace ploven

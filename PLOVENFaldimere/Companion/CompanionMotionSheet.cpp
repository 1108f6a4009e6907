/*
 * Maps sheet cells to rectangles and plans head turns between gaze cells. A turn works out its
 * cells and key times once, on construction; a query then turns a clock time into a share of the
 * duration and takes the last cell whose key time has passed. Retargeting builds a new turn from
 * that cell.
 */
#include "PLOVENFaldimere/Companion/CompanionMotionSheet.hpp"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace ploven {

std::string CompanionMotionSheet::resourceName() const {
    return std::string(resourceBaseName(outfit)) + "-" + std::string(rawValue(kind));
}

SpriteRect CompanionMotionSheet::frame(int index) const {
    Q_ASSERT_X(index >= 0 && index < rows() * columns, "CompanionMotionSheet::frame", "no such cell");
    const double r = rows();
    // Rows count from the top but the origin is at the bottom: gaze cell 9 is column 1, row 1,
    // giving x 0.125 and y 1 - 2/8 = 0.75.
    return {static_cast<double>(index % columns) * 0.125, 1.0 - (static_cast<double>(index / columns) + 1.0) / r,
            0.125, 1.0 / r};
}

CompanionGazeTurn::CompanionGazeTurn(int from, int to, double startedAt, double firstStepProgress) {
    Q_ASSERT_X(from >= 0 && from < 64 && to >= 0 && to < 64, "CompanionGazeTurn", "no such gaze pose");
    // From 60 to 4 the difference -56 wraps to 8 steps forward, passing 63 and 0.
    const int forward = ((to - from) % 64 + 64) % 64;
    const bool goesForward = forward < 33;
    const int steps = goesForward ? forward : 64 - forward;
    for (int i = 0; i <= steps; ++i) indices.push_back(((from + (goesForward ? i : -i)) % 64 + 64) % 64);
    const double movement = static_cast<double>(steps) / 100.0 + 0.045;
    // The added sixtieth of a second holds the target cell after the movement.
    duration = steps == 0 ? 1.0 / 60.0 : movement + 1.0 / 60.0;
    if (steps == 0) {
        keyTimes = {0.0, 1.0};
    } else {
        for (int i = 0; i <= steps; ++i) {
            const double share = static_cast<double>(i) / static_cast<double>(steps);
            // The inverse of a quadratic slowdown: four steps fall at about 0, 0.13, 0.29, 0.5 and
            // 1 of the movement.
            keyTimes.push_back(movement * (1.0 - std::sqrt(1.0 - share)) / duration);
        }
        keyTimes.push_back(1.0);
    }
    // A turn that stays put has no step under way.
    started = steps == 0 ? startedAt : startedAt - firstStepProgress * duration * keyTimes[1];
}

double CompanionGazeTurn::progress(double time) const {
    if (!(duration > 0)) return 1;
    const double share = (time - started) / duration;
    // A time before the start, or no time at all, is the start.
    return std::isnan(share) ? 0.0 : std::clamp(share, 0.0, 1.0);
}

std::size_t CompanionGazeTurn::poseReached(double progress) const {
    std::size_t reached = 0;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (keyTimes[i] <= progress) reached = i;
    }
    return reached;
}

int CompanionGazeTurn::cellAt(double time) const { return indices[poseReached(progress(time))]; }

CompanionGazeTurn CompanionGazeTurn::retarget(int target, double time) const {
    const double p = progress(time);
    const std::size_t reached = poseReached(p);
    // The target reached: the hold before the end is no step under way.
    double stepProgress = 0;
    if (reached + 1 < indices.size()) {
        const double from = keyTimes[reached];
        const double to = keyTimes[reached + 1];
        if (to > from) stepProgress = (p - from) / (to - from);
    }
    return CompanionGazeTurn(indices[reached], target, time, stepProgress);
}

}  // namespace ploven

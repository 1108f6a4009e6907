#pragma once

// The companion's two motion sheets per outfit beside its atlas: a wave of 24 cells (8 x 3) and 64
// head poses (8 x 8), one per look direction clockwise from straight up; cells of the atlas's size.
// And the head turn that walks from one gaze cell to another.

#include "PLOVENFaldimere/Companion/CompanionPreferences.hpp"
#include "PLOVENFaldimere/Companion/VeskSpriteManifest.hpp"

#include <string>
#include <vector>

namespace ploven {

struct CompanionMotionSheet {
    enum class Kind { wave, gaze };

    CompanionCharacter character = CompanionCharacter::ploven;
    CompanionPlovenOutfit outfit = CompanionPlovenOutfit::original;
    Kind kind = Kind::gaze;

    static constexpr int columns = 8;
    static constexpr int waveCellCount = 24;
    static constexpr int gazeCellCount = 64;

    int rows() const { return kind == Kind::wave ? 3 : 8; }
    // 1536 x 624 or 1536 x 1664.
    int pixelWidth() const { return columns * 192; }
    int pixelHeight() const { return rows() * 208; }
    // "Wave" or "Gaze".
    static std::string_view rawValue(Kind kind) { return kind == Kind::wave ? "Wave" : "Gaze"; }
    // The atlas's resource name, "-" and the kind: "PLOVEN-GiftWrap-Gaze".
    std::string resourceName() const;
    // Cell i (row by row from the top left) as a unit rectangle, origin at the bottom left; i lies
    // below the cell count.
    SpriteRect frame(int index) const;

    friend bool operator==(const CompanionMotionSheet&, const CompanionMotionSheet&) = default;
    friend auto operator<=>(const CompanionMotionSheet&, const CompanionMotionSheet&) = default;
};

// One animated head turn across gaze cells: fast at first, slowing towards the target.
struct CompanionGazeTurn {
    std::vector<int> indices;       // from the starting cell to the target, inclusive
    std::vector<double> keyTimes;   // one more than `indices`, 0 ... 1
    double started = 0;             // seconds on the sprite view's clock
    double duration = 0;            // seconds

    // The shorter way round the 64 cells, one cell per step (a half turn goes to higher cells);
    // `firstStepProgress` (0-1) of the first step is taken as already done. Both cells lie in 0-63.
    CompanionGazeTurn(int from, int to, double started, double firstStepProgress);
    // A turn from the pose reached at `time` to `target`, continuing the step under way.
    CompanionGazeTurn retarget(int target, double time) const;
    // The cell shown at `time`: the last whose key time has been reached.
    int cellAt(double time) const;

    friend bool operator==(const CompanionGazeTurn&, const CompanionGazeTurn&) = default;

private:
    // The share of `duration` passed at `time`, 0-1.
    double progress(double time) const;
    // The position in `indices` of the last pose whose key time `progress` has reached.
    std::size_t poseReached(double progress) const;
};

}  // namespace ploven

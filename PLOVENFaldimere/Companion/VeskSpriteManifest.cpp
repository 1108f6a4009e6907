/*
 * Describes the sprite sheet as a grid, checks that a grid is usable, and turns rows and frame
 * durations into rectangles and play times. The frame, key time and duration methods look an
 * animation up in the shared `sequences` map and answer empty or 0 when it has no entry. The look
 * and listening frames come from fixed cells of the grid instead. The methods that compute
 * rectangles do not call validate() themselves, so a manifest filled in by other code should pass
 * it first.
 */
#include "PLOVENFaldimere/Companion/VeskSpriteManifest.hpp"

#include <numeric>

namespace ploven {

std::string_view rawValue(CompanionAnimation animation) {
    switch (animation) {
        case CompanionAnimation::idle: return "idle";
        case CompanionAnimation::runningRight: return "runningRight";
        case CompanionAnimation::runningLeft: return "runningLeft";
        case CompanionAnimation::waving: return "waving";
        case CompanionAnimation::jumping: return "jumping";
        case CompanionAnimation::failed: return "failed";
        case CompanionAnimation::waiting: return "waiting";
        case CompanionAnimation::working: return "working";
        case CompanionAnimation::review: return "review";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "idle";
}

// Compares against rawValue(), so each spelling stands in one place. A new animation must also
// join allCompanionAnimations, or its name is not found here.
std::optional<CompanionAnimation> companionAnimation(std::string_view raw) {
    for (CompanionAnimation animation : allCompanionAnimations) {
        if (rawValue(animation) == raw) return animation;
    }
    return std::nullopt;
}

// The base class is built before `kind_`, so the sentence is taken from the parameter;
// description() is static and needs no finished object.
VeskSpriteError::VeskSpriteError(Kind kind) : std::runtime_error(description(kind)), kind_(kind) {}

const char* VeskSpriteError::description(Kind kind) {
    switch (kind) {
        case Kind::missingResource: return "The Companion's bundled artwork is missing.";
        case Kind::invalidManifest: return "The Companion's animation layout is invalid.";
        case Kind::invalidData: return "The Companion's bundled artwork could not be read safely.";
        case Kind::integrityMismatch: return "The Companion's bundled artwork does not match this application build.";
    }
    return "The Companion's bundled artwork could not be read safely.";
}

const VeskSpriteManifest& VeskSpriteManifest::bundled() {
    // Built once on first use and then shared, so the returned reference stays good for the rest
    // of the program. The numbers depend on each other: 192 * 8 = 1536 and 208 * 11 = 2288. The
    // sequences take rows 0 to 8; rows 9 and 10 are left to lookFrame() and listeningFrame().
    static const VeskSpriteManifest manifest = [] {
        using A = CompanionAnimation;
        VeskSpriteManifest m;
        m.width = 1536;
        m.height = 2288;
        m.columns = 8;
        m.rows = 11;
        m.cellWidth = 192;
        m.cellHeight = 208;
        m.sequences = {
            {A::idle, {0, {280, 110, 110, 140, 140, 320}}},
            {A::runningRight, {1, {120, 120, 120, 120, 120, 120, 120, 220}}},
            {A::runningLeft, {2, {120, 120, 120, 120, 120, 120, 120, 220}}},
            {A::waving, {3, {140, 140, 140, 280}}},
            {A::jumping, {4, {140, 140, 140, 140, 280}}},
            {A::failed, {5, {140, 140, 140, 140, 140, 140, 140, 240}}},
            {A::waiting, {6, {150, 150, 150, 150, 150, 260}}},
            {A::working, {7, {120, 120, 120, 120, 120, 220}}},
            {A::review, {8, {150, 150, 150, 150, 150, 280}}},
        };
        return m;
    }();
    return manifest;
}

void VeskSpriteManifest::validate() const {
    const auto fail = [] { throw VeskSpriteError(VeskSpriteError::Kind::invalidManifest); };
    const auto within = [](std::int64_t value, std::int64_t low, std::int64_t high) {
        return value >= low && value <= high;
    };
    // Each side is at most 4096, so the product cannot overflow.
    if (!within(width, 1, 4096) || !within(height, 1, 4096) || !within(columns, 1, 16) || !within(rows, 1, 16)) fail();
    // The cells must fill the sheet exactly, with no pixels left over. The area limit is stricter
    // than the side limits: 1536 * 2288 = 3,514,368 passes, 4096 * 4096 does not.
    if (cellWidth < 1 || width * height > 4'194'304 || width != cellWidth * columns || cellWidth > 512) fail();
    if (!within(cellHeight, 1, 512) || height != cellHeight * rows) fail();
    // Map keys are unique, so with enumerators as keys an equal count means that no animation
    // lacks a sequence.
    if (sequences.size() != std::size(allCompanionAnimations)) fail();
    for (const auto& [animation, sequence] : sequences) {
        if (sequence.row < 0 || sequence.row >= rows) fail();
        const auto count = static_cast<std::int64_t>(sequence.durationsMilliseconds.size());
        // Frames run along one row, so a sequence longer than `columns` would reach past the right
        // edge of the sheet.
        if (count < 1 || count > columns) fail();
        for (std::int64_t duration : sequence.durationsMilliseconds) {
            if (!within(duration, 50, 1000)) fail();
        }
    }
}

std::vector<SpriteRect> VeskSpriteManifest::frames(CompanionAnimation animation) const {
    const auto found = sequences.find(animation);
    if (found == sequences.end()) return {};
    std::vector<SpriteRect> result;
    const auto r = static_cast<double>(found->second.row);
    for (std::size_t j = 0; j < found->second.durationsMilliseconds.size(); ++j) {
        // Rows count from the top but y from the bottom, hence r + 1: the cell's lower edge is
        // wanted. In the packaged layout, frame 2 of `waving` (row 3) gets x = 2/8 = 0.25 and y =
        // 1 - 4/11 = 7/11.
        result.push_back({static_cast<double>(j) / static_cast<double>(columns),
                          1.0 - (r + 1.0) / static_cast<double>(rows), 1.0 / static_cast<double>(columns),
                          1.0 / static_cast<double>(rows)});
    }
    return result;
}

std::vector<double> VeskSpriteManifest::keyTimes(CompanionAnimation animation) const {
    const auto found = sequences.find(animation);
    if (found == sequences.end()) return {};
    const auto& durations = found->second.durationsMilliseconds;
    const double total = static_cast<double>(std::accumulate(durations.begin(), durations.end(), std::int64_t{0}));
    // The leading 0 makes the result one longer than the frames, so each frame has a start and an
    // end. `waving` with 140, 140, 140, 280 has the total 700 and gives 0, 0.2, 0.4, 0.6, 1.
    std::vector<double> result{0.0};
    std::int64_t running = 0;
    for (std::int64_t duration : durations) {
        running += duration;
        // The sum is kept in integers, so the last entry divides the total by itself and is
        // exactly 1.
        result.push_back(static_cast<double>(running) / total);
    }
    return result;
}

std::optional<SpriteRect> VeskSpriteManifest::lookFrame(std::int64_t direction) const {
    // The sectors need eight cells in each of rows 9 and 10; a grid of another shape has no look
    // frames.
    if (columns != 8 || rows < 11 || direction < 0 || direction > 15) return std::nullopt;
    // k is the row number plus one, as in frames(). Direction 10 gives k = 11, so y = 0 (row 10),
    // and column 10 % 8 = 2, so x = 0.25.
    const double k = direction < 8 ? 10 : 11;
    const double rowHeight = 1.0 / static_cast<double>(rows);
    return SpriteRect{static_cast<double>(direction % 8) * 0.125, 1.0 - k * rowHeight, 0.125, rowHeight};
}

std::optional<SpriteRect> VeskSpriteManifest::listeningFrame() const {
    if (columns == 8 && rows >= 11) {
        const double rowHeight = 1.0 / static_cast<double>(rows);
        // The same rectangle as lookFrame(1).
        return SpriteRect{0.125, 1.0 - 10.0 * rowHeight, 0.125, rowHeight};
    }
    const auto idle = frames(CompanionAnimation::idle);
    if (idle.empty()) return std::nullopt;
    return idle.front();
}

double VeskSpriteManifest::duration(CompanionAnimation animation) const {
    const auto found = sequences.find(animation);
    if (found == sequences.end()) return 0;
    const auto& durations = found->second.durationsMilliseconds;
    // Summed as whole milliseconds and divided once: `idle` adds up to 1100, which gives 1.1.
    return static_cast<double>(std::accumulate(durations.begin(), durations.end(), std::int64_t{0})) / 1000.0;
}

}  // namespace ploven

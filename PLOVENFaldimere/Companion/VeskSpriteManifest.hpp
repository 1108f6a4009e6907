#pragma once

// The companion's sprite sheet: a grid of equally sized cells in which each animation is one row,
// played cell by cell from the left, each cell for its own number of milliseconds. Plain values and
// pure functions, no state.
//
// Rectangles are unit rectangles over the whole sheet: (0, 0) to (1, 1) with y running upward from
// the sheet's bottom edge, so row 0 (the image's top row) lies between y = 1 - 1/rows and y = 1.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace ploven {

enum class CompanionAnimation { idle, runningRight, runningLeft, waving, jumping, failed, waiting, working, review };

inline constexpr CompanionAnimation allCompanionAnimations[] = {
    CompanionAnimation::idle,    CompanionAnimation::runningRight, CompanionAnimation::runningLeft,
    CompanionAnimation::waving,  CompanionAnimation::jumping,      CompanionAnimation::failed,
    CompanionAnimation::waiting, CompanionAnimation::working,      CompanionAnimation::review};

std::string_view rawValue(CompanionAnimation animation);
// Exact, case-sensitive.
std::optional<CompanionAnimation> companionAnimation(std::string_view raw);
// `waiting` and `working` repeat for as long as they are current; the others are stills or one-shots.
constexpr bool loopsWhileActive(CompanionAnimation animation) {
    return animation == CompanionAnimation::waiting || animation == CompanionAnimation::working;
}

// The sprite unit's failures, each with its fixed sentence as what().
class VeskSpriteError : public std::runtime_error {
public:
    enum class Kind { missingResource, invalidManifest, invalidData, integrityMismatch };

    explicit VeskSpriteError(Kind kind);
    Kind kind() const { return kind_; }
    static const char* description(Kind kind);

private:
    Kind kind_;
};

struct SpriteRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const SpriteRect&, const SpriteRect&) = default;
};

struct VeskSpriteManifest {
    struct Sequence {
        std::int64_t row = 0;
        std::vector<std::int64_t> durationsMilliseconds;

        friend bool operator==(const Sequence&, const Sequence&) = default;
    };

    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t columns = 0;
    std::int64_t rows = 0;
    std::int64_t cellWidth = 0;
    std::int64_t cellHeight = 0;
    std::map<CompanionAnimation, Sequence> sequences;

    // 1536 x 2288 in 8 x 11 cells of 192 x 208, the nine sequences of the packaged sheets.
    static const VeskSpriteManifest& bundled();

    // Throws VeskSpriteError(invalidManifest) unless the manifest is usable.
    void validate() const;
    // One rectangle per frame in play order; empty without a sequence.
    std::vector<SpriteRect> frames(CompanionAnimation animation) const;
    // 0, the running sums of the durations over their total, ..., 1; empty without a sequence.
    std::vector<double> keyTimes(CompanionAnimation animation) const;
    // Sectors 0-15 of the packaged layout: row 9 holds 0-7, row 10 holds 8-15.
    std::optional<SpriteRect> lookFrame(std::int64_t direction) const;
    // Row 9, column 1 in the packaged layout; else the first idle frame.
    std::optional<SpriteRect> listeningFrame() const;
    // The sum of the durations in seconds; 0 without a sequence.
    double duration(CompanionAnimation animation) const;

    friend bool operator==(const VeskSpriteManifest&, const VeskSpriteManifest&) = default;
};

}  // namespace ploven

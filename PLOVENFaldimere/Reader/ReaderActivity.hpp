#pragma once

// What the read-aloud service is doing, and how its last reading ended.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ploven {

struct ReaderActivity {
    // A chunk list is being read; `currentChunk` is 1-based. A paused reading keeps this case.
    struct Speaking {
        std::string sourceID;
        int currentChunk = 1;
        int totalChunks = 1;
        bool isPreview = false;
        friend bool operator==(const Speaking&, const Speaking&) = default;
    };
    // A followed reply has been spoken as far as it has arrived.
    struct WaitingForMoreText {
        std::string sourceID;
        friend bool operator==(const WaitingForMoreText&, const WaitingForMoreText&) = default;
    };
    struct Idle {
        friend bool operator==(const Idle&, const Idle&) = default;
    };

    std::variant<Speaking, WaitingForMoreText, Idle> value = Idle{};

    static ReaderActivity speaking(std::string sourceID, int currentChunk, int totalChunks, bool isPreview) {
        return {Speaking{std::move(sourceID), currentChunk, totalChunks, isPreview}};
    }
    static ReaderActivity waitingForMoreText(std::string sourceID) { return {WaitingForMoreText{std::move(sourceID)}}; }
    static ReaderActivity idle() { return {}; }

    bool isIdle() const { return std::holds_alternative<Idle>(value); }
    const Speaking* speakingState() const { return std::get_if<Speaking>(&value); }
    bool isWaitingForMoreText() const { return std::holds_alternative<WaitingForMoreText>(value); }
    // The source being read or waited for; none when idle.
    std::optional<std::string> sourceID() const;
    // Whether a reading of this source is under way (speaking or waiting, paused or not).
    bool isReading(std::string_view source) const;

    friend bool operator==(const ReaderActivity&, const ReaderActivity&) = default;
};

struct ReaderPlaybackCompletion {
    enum class Outcome { finished, interrupted, failed };

    // 1 for the first completion of a service, one more for each later one.
    std::uint64_t revision = 0;
    std::string sourceID;
    Outcome outcome = Outcome::finished;

    friend bool operator==(const ReaderPlaybackCompletion&, const ReaderPlaybackCompletion&) = default;
};

std::string_view toString(ReaderPlaybackCompletion::Outcome outcome);
std::optional<ReaderPlaybackCompletion::Outcome> readerPlaybackOutcomeFromString(std::string_view text);

}  // namespace ploven

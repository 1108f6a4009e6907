#pragma once

// Where the companion's on-device voice input stands: idle, starting the recogniser, listening,
// finishing the transcript, a transcript ready for review, or failed.

#include <array>
#include <string_view>

namespace ploven {

enum class CompanionVoiceInputState { idle, preparing, listening, finalizing, ready, failed };

constexpr std::array<std::string_view, 6> companionVoiceInputStateNames{"idle",      "preparing", "listening",
                                                                        "finalizing", "ready",     "failed"};

}  // namespace ploven

#pragma once

// Diagnostic switches of a decoder layer's blocks: each mode turns one part off (the mixture of
// experts or one of its halves, the gated delta network's recurrence or projections, the sparse
// attention, the hyper-connection mixing, the normalisations). Blocks apply the modes that concern
// them and ignore the others; the service's loads always pass `none`.

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

enum class Qwen4ExpLayerBenchAblation {
    none,
    moe,
    moeRouting,
    moeSwitchMLP,
    moeSharedExpert,
    gdnRecurrence,
    gdnProjections,
    qsaAttn,
    hyper,
    norms,
};

// "none", "moe", "moe-routing", ...
std::string_view qwen4ExpAblationText(Qwen4ExpLayerBenchAblation ablation);
// Exact, case-sensitive.
std::optional<Qwen4ExpLayerBenchAblation> qwen4ExpAblationFromText(std::string_view text);
// Every mode, in declaration order.
const std::array<Qwen4ExpLayerBenchAblation, 10>& qwen4ExpAllAblations();

class Qwen4ExpAblationResolutionError : public std::runtime_error {
public:
    Qwen4ExpAblationResolutionError(std::string value, std::vector<std::string> choices);

    const std::string& value() const { return value_; }
    const std::vector<std::string>& choices() const { return choices_; }

    friend bool operator==(const Qwen4ExpAblationResolutionError& a, const Qwen4ExpAblationResolutionError& b) {
        return a.value_ == b.value_ && a.choices_ == b.choices_;
    }

private:
    std::string value_;
    std::vector<std::string> choices_;
};

// The mode whose text is exactly `rawValue`; Qwen4ExpAblationResolutionError listing every text otherwise.
Qwen4ExpLayerBenchAblation qwen4ExpResolveAblation(std::string_view rawValue);

}  // namespace ploven

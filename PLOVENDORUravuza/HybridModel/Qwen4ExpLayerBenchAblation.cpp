/*
 * Converts ablation modes to their texts and back through one table indexed by the enum's value.
 * Parsing scans the list of modes and compares each text, so both directions rest on that table;
 * the resolving form turns a failed parse into an error that carries the rejected value and the
 * accepted texts.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpLayerBenchAblation.hpp"

namespace ploven {

namespace {

// Must follow the enum's declaration order: moeSwitchMLP has the value 3 and so reads
// "moe-switch-mlp".
constexpr std::array<std::string_view, 10> ablationTexts{
    "none",           "moe",          "moe-routing", "moe-switch-mlp", "moe-shared-expert", "gdn-recurrence",
    "gdn-projections", "qsa-attn",    "hyper",       "norms"};

std::string describe(const std::string& value, const std::vector<std::string>& choices) {
    std::string joined;
    for (const std::string& choice : choices) joined += (joined.empty() ? "" : ", ") + choice;
    return "ablation doit être l'un de : " + joined + " ; reçu \"" + value + "\".";
}

}  // namespace

// The index is not checked, so the argument must be a declared mode.
std::string_view qwen4ExpAblationText(Qwen4ExpLayerBenchAblation ablation) {
    return ablationTexts[static_cast<std::size_t>(ablation)];
}

std::optional<Qwen4ExpLayerBenchAblation> qwen4ExpAblationFromText(std::string_view text) {
    for (const Qwen4ExpLayerBenchAblation ablation : qwen4ExpAllAblations()) {
        if (qwen4ExpAblationText(ablation) == text) return ablation;
    }
    return std::nullopt;
}

// A new mode must be added here as well as to the enum and the texts, or parsing will not find it.
const std::array<Qwen4ExpLayerBenchAblation, 10>& qwen4ExpAllAblations() {
    using A = Qwen4ExpLayerBenchAblation;
    static constexpr std::array<A, 10> all{A::none,          A::moe,           A::moeRouting, A::moeSwitchMLP,
                                           A::moeSharedExpert, A::gdnRecurrence, A::gdnProjections, A::qsaAttn,
                                           A::hyper,         A::norms};
    return all;
}

// The base class is initialised first, so describe reads both arguments before they are moved into
// the members.
Qwen4ExpAblationResolutionError::Qwen4ExpAblationResolutionError(std::string value, std::vector<std::string> choices)
    : std::runtime_error(describe(value, choices)), value_(std::move(value)), choices_(std::move(choices)) {}

Qwen4ExpLayerBenchAblation qwen4ExpResolveAblation(std::string_view rawValue) {
    if (const auto ablation = qwen4ExpAblationFromText(rawValue)) return *ablation;
    std::vector<std::string> choices;
    for (const Qwen4ExpLayerBenchAblation ablation : qwen4ExpAllAblations()) {
        choices.emplace_back(qwen4ExpAblationText(ablation));
    }
    throw Qwen4ExpAblationResolutionError(std::string(rawValue), std::move(choices));
}

}  // namespace ploven

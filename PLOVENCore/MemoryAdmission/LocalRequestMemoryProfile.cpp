/*
 * Derives from a model's JSON configuration how much cache memory a request can need, as bytes per
 * token, bytes per allocation block and an optional fixed part. `derived` parses the text, picks
 * the object that holds the text model's settings and hands it to one of three builders: pinned,
 * Nemotron or standard. The chosen builder's answer is final, so a refusal there never falls
 * through to a more general formula. Sizes are multiplied with overflow checks, and an empty
 * optional means that no bound can be given. The helpers keep no state, so the result depends only
 * on the arguments and the constants.
 */
#include "PLOVENCore/MemoryAdmission/LocalRequestMemoryProfile.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace ploven {

namespace {

constexpr std::int64_t bytesPerElement = 4;
constexpr std::int64_t allocationStep = 256;
// 2^63 is exact as a double, while the largest signed 64-bit integer is not. Comparing with `>=`
// against this value therefore refuses exactly the doubles that no longer fit.
constexpr double twoToThe63 = 9223372036854775808.0;

// A JSON number whose value, fraction dropped, is at least 1. Booleans are not numbers here.
std::optional<std::int64_t> positiveInteger(const Json* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    // Must come before the signed test, because `is_number_integer` is also true for unsigned
    // values. Without this branch a number above the signed maximum would be converted instead of
    // refused.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number < 1 || number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer()) {
        const auto number = value->get<std::int64_t>();
        return number >= 1 ? std::optional(number) : std::nullopt;
    }
    // 1.9 becomes 1 and is accepted; 0.9 becomes 0 and is refused. The negated comparison also
    // refuses NaN, and the upper limit keeps the cast below defined.
    const double truncated = std::trunc(value->get<double>());
    if (!(truncated >= 1) || truncated >= twoToThe63) return std::nullopt;
    return static_cast<std::int64_t>(truncated);
}

// A JSON number that is a whole value from 1 to the largest signed 64-bit integer.
std::optional<std::int64_t> strictPositiveInteger(const Json* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    // Accepts 52.0 but refuses 52.5, which `positiveInteger` alone would cut to 52. Infinity
    // equals its own truncation and passes this test, but then fails the upper limit in
    // `positiveInteger`.
    if (value->is_number_float()) {
        const double number = value->get<double>();
        if (number != std::trunc(number)) return std::nullopt;
    }
    return positiveInteger(value);
}

// Returns null for a missing key, which the helpers above and below accept as "no value", so
// lookups can be nested without a test between them. The pointer refers into `object` and is valid
// only while that object lives unchanged.
const Json* member(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool isString(const Json* value, std::string_view text) {
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

std::string evidence(std::string_view prefix, std::string_view modelID, std::string_view revision) {
    std::string text(prefix);
    text.append(modelID).append(":").append(revision);
    return text;
}

// Stops at the first overflow, so `*product` is always engaged when the next factor is applied. A
// factor of 0 gives 0, not an empty result; callers that need a positive size must check their
// factors first.
std::optional<std::uint64_t> checkedProduct(std::initializer_list<std::uint64_t> factors) {
    std::optional<std::uint64_t> product = 1;
    for (const std::uint64_t factor : factors) {
        product = checkedMultiply(*product, factor);
        if (!product) return std::nullopt;
    }
    return product;
}

std::optional<LocalRequestMemoryProfile> pinnedProfile(std::string_view configuration, std::string_view modelID,
                                                       std::string_view revision) {
    // The digest is taken over the raw configuration text, not the parsed values, so even a change
    // in white space refuses the profile. An empty pinned revision refuses every request for this
    // model.
    if (modelID != PLOVENQwen4Policy::modelID || PLOVENQwen4Policy::revision.empty() ||
        revision != PLOVENQwen4Policy::revision || SHA256::hex(configuration) != PLOVENQwen4Policy::configurationSHA256) {
        return std::nullopt;
    }
    // Per token this gives 10 * 2 * (256 + 256) * 4 = 40960 bytes, plus 5360 additional bytes, so
    // 46320. A block of 256 tokens then takes 11857920 bytes. The fixed bytes are not part of
    // either figure.
    return LocalRequestMemoryProfile{
        .attentionLayerCount = 10,
        .keyValueHeadCount = 2,
        .keyHeadDimension = 256,
        .valueHeadDimension = 256,
        .bytesPerElementUpperBound = bytesPerElement,
        .allocationStepTokens = allocationStep,
        .fixedBytesUpperBound = 66158608,
        .additionalBytesPerTokenUpperBound = 5360,
        .evidenceID = evidence("PLOVEN-QWEN4-CACHE-UPPERBOUND-V1:", modelID, revision),
        .calculationMethod =
            "Pinned Qwen4 35B-A3B, batch one. Ten attention histories include KV and indexer state at FP32 upper "
            "bounds rounded to 256 tokens. Thirty DeltaNet states and convolution histories plus n-gram history are "
            "reserved once. Vision and transient workspace are admitted separately.",
    };
}

std::optional<LocalRequestMemoryProfile> nemotronProfile(const Json& text, std::string_view modelID,
                                                         std::string_view revision) {
    constexpr std::int64_t layers = 52;
    // A missing or invalid count is an empty optional, which compares unequal to 52 and is refused
    // by the same test.
    if (strictPositiveInteger(member(text, "num_hidden_layers")) != layers) return std::nullopt;
    const Json* blockTypes = member(text, "layers_block_type");
    if (blockTypes == nullptr || !blockTypes->is_array() || blockTypes->size() != layers) return std::nullopt;
    int attention = 0, mamba = 0, moe = 0;
    for (const Json& entry : *blockTypes) {
        if (!entry.is_string()) return std::nullopt;
        const auto& kind = entry.get_ref<const std::string&>();
        // An unknown kind raises none of the counters. Since 6 + 23 + 23 is exactly the 52 entries
        // required above, a single unknown entry leaves one counter short and the layout is
        // refused.
        attention += kind == "attention";
        mamba += kind == "mamba";
        moe += kind == "moe";
    }
    if (attention != 6 || mamba != 23 || moe != 23) return std::nullopt;

    const auto heads = strictPositiveInteger(member(text, "num_attention_heads"));
    const auto kv = strictPositiveInteger(member(text, "num_key_value_heads"));
    // `kv` is at least 1 here, so the remainder is defined. The head count serves only this
    // consistency check; the cache size uses `kv` and `head_dim`.
    if (!heads || !kv || *heads < *kv || *heads % *kv != 0) return std::nullopt;
    // Must be present and valid, though its value enters no calculation below.
    if (!strictPositiveInteger(member(text, "hidden_size"))) return std::nullopt;
    const auto headDimension = strictPositiveInteger(member(text, "head_dim"));
    if (!headDimension) return std::nullopt;
    const auto mambaHeads = strictPositiveInteger(member(text, "mamba_num_heads"));
    const auto mambaHeadDimension = strictPositiveInteger(member(text, "mamba_head_dim"));
    const auto stateSize = strictPositiveInteger(member(text, "ssm_state_size"));
    const auto groups = strictPositiveInteger(member(text, "n_groups"));
    if (!mambaHeads || !mambaHeadDimension || !stateSize || !groups || *mambaHeads % *groups != 0) return std::nullopt;
    const auto convolutionKernel = strictPositiveInteger(member(text, "conv_kernel"));
    // The convolution history holds `k - 1` positions, so a kernel of 1 would make that part 0.
    if (!convolutionKernel || *convolutionKernel < 2) return std::nullopt;
    if (!isString(member(text, "mamba_ssm_cache_dtype"), "float32")) return std::nullopt;

    const auto mh = static_cast<std::uint64_t>(*mambaHeads);
    const auto md = static_cast<std::uint64_t>(*mambaHeadDimension);
    const auto s = static_cast<std::uint64_t>(*stateSize);
    const auto g = static_cast<std::uint64_t>(*groups);
    const auto k = static_cast<std::uint64_t>(*convolutionKernel);
    // Element counts stay below 2^62, so multiplying them by four bytes stays below 2^64. After
    // these limits only the final addition of the two byte counts can still overflow.
    constexpr std::uint64_t limit = std::uint64_t{1} << 62;
    // Example: 128 heads of dimension 64, state size 128, 8 groups and kernel 4. The recurrent
    // part has 23 * 128 * 64 * 128 = 24117248 elements. The channels are 128 * 64 + 2 * 8 * 128 =
    // 10240, so the convolution part has 23 * 3 * 10240 = 706560. At four bytes each, the fixed
    // bound is 99295232 bytes.
    const auto recurrent = checkedProduct({23, mh, md, s});
    const auto headChannels = checkedMultiply(mh, md);
    const auto groupChannels = checkedProduct({2, g, s});
    if (!recurrent || *recurrent >= limit || !headChannels || !groupChannels) return std::nullopt;
    const auto channels = checkedAdd(*headChannels, *groupChannels);
    if (!channels) return std::nullopt;
    const auto convolution = checkedProduct({23, k - 1, *channels});
    if (!convolution || *convolution >= limit) return std::nullopt;
    const auto recurrentBytes = checkedMultiply<std::uint64_t>(4, *recurrent);
    const auto convolutionBytes = checkedMultiply<std::uint64_t>(4, *convolution);
    if (!recurrentBytes || !convolutionBytes) return std::nullopt;
    const auto fixed = checkedAdd(*recurrentBytes, *convolutionBytes);
    if (!fixed) return std::nullopt;

    LocalRequestMemoryProfile profile{
        .attentionLayerCount = 6,
        .keyValueHeadCount = *kv,
        .keyHeadDimension = *headDimension,
        .valueHeadDimension = *headDimension,
        .bytesPerElementUpperBound = bytesPerElement,
        .allocationStepTokens = allocationStep,
        .fixedBytesUpperBound = *fixed,
        .additionalBytesPerTokenUpperBound = std::nullopt,
        .evidenceID = evidence("PLOVEN-NEMOTRON-CACHE-UPPERBOUND-V1:", modelID, revision),
        .calculationMethod = "Batch one; six attention KV caches rounded to 256-token blocks at four bytes per "
                             "element; 23 FP32 recurrent states plus convolution history conservatively bounded at "
                             "FP32. No MTP cache.",
    };
    // The dimensions come from the configuration and may be large enough to overflow the block
    // size. Such a profile is refused here, so one returned by this builder has both a token bound
    // and a block bound.
    if (!profile.bytesPerAllocationBlockUpperBound()) return std::nullopt;
    return profile;
}

std::optional<LocalRequestMemoryProfile> standardProfile(const Json& text, std::string_view modelID,
                                                         std::string_view revision) {
    // A configuration that lists its block kinds needs a count per kind, which this formula does
    // not make; it would charge every layer as attention.
    if (text.contains("layers_block_type")) return std::nullopt;
    const auto layers = positiveInteger(member(text, "num_hidden_layers"));
    const auto heads = positiveInteger(member(text, "num_attention_heads"));
    const auto kv = positiveInteger(member(text, "num_key_value_heads"));
    const auto hidden = positiveInteger(member(text, "hidden_size"));
    if (!layers || !heads || !kv || !hidden) return std::nullopt;
    std::int64_t headDimension = 0;
    // An explicit dimension wins over the quotient. Without a valid one, a hidden size of 4096
    // with 32 heads gives 128, while a hidden size that the heads do not divide evenly is refused.
    // An explicit 0 counts as missing.
    if (const auto explicitDimension = positiveInteger(member(text, "head_dim"))) {
        headDimension = *explicitDimension;
    } else {
        if (*hidden % *heads != 0) return std::nullopt;
        headDimension = *hidden / *heads;
    }

    std::string method =
        "Calculated from the immutable model configuration and pinned tensor library cache allocation behavior. "
        "Batch size is one; key/value cache storage is rounded to 256-token blocks and conservatively bounded at "
        "four bytes per element. ";
    // The layer count of 0 and the empty method text are placeholders; both branches below fill
    // them in before the profile is returned. A count left at 0 would leave the profile without a
    // token bound.
    LocalRequestMemoryProfile profile{
        .attentionLayerCount = 0,
        .keyValueHeadCount = *kv,
        .keyHeadDimension = headDimension,
        .valueHeadDimension = headDimension,
        .bytesPerElementUpperBound = bytesPerElement,
        .allocationStepTokens = allocationStep,
        .fixedBytesUpperBound = std::nullopt,
        .additionalBytesPerTokenUpperBound = std::nullopt,
        .evidenceID = evidence("PLOVEN-KVCACHE-UPPERBOUND-V2:", modelID, revision),
        .calculationMethod = {},
    };

    const Json* layerTypes = member(text, "layer_types");
    const auto window = positiveInteger(member(text, "sliding_window"));
    // The array type is tested before the size and the entries are read. If any condition fails,
    // for example no valid window or not one entry per layer, the other branch is taken and the
    // layer types are ignored, so sliding layers are then counted as growing with the tokens.
    const bool slidingLayout = layerTypes != nullptr && layerTypes->is_array() &&
                               layerTypes->size() == static_cast<std::uint64_t>(*layers) &&
                               std::all_of(layerTypes->begin(), layerTypes->end(),
                                           [](const Json& entry) { return entry.is_string(); }) &&
                               std::find(layerTypes->begin(), layerTypes->end(), "sliding_attention") !=
                                   layerTypes->end() &&
                               window.has_value();
    if (slidingLayout) {
        const auto full = std::count(layerTypes->begin(), layerTypes->end(), "full_attention");
        const auto sliding = std::count(layerTypes->begin(), layerTypes->end(), "sliding_attention");
        // The search above has already found a sliding entry, so only `full` can be 0 here. Such a
        // layout has no layer whose cache grows with the tokens, and a layer count of 0 gives no
        // token bound.
        if (full < 1 || sliding < 1) return std::nullopt;
        // Doubled because keys and values are both stored. With 40 sliding layers, 8 key/value
        // heads, dimension 256 and a window of 1024, the fixed bound is 40 * 8 * 512 * 4 * 1024 =
        // 671088640 bytes.
        const auto doubledDimension = checkedMultiply<std::int64_t>(2, headDimension);
        if (!doubledDimension) return std::nullopt;
        profile.attentionLayerCount = full;
        // The global settings apply to the full-attention layers only and fall back to the common
        // ones. The sliding bound below keeps using `kv` and `headDimension`, so these overrides
        // must not be written back into those variables.
        profile.keyValueHeadCount = positiveInteger(member(text, "num_global_key_value_heads")).value_or(*kv);
        const std::int64_t globalDimension = positiveInteger(member(text, "global_head_dim")).value_or(headDimension);
        profile.keyHeadDimension = globalDimension;
        profile.valueHeadDimension = globalDimension;
        // An overflowing window bound leaves the profile without a fixed bound.
        profile.fixedBytesUpperBound =
            checkedProduct({static_cast<std::uint64_t>(sliding), static_cast<std::uint64_t>(*kv),
                            static_cast<std::uint64_t>(*doubledDimension), 4, static_cast<std::uint64_t>(*window)});
        method += "Full-attention KV storage grows with tokens; rotating sliding-attention KV storage is bounded by "
                  "the configured sliding window.";
    } else {
        std::int64_t attentionLayers = *layers;
        // With an interval of 4, 48 layers count as 12 attention layers. Without a valid interval
        // every layer counts. Fewer layers than the interval gives 0, which is refused below.
        if (const auto interval = positiveInteger(member(text, "full_attention_interval"))) {
            attentionLayers = *layers / *interval;
        }
        if (attentionLayers < 1) return std::nullopt;
        profile.attentionLayerCount = attentionLayers;
        method += "Hybrid fixed-state layers remain covered by the measured model-load envelope.";
    }
    profile.calculationMethod = std::move(method);
    return profile;
}

}  // namespace

std::optional<std::uint64_t> LocalRequestMemoryProfile::bytesPerTokenUpperBound() const {
    // A profile can also come from `fromJSON`, without passing through the builders, so the ranges
    // are checked again. A negative count would otherwise turn into a huge unsigned factor in the
    // casts below.
    for (const std::int64_t count : {attentionLayerCount, keyValueHeadCount, keyHeadDimension, valueHeadDimension,
                                     bytesPerElementUpperBound, allocationStepTokens}) {
        if (count < 1) return std::nullopt;
    }
    const auto dimensions = checkedAdd(static_cast<std::uint64_t>(keyHeadDimension),
                                       static_cast<std::uint64_t>(valueHeadDimension));
    if (!dimensions) return std::nullopt;
    // For 32 layers, 8 key/value heads, dimensions 128 and 128 and four bytes per element, this is
    // 32 * 8 * 256 * 4 = 262144 bytes per token.
    const auto keyValueBytes =
        checkedProduct({static_cast<std::uint64_t>(attentionLayerCount), static_cast<std::uint64_t>(keyValueHeadCount),
                        *dimensions, static_cast<std::uint64_t>(bytesPerElementUpperBound)});
    // One return serves two cases: an overflow passes on the empty result, and a profile without
    // additional bytes answers the key/value bytes alone. `fixedBytesUpperBound` is left out,
    // since it does not grow with tokens.
    if (!keyValueBytes || !additionalBytesPerTokenUpperBound) return keyValueBytes;
    return checkedAdd(*keyValueBytes, *additionalBytesPerTokenUpperBound);
}

std::optional<std::uint64_t> LocalRequestMemoryProfile::bytesPerAllocationBlockUpperBound() const {
    const auto perToken = bytesPerTokenUpperBound();
    if (!perToken) return std::nullopt;
    // `bytesPerTokenUpperBound` has already refused a step below 1, so the cast keeps the value.
    // At 262144 bytes per token and a step of 256, a block takes 67108864 bytes.
    return checkedMultiply(*perToken, static_cast<std::uint64_t>(allocationStepTokens));
}

std::optional<LocalRequestMemoryProfile> LocalRequestMemoryProfile::derived(
    std::span<const std::uint8_t> modelConfiguration, std::string_view modelID, std::string_view revision) {
    // Views the same bytes as characters without copying them, so the digest check in
    // `pinnedProfile` sees the configuration exactly as given.
    return derived(std::string_view(reinterpret_cast<const char*>(modelConfiguration.data()), modelConfiguration.size()),
                   modelID, revision);
}

std::optional<LocalRequestMemoryProfile> LocalRequestMemoryProfile::derived(std::string_view modelConfiguration,
                                                                            std::string_view modelID,
                                                                            std::string_view revision) {
    Json top;
    // Malformed text is answered like an unsupported model, with an empty result instead of an
    // exception.
    try {
        top = parseJSON(modelConfiguration);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!top.is_object()) return std::nullopt;
    // Settings of the text model may sit in a nested object. If `text_config` is missing or not an
    // object, the top level is used. Both references point into `top`, which must outlive them.
    const Json* nested = member(top, "text_config");
    const Json& text = nested != nullptr && nested->is_object() ? *nested : top;

    // Any one of the three signs is enough to demand the pinned configuration. A model with the
    // pinned identifier but another configuration therefore gets no profile, rather than an
    // estimate from the standard formula. The raw text is passed on because its digest is checked.
    if (isString(member(top, "model_type"), "qwen4_moe") || isString(member(text, "model_type"), "qwen4_moe_text") ||
        modelID == PLOVENQwen4Policy::modelID) {
        return pinnedProfile(modelConfiguration, modelID, revision);
    }
    const Json* architectures = member(top, "architectures");
    // The list counts only if all its entries are strings; one entry of another type makes this
    // test false. The model type alone can still select the Nemotron builder.
    const bool nemotronArchitecture =
        architectures != nullptr && architectures->is_array() &&
        std::all_of(architectures->begin(), architectures->end(), [](const Json& entry) { return entry.is_string(); }) &&
        std::find(architectures->begin(), architectures->end(), "NemotronHForCausalLM") != architectures->end();
    if (isString(member(text, "model_type"), "nemotron_h") || isString(member(top, "model_type"), "nemotron_h") ||
        nemotronArchitecture) {
        return nemotronProfile(text, modelID, revision);
    }
    return standardProfile(text, modelID, revision);
}

// One table drives encoding, decoding and hashing, so the three cannot drift apart. A new member
// must be added here to take part in any of them, and changing a quoted name changes the stored
// JSON key.
constexpr auto localRequestMemoryProfileFields = jsonFields(
    jsonField("attentionLayerCount", &LocalRequestMemoryProfile::attentionLayerCount),
    jsonField("keyValueHeadCount", &LocalRequestMemoryProfile::keyValueHeadCount),
    jsonField("keyHeadDimension", &LocalRequestMemoryProfile::keyHeadDimension),
    jsonField("valueHeadDimension", &LocalRequestMemoryProfile::valueHeadDimension),
    jsonField("bytesPerElementUpperBound", &LocalRequestMemoryProfile::bytesPerElementUpperBound),
    jsonField("allocationStepTokens", &LocalRequestMemoryProfile::allocationStepTokens),
    jsonField("fixedBytesUpperBound", &LocalRequestMemoryProfile::fixedBytesUpperBound),
    jsonField("additionalBytesPerTokenUpperBound", &LocalRequestMemoryProfile::additionalBytesPerTokenUpperBound),
    jsonField("evidenceID", &LocalRequestMemoryProfile::evidenceID),
    jsonField("calculationMethod", &LocalRequestMemoryProfile::calculationMethod));

Json LocalRequestMemoryProfile::toJSON(JSONForm form) const {
    return localRequestMemoryProfileFields.encode(*this, form);
}

LocalRequestMemoryProfile LocalRequestMemoryProfile::fromJSON(const Json& json, const JSONDecodingContext& context) {
    // Nothing here applies the model checks of `derived`, so a decoded profile may hold values
    // that no builder would produce; the two bound functions answer with an empty result for
    // counts below 1.
    return localRequestMemoryProfileFields.decode(json, context);
}

void LocalRequestMemoryProfile::hash(Hasher& hasher) const { localRequestMemoryProfileFields.hash(*this, hasher); }

}  // namespace ploven

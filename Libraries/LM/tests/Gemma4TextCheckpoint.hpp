/*
 * Turns one configuration JSON into three things that must agree: a set of random tensors, the
 * folder stored from them and the logits expected of them. Gemma4Shape reads the JSON once and
 * answers the per-layer questions (head width, key-value heads, feed-forward width, whose keys a
 * layer reads), so the tensor generator and the reference pass share one set of sizes. The tensors
 * travel in a HostTensors map under "model." names; writing a 4-bit folder overwrites the packed
 * entries with their rounded values. Gemma4Reference reads that same map, so the folder has to be
 * written before logits are computed. A feature is switched off by a zero size or count, which
 * leaves out its tensors and its steps alike.
 */
#pragma once

// Tiny random-weight Gemma 4 language models written as a model folder (config.json with its "text_config",
// model.safetensors), in float32 or with every matrix whose rows fit groups of 64 packed at 4 bits, and a forward
// pass of one sequence written out with plain loops from the values the model computes with.

#include "Libraries/LM/tests/TinyCheckpoint.hpp"

#include <algorithm>
#include <cmath>

namespace lm::testing {

// Dense: six layers (sliding, sliding, full, sliding, sliding, full) of which the last two share the keys and
// values of layers 3 and 2, per-layer inputs, double-wide shared feed-forwards, full-attention values equal to
// their keys and a proportional rotation of a quarter of the 32-wide full heads; a window of 3 tokens.
inline nlohmann::json tinyGemma4Dense() {
    // With hidden size 64, matrices that read the hidden state have rows of exactly one group of
    // 64 and can be packed. The per-layer table has rows of 6 · 16 = 96 values and so stays float
    // even in a 4-bit folder.
    return {{"hidden_size", 64},
            {"intermediate_size", 64},
            {"num_hidden_layers", 6},
            {"num_attention_heads", 4},
            {"num_key_value_heads", 2},
            {"num_global_key_value_heads", 1},
            {"head_dim", 16},
            {"global_head_dim", 32},
            {"vocab_size", 96},
            {"rms_norm_eps", 1e-6},
            {"layer_types",
             {"sliding_attention", "sliding_attention", "full_attention", "sliding_attention", "sliding_attention",
              "full_attention"}},
            {"sliding_window", 3},
            {"rope_parameters",
             {{"sliding_attention", {{"rope_type", "default"}, {"rope_theta", 10000.0}}},
              {"full_attention", {{"rope_type", "proportional"}, {"partial_rotary_factor", 0.25}, {"rope_theta", 1e6}}}}},
            {"final_logit_softcapping", 30.0},
            {"hidden_activation", "gelu_pytorch_tanh"},
            {"tie_word_embeddings", true},
            {"attention_k_eq_v", true},
            {"hidden_size_per_layer_input", 16},
            {"vocab_size_per_layer_input", 90},
            {"num_kv_shared_layers", 2},
            {"use_double_wide_mlp", true},
            {"enable_moe_block", false}};
}

// Experts: three layers (sliding, full, sliding), each with the dense feed-forward beside 2 of 4 experts.
inline nlohmann::json tinyGemma4Experts() {
    nlohmann::json c = tinyGemma4Dense();
    c["num_hidden_layers"] = 3;
    // Needs one entry per layer, because Gemma4Shape indexes the kinds by layer number.
    c["layer_types"] = {"sliding_attention", "full_attention", "sliding_attention"};
    // The full layer now draws a v_proj of its own, so both ways of forming values are covered
    // between the two configurations.
    c["attention_k_eq_v"] = false;
    c["hidden_size_per_layer_input"] = 0;
    c["num_kv_shared_layers"] = 0;
    c["use_double_wide_mlp"] = false;
    c["enable_moe_block"] = true;
    c["num_experts"] = 4;
    c["top_k_experts"] = 2;
    // The experts' down_proj has rows of this width, so 64 lets it be packed along with gate_proj
    // and up_proj.
    c["moe_intermediate_size"] = 64;
    return c;
}

// Members are initialized in the order declared here, whatever the order of the initializer list:
// fullRotated is computed from globalHeadDim and must stay declared after it.
struct Gemma4Shape {
    int hidden, layers, heads, vocabulary, window, pleWidth, pleVocabulary, shared, experts, topK, expertWidth;
    std::vector<bool> full;
    int headDim, globalHeadDim, kvHeads, globalKvHeads, width;
    bool doubleWide, kEqualsV;
    double slidingTheta, fullTheta, fullRotated, eps, cap;

    // The keys read with [] must be present, since [] on a const json does not add a missing key.
    // The three expert keys go through value() because the dense configuration has none of them;
    // their 0 then means no experts. fullRotated counts channels, not pairs: 0.25 · 32 = 8.
    explicit Gemma4Shape(const nlohmann::json& c)
        : hidden(c["hidden_size"]), layers(c["num_hidden_layers"]), heads(c["num_attention_heads"]),
          vocabulary(c["vocab_size"]), window(c["sliding_window"]), pleWidth(c["hidden_size_per_layer_input"]),
          pleVocabulary(c["vocab_size_per_layer_input"]), shared(c["num_kv_shared_layers"]),
          experts(c.value("num_experts", 0)), topK(c.value("top_k_experts", 0)),
          expertWidth(c.value("moe_intermediate_size", 0)), headDim(c["head_dim"]), globalHeadDim(c["global_head_dim"]),
          kvHeads(c["num_key_value_heads"]), globalKvHeads(c["num_global_key_value_heads"]),
          width(c["intermediate_size"]), doubleWide(c["use_double_wide_mlp"]), kEqualsV(c["attention_k_eq_v"]),
          slidingTheta(c["rope_parameters"]["sliding_attention"]["rope_theta"]),
          fullTheta(c["rope_parameters"]["full_attention"]["rope_theta"]),
          fullRotated(double(c["rope_parameters"]["full_attention"]["partial_rotary_factor"]) * globalHeadDim),
          eps(c["rms_norm_eps"]), cap(c["final_logit_softcapping"]) {
        for (const auto& kind : c["layer_types"]) {
            full.push_back(kind == "full_attention");
        }
    }
    // Layers from this index on have no keys or values of their own: 6 − 2 = 4 in the dense model,
    // and the layer count itself when nothing is shared.
    int firstShared() const { return layers - shared; }
    // The layer whose keys and values `layer` attends to: itself, or the last unshared layer of
    // the same kind. In the dense model layer 4 (sliding) stops at once at 3, while layer 5 (full)
    // steps from 3 to 2. The walk has no lower bound, so an unshared layer of each shared kind
    // must exist.
    int source(int layer) const {
        if (layer < firstShared()) {
            return layer;
        }
        int s = firstShared() - 1;
        while (full[std::size_t(s)] != full[std::size_t(layer)]) {
            --s;
        }
        return s;
    }
    // Sliding and full layers differ in head width and in key-value heads: in the dense model
    // queries are 4 · 16 = 64 or 4 · 32 = 128 wide, while keys come to 32 both ways (2 · 16 and 1
    // · 32).
    int dimOf(int layer) const { return full[std::size_t(layer)] ? globalHeadDim : headDim; }
    int kvOf(int layer) const { return full[std::size_t(layer)] ? globalKvHeads : kvHeads; }
    // Only sharing layers are doubled: 64 for layers 0 to 3 of the dense model, 128 for layers 4
    // and 5.
    int widthOf(int layer) const { return doubleWide && layer >= firstShared() ? 2 * width : width; }
};

// Tensors under the model's own names ("model.…"), drawn from `seed`.
inline HostTensors randomGemma4Tensors(const Gemma4Shape& s, std::uint32_t seed) {
    RandomTensors r(seed);
    r.add("model.embed_tokens.weight", {s.vocabulary, s.hidden}, 0.0f, 0.3f);
    r.norm("model.norm", s.hidden);
    if (s.pleWidth > 0) {
        // One row holds a token's parts for all layers side by side, layer l starting at l ·
        // pleWidth. The table has fewer rows than the vocabulary (90 against 96), so the highest
        // ids have none.
        r.add("model.embed_tokens_per_layer.weight", {s.pleVocabulary, s.layers * s.pleWidth}, 0.0f, 0.5f);
        r.linear("model.per_layer_model_projection", s.layers * s.pleWidth, s.hidden);
        r.norm("model.per_layer_projection_norm", s.pleWidth);
    }
    for (int i = 0; i < s.layers; ++i) {
        const std::string p = "model.layers." + std::to_string(i) + ".";
        const int d = s.dimOf(i), kv = s.kvOf(i);
        for (const char* n : {"input_layernorm", "post_attention_layernorm", "pre_feedforward_layernorm",
                              "post_feedforward_layernorm"}) {
            r.norm(p + n, s.hidden);
        }
        // A single factor that multiplies the whole hidden state at the end of the layer, what
        // came in from below included.
        r.add(p + "layer_scalar", {1}, 0.8f, 0.1f);
        r.linear(p + "self_attn.q_proj", s.heads * d, s.hidden);
        r.linear(p + "self_attn.o_proj", s.hidden, s.heads * d);
        // As wide as one head: the same weights serve every head of the layer.
        r.norm(p + "self_attn.q_norm", d);
        // This must match the condition under which the reference computes keys, source(i) == i. A
        // sharing layer has queries and an output projection only.
        if (i < s.firstShared()) {
            r.linear(p + "self_attn.k_proj", kv * d, s.hidden);
            r.norm(p + "self_attn.k_norm", d);
            // Full layers with kEqualsV take the raw key projection as values, so a v_proj would
            // have no reader.
            if (!(s.full[std::size_t(i)] && s.kEqualsV)) {
                r.linear(p + "self_attn.v_proj", kv * d, s.hidden);
            }
        }
        r.linear(p + "mlp.gate_proj", s.widthOf(i), s.hidden);
        r.linear(p + "mlp.up_proj", s.widthOf(i), s.hidden);
        r.linear(p + "mlp.down_proj", s.hidden, s.widthOf(i));
        if (s.experts > 0) {
            r.linear(p + "router.proj", s.experts, s.hidden);
            r.add(p + "router.scale", {s.hidden}, 1.0f, 0.2f);
            r.add(p + "router.per_expert_scale", {s.experts}, 1.0f, 0.2f);
            // The spread follows the input width of each matrix: gate_proj and up_proj read
            // `hidden` channels, down_proj reads `expertWidth`. Both are 64 here, giving 1/8.
            const float in = 1.0f / std::sqrt(float(s.hidden)), back = 1.0f / std::sqrt(float(s.expertWidth));
            r.add(p + "experts.gate_proj.weight", {s.experts, s.expertWidth, s.hidden}, 0.0f, in);
            r.add(p + "experts.up_proj.weight", {s.experts, s.expertWidth, s.hidden}, 0.0f, in);
            r.add(p + "experts.down_proj.weight", {s.experts, s.hidden, s.expertWidth}, 0.0f, back);
            // Besides the four norms of every layer, the dense output, the experts' input and the
            // experts' output each get one of their own.
            for (const char* n : {"post_feedforward_layernorm_1", "pre_feedforward_layernorm_2",
                                  "post_feedforward_layernorm_2"}) {
                r.norm(p + n, s.hidden);
            }
        }
        if (s.pleWidth > 0) {
            r.linear(p + "per_layer_input_gate", s.pleWidth, s.hidden);
            r.linear(p + "per_layer_projection", s.hidden, s.pleWidth);
            r.norm(p + "post_per_layer_input_norm", s.hidden);
        }
    }
    // A member of a local object is not moved implicitly on return; without std::move the whole
    // map would be copied.
    return std::move(r.tensors);
}

// Writes the folder with the tensors renamed as a checkpoint stores them: under `prefix` instead of "model.",
// float experts fused as "experts.gate_up_proj" [E, 2·I, H] and "experts.down_proj", packed experts under
// "experts.switch_glu.". With `fourBit`, matrices whose rows fill groups of 64 are packed and `tensors` gets the
// values the model computes with. `extra` joins the stored tensors as they are.
inline void writeGemma4Checkpoint(const std::filesystem::path& directory, const nlohmann::json& textConfiguration,
                                  HostTensors& tensors, bool fourBit, const std::string& prefix,
                                  const std::map<std::string, tensor::Array>& extra = {}) {
    std::map<std::string, tensor::Array> stored = extra;
    // Cuts the first six characters unchecked, so each name in `tensors` has to begin with
    // "model.".
    const auto storedName = [&](const std::string& name) { return prefix + name.substr(std::string("model.").size()); };
    for (auto& [name, t] : tensors) {
        // The row length decides, not the role: one-dimensional norms and scales stay float, and
        // so does the 16-wide per_layer_projection.
        const bool isMatrix = t.shape.size() >= 2 && t.shape.back() % 64 == 0 && name.ends_with(".weight");
        const bool expert = name.find(".experts.") != std::string::npos;
        if (fourBit && isMatrix) {
            const tensor::QuantizedArrays packed = tensor::quantize(tensor::Array(t.values, t.shape), 64, 4);
            std::string base = storedName(name.substr(0, name.size() - std::string(".weight").size()));
            // Packed experts keep gate_proj and up_proj apart under the longer path; only the
            // float branch below fuses them.
            if (expert) {
                base.replace(base.find(".experts.") , std::string(".experts.").size(), ".experts.switch_glu.");
            }
            stored[base + ".weight"] = packed.weight;
            stored[base + ".scales"] = packed.scales;
            stored[base + ".biases"] = *packed.biases;
            // Puts the rounded weights back into the caller's map, so the reference is not charged
            // with the packing error. The row count covers all leading dimensions: an expert
            // tensor [4, 64, 64] has 16384 / 64 = 256 rows. Only values change, never keys, so the
            // loop over the map stays valid.
            t.values = unpackFourBit(packed, t.values.size() / std::size_t(t.shape.back()), t.shape.back());
        } else if (expert && name.ends_with("gate_proj.weight")) {
            // The 16 characters cut off are "gate_proj.weight"; what remains is the path shared
            // with the matching up_proj.
            const HostTensor& up = tensors.at(name.substr(0, name.size() - 16) + "up_proj.weight");
            const std::int64_t e = t.shape[0], rows = t.shape[1], columns = t.shape[2];
            std::vector<float> fused;
            for (std::int64_t x = 0; x < e; ++x) {
                // Gate rows come before up rows within each expert, not all gates first: with 64
                // rows each, expert 1 has its gate at rows 128 to 191 and its up part at 192 to
                // 255. The cast gives both list elements one pointer type, which the braced list
                // needs.
                for (const HostTensor* part : {static_cast<const HostTensor*>(&t), &up}) {
                    const auto from = part->values.begin() + x * rows * columns;
                    fused.insert(fused.end(), from, from + rows * columns);
                }
            }
            stored[storedName(name.substr(0, name.size() - 16)) + "gate_up_proj"] =
                tensor::Array(fused, {e, 2 * rows, columns});
        } else if (expert && name.ends_with("down_proj.weight")) {
            // The float expert names carry no ".weight", so its 7 characters are dropped.
            stored[storedName(name.substr(0, name.size() - 7))] = tensor::Array(t.values, t.shape);
        } else if (!(expert && name.ends_with("up_proj.weight"))) {
            // An expert's up_proj is passed over by the condition above, since it is already
            // inside gate_up_proj.
            stored[storedName(name)] = tensor::Array(t.values, t.shape);
        }
    }
    nlohmann::json configuration = {{"model_type", "gemma4"}, {"text_config", textConfiguration}, {"eos_token_id", 95}};
    if (fourBit) {
        // Has to state the same group size and bits as the quantize call above.
        configuration["quantization"] = {{"group_size", 64}, {"bits", 4}};
    }
    writeJSON(directory / "config.json", configuration);
    tensor::saveSafetensors(directory / "model.safetensors", stored);
    writeTinyTokenizer(directory);
}

// The forward pass of one sequence with plain loops; every position attends to the whole sequence before it, and to
// the whole of its block where `blocks` gives it one (a positive number shared with its neighbours).
class Gemma4Reference {
public:
    using Vector = std::vector<double>;

    // Copies the sizes but keeps only a reference to the tensors: the map must outlive this
    // object, and later changes to its values show in the next pass.
    Gemma4Reference(const nlohmann::json& textConfiguration, const HostTensors& tensors)
        : s_(textConfiguration), w_(tensors) {}

    // Logits [position][vocabulary]; `embeddings`, one per token, take the place of the token lookup.
    std::vector<Vector> logits(const std::vector<int>& tokens, const std::vector<Vector>& embeddings = {},
                               const std::vector<int>& blocks = {}) const {
        const std::size_t n = tokens.size();
        std::vector<Vector> h(n), ple(n);
        for (std::size_t t = 0; t < n; ++t) {
            // Looked-up rows are multiplied by √hidden (8 for 64 channels); embeddings handed in
            // are taken as they are and must already carry that factor.
            h[t] = embeddings.empty() ? scaled(row("model.embed_tokens.weight", tokens[t]), std::sqrt(double(s_.hidden)))
                                      : embeddings[t];
            if (s_.pleWidth > 0) {
                // Computed before the layers run, because it needs the embedding and h[t] is
                // overwritten from the first layer on. The token id still counts when embeddings
                // are given, as it selects the table row.
                ple[t] = perLayerInputs(h[t], tokens[t]);
            }
        }
        // Keys and values [layer][position] of the layers that have their own.
        std::vector<std::vector<Vector>> keys(std::size_t(s_.layers)), values(std::size_t(s_.layers));
        for (int l = 0; l < s_.layers; ++l) {
            const std::string p = "model.layers." + std::to_string(l) + ".";
            const int d = s_.dimOf(l), kvHeads = s_.kvOf(l);
            std::vector<Vector> queries(n);
            // All positions get their queries, keys and values before any attends. With one merged
            // loop, a position in a block would find the keys of later positions missing.
            for (std::size_t t = 0; t < n; ++t) {
                const Vector x = rmsNorm(h[t], p + "input_layernorm.weight");
                // Normalized per head first and rotated after, so the norm's channel weights act
                // on unrotated channels. The keys follow the same order.
                queries[t] = rotated(headNormed(linear(x, p + "self_attn.q_proj"), d, p + "self_attn.q_norm.weight"), l, t);
                if (s_.source(l) == l) {
                    const Vector k = linear(x, p + "self_attn.k_proj");
                    keys[std::size_t(l)].push_back(rotated(headNormed(k, d, p + "self_attn.k_norm.weight"), l, t));
                    const bool kv = s_.full[std::size_t(l)] && s_.kEqualsV;
                    // Values are never rotated. With kEqualsV they start from k as projected,
                    // before the key norm and the rotation.
                    values[std::size_t(l)].push_back(headNormed(kv ? k : linear(x, p + "self_attn.v_proj"), d, ""));
                }
            }
            // The source comes earlier in the loop, so its lists are complete. It is of the same
            // kind, so head width, key-value heads and rotation fit this layer's queries.
            const auto& k = keys[std::size_t(s_.source(l))];
            const auto& v = values[std::size_t(s_.source(l))];
            for (std::size_t t = 0; t < n; ++t) {
                Vector attended(std::size_t(s_.heads * d), 0.0);
                for (int head = 0; head < s_.heads; ++head) {
                    // Neighbouring query heads share a key-value head: with 4 heads and 2
                    // key-value heads, heads 0 and 1 use 0, heads 2 and 3 use 1; with a single one
                    // all use 0. The head count must be a multiple of the key-value heads.
                    const int kvHead = head / (s_.heads / kvHeads);
                    std::vector<std::size_t> seen;
                    for (std::size_t u = 0; u < n; ++u) {
                        const bool inBlock = !blocks.empty() && blocks[t] > 0 && blocks[u] == blocks[t];
                        // Taken as larger minus smaller because the indices are unsigned and would
                        // wrap.
                        const std::size_t distance = u <= t ? t - u : u - t;
                        // In sliding layers the window also bounds a block, in both directions:
                        // with a window of 3, position 5 sees 3, 4 and 5, and 6 and 7 too if they
                        // are in its block. A position always sees itself, so `seen` is not empty
                        // and the maximum below exists.
                        if ((u <= t || inBlock) && (s_.full[std::size_t(l)] || distance < std::size_t(s_.window))) {
                            seen.push_back(u);
                        }
                    }
                    Vector scores;
                    for (std::size_t u : seen) {
                        // The bare dot product is the score; there is no division by √d.
                        double dot = 0;
                        for (int i = 0; i < d; ++i) {
                            dot += queries[t][std::size_t(head * d + i)] * k[u][std::size_t(kvHead * d + i)];
                        }
                        scores.push_back(dot);
                    }
                    const double top = *std::max_element(scores.begin(), scores.end());
                    double total = 0;
                    for (double& score : scores) {
                        // Subtracting the largest score keeps each exponential at 1 or below and
                        // the total at 1 or above, so nothing overflows and the division is
                        // defined.
                        total += score = std::exp(score - top);
                    }
                    for (std::size_t j = 0; j < seen.size(); ++j) {
                        for (int i = 0; i < d; ++i) {
                            attended[std::size_t(head * d + i)] +=
                                scores[j] / total * v[seen[j]][std::size_t(kvHead * d + i)];
                        }
                    }
                }
                plainAdd(h[t],
                         rmsNorm(linear(attended, p + "self_attn.o_proj"), p + "post_attention_layernorm.weight"));
                // Reads the hidden state with attention already added; the two steps are not
                // parallel branches.
                plainAdd(h[t], feedForward(h[t], p));
                if (s_.pleWidth > 0) {
                    Vector gate = linear(h[t], p + "per_layer_input_gate");
                    for (std::size_t i = 0; i < gate.size(); ++i) {
                        // Takes this layer's slice of the per-layer inputs: with width 16, layer 2
                        // reads entries 32 to 47.
                        gate[i] = gelu(gate[i]) * ple[t][std::size_t(l * s_.pleWidth) + i];
                    }
                    plainAdd(h[t],
                             rmsNorm(linear(gate, p + "per_layer_projection"), p + "post_per_layer_input_norm.weight"));
                }
                h[t] = scaled(h[t], w_.at(p + "layer_scalar").values[0]);
            }
        }
        std::vector<Vector> out;
        for (const Vector& x : h) {
            // The output matrix is the embedding table itself, here without the √hidden factor of
            // the lookup.
            Vector y = linear(rmsNorm(x, "model.norm.weight"), "model.embed_tokens");
            for (double& value : y) {
                // Bounds logits smoothly to ±cap and keeps their order: with a cap of 30, a value
                // of 30 becomes about 22.8 and 60 about 28.9.
                value = s_.cap * std::tanh(value / s_.cap);
            }
            out.push_back(y);
        }
        return out;
    }

    // The experts the router picks for hidden state `h` of layer `layer`, in descending weight, and their weights.
    std::vector<std::pair<int, double>> routed(const Vector& h, const std::string& p) const {
        // Normalizes `h` itself, so callers pass the raw hidden state and not the experts'
        // normalized input.
        Vector x = rmsNorm(h, "");
        const auto& scale = w_.at(p + "router.scale").values;
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] *= scale[i] / std::sqrt(double(s_.hidden));
        }
        Vector logits = linear(x, p + "router.proj");
        const double top = *std::max_element(logits.begin(), logits.end());
        std::vector<std::pair<int, double>> ranked;
        for (std::size_t e = 0; e < logits.size(); ++e) {
            ranked.emplace_back(int(e), std::exp(logits[e] - top));
        }
        std::sort(ranked.begin(), ranked.end(), [](auto a, auto b) { return a.second > b.second; });
        // Cutting before the total is taken makes the softmax run over the kept experts alone.
        // Logits 2, 1, 0, −1 with topK 2 keep 1 and 0.368, which become 0.731 and 0.269. The
        // per-expert scale comes after that, so the returned weights need not sum to 1.
        ranked.resize(std::size_t(s_.topK));
        double total = 0;
        for (const auto& r : ranked) {
            total += r.second;
        }
        for (auto& [e, weight] : ranked) {
            weight = weight / total * w_.at(p + "router.per_expert_scale").values[std::size_t(e)];
        }
        return ranked;
    }

private:
    // The tanh approximation, as "gelu_pytorch_tanh" asks; gelu(1) is about 0.841. The exact form
    // would differ slightly from it.
    static double gelu(double x) {
        return 0.5 * x * (1 + std::tanh(std::sqrt(2 / std::numbers::pi) * (x + 0.044715 * x * x * x)));
    }
    static Vector scaled(Vector x, double factor) {
        for (double& v : x) {
            v *= factor;
        }
        return x;
    }
    Vector row(const std::string& name, int index) const { return plainRow(w_, name, index); }
    // `expert` selects one matrix of a stacked [E, rows, columns] tensor; plain matrices use 0.
    Vector linear(const Vector& x, const std::string& layer, int expert = 0, const std::string& suffix = ".weight") const {
        return plainLinear(w_, x, layer, expert, suffix);
    }
    Vector rmsNorm(const Vector& x, const std::string& weight, std::size_t from = 0, std::size_t count = 0) const {
        return plainRMSNorm(w_, x, weight, s_.eps, from, count);
    }

    // Each head is scaled by its own root mean square, not by that of the whole vector. Writing
    // back into `y` is harmless to later heads, since each reads only its own d channels.
    Vector headNormed(Vector y, int d, const std::string& weight) const {
        for (std::size_t head = 0; head < y.size() / std::size_t(d); ++head) {
            const Vector normed = rmsNorm(y, weight, head * std::size_t(d), std::size_t(d));
            std::copy(normed.begin(), normed.end(), y.begin() + std::ptrdiff_t(head * std::size_t(d)));
        }
        return y;
    }

    // Sliding heads turn every channel pair (i, i + d/2) at θ^(−2i/d); full heads only their first
    // fullRotated / 2 pairs, at the frequencies of the whole width.
    Vector rotated(Vector y, int layer, std::size_t position) const {
        const bool full = s_.full[std::size_t(layer)];
        const std::size_t d = std::size_t(s_.dimOf(layer));
        // For full heads of width 32 with fullRotated 8, pairs 0 to 3 turn (channels 0 to 3 with
        // 16 to 19) and the rest carry no position. The partner offset and the exponent still use
        // the full d.
        const std::size_t turning = full ? std::size_t(s_.fullRotated / 2) : d / 2;
        const double theta = full ? s_.fullTheta : s_.slidingTheta;
        for (std::size_t head = 0; head < y.size() / d; ++head) {
            for (std::size_t i = 0; i < turning; ++i) {
                // Sliding example: d = 16, i = 4 and θ = 10000 give 10000^(−0.5) = 0.01, so
                // position 5 turns this pair by 0.05 radians. Position 0 leaves all channels as
                // they are.
                const double angle = double(position) * std::pow(theta, -2.0 * double(i) / double(d));
                // Both are read before either is written, as each new value needs both old ones.
                const double a = y[head * d + i], b = y[head * d + i + d / 2];
                y[head * d + i] = a * std::cos(angle) - b * std::sin(angle);
                y[head * d + i + d / 2] = b * std::cos(angle) + a * std::sin(angle);
            }
        }
        return y;
    }

    Vector perLayerInputs(const Vector& embedding, int token) const {
        const std::size_t width = std::size_t(s_.pleWidth);
        // Ids past the table keep these zeros, so their inputs come from the projected embedding
        // alone, still divided by √2 below.
        Vector table(std::size_t(s_.layers) * width, 0.0);
        if (token < s_.pleVocabulary) {
            table = scaled(row("model.embed_tokens_per_layer.weight", token), std::sqrt(double(width)));
        }
        const Vector projected =
            scaled(linear(embedding, "model.per_layer_model_projection"), 1 / std::sqrt(double(s_.hidden)));
        Vector out;
        for (std::size_t l = 0; l < std::size_t(s_.layers); ++l) {
            // Normalized one layer's slice at a time, so the size of one layer's part does not
            // affect another's.
            const Vector normed = rmsNorm(projected, "model.per_layer_projection_norm.weight", l * width, width);
            for (std::size_t i = 0; i < width; ++i) {
                out.push_back((normed[i] + table[l * width + i]) / std::sqrt(2.0));
            }
        }
        return out;
    }

    // The gate passes through gelu and multiplies the up projection channel by channel before
    // down_proj returns to the hidden width. Dense and expert feed-forwards share this path and
    // differ in the name prefix and expert index.
    Vector gated(const Vector& x, const std::string& layer, int expert, const std::string& suffix) const {
        Vector gate = linear(x, layer + "gate_proj", expert, suffix);
        const Vector up = linear(x, layer + "up_proj", expert, suffix);
        for (std::size_t i = 0; i < gate.size(); ++i) {
            gate[i] = gelu(gate[i]) * up[i];
        }
        return linear(gate, layer + "down_proj", expert, suffix);
    }

    Vector feedForward(const Vector& h, const std::string& p) const {
        // Returns only what is to be added; the caller adds it to the hidden state.
        const Vector dense = gated(rmsNorm(h, p + "pre_feedforward_layernorm.weight"), p + "mlp.", 0, ".weight");
        if (s_.experts == 0) {
            return rmsNorm(dense, p + "post_feedforward_layernorm.weight");
        }
        const Vector x = rmsNorm(h, p + "pre_feedforward_layernorm_2.weight");
        Vector mixed(h.size(), 0.0);
        // Dense part and experts both start from the same `h`, each through its own norm, and
        // neither sees the other's output. Only the chosen experts are evaluated.
        for (const auto& [expert, weight] : routed(h, p)) {
            plainAdd(mixed, scaled(gated(x, p + "experts.", expert, ".weight"), weight));
        }
        Vector sum = rmsNorm(dense, p + "post_feedforward_layernorm_1.weight");
        plainAdd(sum, rmsNorm(mixed, p + "post_feedforward_layernorm_2.weight"));
        // The sum of the two normalized parts is normalized once more, with the weight the
        // expert-free path applies directly to the dense output.
        return rmsNorm(sum, p + "post_feedforward_layernorm.weight");
    }

    Gemma4Shape s_;
    const HostTensors& w_;
};

} // namespace lm::testing

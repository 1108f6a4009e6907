#pragma once

// Random-weight model folders in the shapes of real checkpoints, written once into a cache folder outside the
// tree and reused: the same seed gives the same files.

#include "Libraries/LM/Loading/LoadableModel.hpp"
#include "Libraries/Tensor/Safetensors.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

namespace lm::bench {

// Takes a bench model's tensors one at a time as they are drawn. A folder is written in two passes over the same
// seed: the first takes the layouts alone (packed matrices draw nothing then), the second each tensor as it is
// made, so that no more than one of them is held at once.
class TensorSink {
public:
    virtual ~TensorSink() = default;
    // False in the layouts pass.
    virtual bool wantsValues() const = 0;
    virtual void add(const std::string& name, const tensor::Array& array) = 0;
    // In the layouts pass, a tensor's layout in place of the tensor.
    virtual void addLayout(const std::string& name, const tensor::SafetensorsLayout& layout) = 0;
};

struct BenchModel {
    // How summary lines name it ("llama-1b-4bit").
    std::string name;
    // The published config.json of the model, whose shapes the random weights take.
    nlohmann::json configuration;
    // Hands the stored tensors of the folder to the sink; the same draws from the same state in every pass.
    std::function<void(const nlohmann::json& configuration, std::mt19937& random, TensorSink& out)> tensors;
    // The weight bytes one decode step reads (a mixture's chosen experts only); every parameter when empty.
    std::function<double(const LoadableModel& model)> bytesReadPerToken;
    // Only the decode speed is measured (the prefill's product count is that of dense models).
    bool decodeOnly = false;
    // The bits of each weight code (affine, groups of 64).
    int bits = 4;
};

// Llama 3.2 1B and 3B as their config.json files give them, in 4 or 8 bits.
BenchModel llama32OneB(int bits = 4);
BenchModel llama32ThreeB(int bits = 4);

// A uniform random matrix [rows, columns] (or [experts, rows, columns]) in ±limit, stored packed affine in `bits`
// bits, groups of 64, with bfloat16 scales and biases under `name` and its ".scales" and ".biases".
void addPackedMatrix(TensorSink& out, const std::string& name, tensor::Shape shape,
                     float limit, std::mt19937& random, int bits = 4);
// A bfloat16 vector of ones.
void addNorm(TensorSink& out, const std::string& name, std::int64_t size);

// The parameter bytes of `model`, of its expert layers (SwitchLinear) only the share a token chooses.
double activeWeightBytes(const LoadableModel& model, double chosenExpertShare);

// $HOME/.cache/ploven-bench-models, or PLOVEN_BENCH_MODELS when set.
std::filesystem::path benchModelCache();

// The folder of `model` with 4-bit affine weights in groups of 64 (bfloat16 scales, biases and norms), drawn
// from `seed`; written on first use through a temporary folder renamed into place, each tensor streamed to the
// file as it is drawn.
std::filesystem::path benchModelFolder(const BenchModel& model, std::uint32_t seed);

} // namespace lm::bench

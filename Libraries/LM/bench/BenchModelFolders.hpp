#pragma once

// Random-weight model folders in the shapes of real checkpoints, written once into a cache folder outside the
// tree and reused: the same seed gives the same files.

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace lm::bench {

struct BenchModel {
    // How summary lines name it ("llama-1b-4bit").
    std::string name;
    // The published config.json of the model, whose shapes the random weights take.
    nlohmann::json configuration;
};

// Llama 3.2 1B and 3B as their config.json files give them.
BenchModel llama32OneB();
BenchModel llama32ThreeB();

// $HOME/.cache/ploven-bench-models, or PLOVEN_BENCH_MODELS when set.
std::filesystem::path benchModelCache();

// The folder of `model` with 4-bit affine weights in groups of 64 (bfloat16 scales, biases and norms), drawn
// from `seed`; written on first use through a temporary folder renamed into place.
std::filesystem::path benchModelFolder(const BenchModel& model, std::uint32_t seed);

} // namespace lm::bench

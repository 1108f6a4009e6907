// The vision path and the batched step against this machine's own limits, measured in the same run:
//
//   machine threads=T read_bandwidth_gbps=B sgemm_gflops=G
//   vision <input> tokens=N seconds=S tables=F patch=F blocks=F merger=F gflops=V ratio=R depth27_seconds=S
//          depth27_ratio=R
//   batch requests=4 step_ms=M prelude=F linear_layers=F attention_layers=F head=F sequential_ms=Q speedup=X
//
// Vision: one 1024 × 768 picture and a 16-frame video (8 temporal groups of 448 × 448), with the real encoder
// widths and random float32 weights; `ratio` is the encoder's multiply-add rate over the float32 product rate.
// Only 4 of the 27 blocks are built, so that the weights fit beside other work; blocks are alike, so the
// depth27 figures take the measured pieces with 27 blocks of the measured mean. Batch: one decoding step of 4 requests through the resident
// runtime over a folder of the text model's real widths (fewer experts and layers), against the same 4 steps run
// one request at a time. Fractions are of the measured time, split at the hooks the runtime calls between its
// units of work. PLOVEN_BENCH_THREADS sets the threads (default 2).

#include "Libraries/Tensor/Random.hpp"
#include "Libraries/Tensor/bench/BenchSupport.hpp"
#include "Libraries/Tensor/ops/Linalg.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/Qwen4ExpVisionEncoder44.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/tests/ZuvozEvorRuntimeTestSupport.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace ploven::zuvozEvorRuntimeBench {
namespace {

using tensor::Array;
using Clock = std::chrono::steady_clock;

double sgemmGigaflops() {
    const Array a = tensor::random::normal({1024, 1152}, 0, 1, tensor::Dtype::float32, tensor::random::key(1));
    const Array b = tensor::random::normal({1152, 4304}, 0, 1, tensor::Dtype::float32, tensor::random::key(2));
    const double seconds = tensor::bench::bestTime(3, [&] { tensor::matmul(a, b).eval(); });
    return 2.0 * 1024 * 1152 * 4304 / seconds / 1e9;
}

// Moments at which the work called its safety check, from the start of the call.
struct Marks {
    Clock::time_point start = Clock::now();
    std::vector<double> at;
    ZuvozEvorSafetyCheck44 hook() {
        return [this] { at.push_back(tensor::bench::secondsSince(start)); };
    }
};

double visionFlops(const Qwen4ExpVisionConfiguration& c, std::int64_t groups, std::int64_t tokens) {
    const double d = double(c.hiddenSize), i = double(c.intermediateSize), l = double(tokens);
    const double block = 2 * l * (4 * d * d + 2 * d * i) + 4 * l * l * d;
    const double merger = 2 * (l / 4) * (16 * d * d + 4 * d * double(c.outHiddenSize));
    const double patch = 2 * l * d * 3 * double(c.temporalPatchSize * c.patchSize * c.patchSize);
    return double(groups) * (double(c.depth) * block + merger + patch);
}

void vision(const char* name, const Qwen4ExpVisionEncoder44& encoder, std::int64_t groups, std::int64_t height,
            std::int64_t width, double sgemm) {
    const Array pixels = tensor::astype(
        tensor::random::uniform({groups, 2, height, width, 3}, -1, 1, tensor::Dtype::float32, tensor::random::key(3)),
        tensor::Dtype::bfloat16);
    encoder.encode(pixels, {}, {});
    // Per group the checks fall before the group, before each block and after the group.
    const std::size_t depth = static_cast<std::size_t>(encoder.configuration().depth);
    Marks best;
    double seconds = 1e30;
    for (int run = 0; run < 2; ++run) {
        Marks marks;
        encoder.encode(pixels, {}, marks.hook());
        const double total = tensor::bench::secondsSince(marks.start);
        if (total < seconds) {
            seconds = total;
            best = marks;
        }
    }
    // The last block and the merger fall between the same two checks; the block takes the others' mean.
    const double tables = best.at[0];
    double patch = 0, blocks = 0, merger = 0;
    for (std::int64_t g = 0; g < groups; ++g) {
        const std::size_t first = std::size_t(g) * (depth + 2);
        patch += best.at[first + 1] - best.at[first];
        const double others = best.at[first + depth] - best.at[first + 1];
        const double mean = others / double(depth - 1);
        blocks += others + mean;
        merger += best.at[first + depth + 1] - best.at[first + depth] - mean;
    }
    const std::int64_t tokens = (height / 16) * (width / 16);
    const double gflops = visionFlops(encoder.configuration(), groups, tokens) / seconds / 1e9;
    // The real tower: the same pieces with 27 alike blocks.
    Qwen4ExpVisionConfiguration real = encoder.configuration();
    real.depth = 27;
    const double realSeconds = seconds + blocks * (27.0 / double(depth) - 1.0);
    const double realGflops = visionFlops(real, groups, tokens) / realSeconds / 1e9;
    std::printf("vision %s tokens=%lld seconds=%.3f tables=%.3f patch=%.3f blocks=%.3f merger=%.3f "
                "gflops=%.1f ratio=%.2f depth27_seconds=%.2f depth27_ratio=%.2f\n",
                name, static_cast<long long>(groups * tokens), seconds, tables / seconds, patch / seconds,
                blocks / seconds, merger / seconds, gflops, gflops / sgemm, realSeconds, realGflops / sgemm);
}

// The text model's real widths, with 32 experts and four layers (three gated-delta, one attention).

void batch() {
    const zuvozEvorRuntimeTest::TinyCheckpoint folder({}, zuvozEvorRuntimeTest::realTextWidths);
    auto runtime = folder.residentRuntime();
    std::vector<UUID> ids;
    for (int r = 0; r < 4; ++r) {
        ids.push_back(UUID::random());
        runtime->beginRequest(ids.back());
        std::vector<int> prompt(64);
        for (std::size_t i = 0; i < prompt.size(); ++i) prompt[i] = int((97 * i + 13 * std::size_t(r)) % 248320);
        runtime->prefill(prompt, ids.back(), {});
    }
    const std::size_t layers = static_cast<std::size_t>(runtime->configuration().numHiddenLayers);
    Marks best;
    double step = 1e30;
    double sequential = 1e30;
    for (int run = 0; run < 3; ++run) {
        Marks marks;
        runtime->forwardBatch({1, 2, 3, 4}, ids, marks.hook());
        const double total = tensor::bench::secondsSince(marks.start);
        if (total < step) {
            step = total;
            best = marks;
        }
        const auto start = Clock::now();
        for (const UUID& id : ids) runtime->forward({5}, id, {});
        sequential = std::min(sequential, tensor::bench::secondsSince(start));
    }
    // Checks: one before the layers, then one before and one after each layer.
    double linear = 0, attention = 0;
    for (std::size_t l = 0; l < layers; ++l) {
        const double t = best.at[2 + 2 * l] - best.at[1 + 2 * l];
        (runtime->configuration().layerTypes[l] == Qwen4ExpTextConfiguration::LayerType::fullAttention ? attention
                                                                                                       : linear) += t;
    }
    const double prelude = best.at[1];
    const double head = step - best.at[2 * layers];
    std::printf("batch requests=4 step_ms=%.2f prelude=%.3f linear_layers=%.3f attention_layers=%.3f head=%.3f "
                "sequential_ms=%.2f speedup=%.2f\n",
                step * 1e3, prelude / step, linear / step, attention / step, head / step, sequential * 1e3,
                sequential / step);
}

}  // namespace
}  // namespace ploven::zuvozEvorRuntimeBench

int main() {
    using namespace ploven::zuvozEvorRuntimeBench;
    try {
        const char* setting = std::getenv("PLOVEN_BENCH_THREADS");
        const int threads = setting ? std::atoi(setting) : 2;
        tensor::bench::restrictToCpus(threads);
        const double bandwidth = tensor::bench::measuredReadBandwidth(tensor::ThreadPool::shared());
        const double sgemm = sgemmGigaflops();
        std::printf("machine threads=%d read_bandwidth_gbps=%.1f sgemm_gflops=%.1f\n", threads, bandwidth / 1e9, sgemm);
        ploven::Qwen4ExpVisionConfiguration configuration;
        configuration.depth = 4;
        configuration.outHiddenSize = 2048;
        ploven::Qwen4ExpVisionEncoder44 encoder(configuration);
        ploven::hybridModelTest::randomize(encoder, 7, 0.02);
        vision("picture-1024x768", encoder, 1, 768, 1024, sgemm);
        vision("video-16-frames-448x448", encoder, 8, 448, 448, sgemm);
        batch();
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ZuvozEvorRuntimeBench: %s\n", error.what());
        return 1;
    }
}

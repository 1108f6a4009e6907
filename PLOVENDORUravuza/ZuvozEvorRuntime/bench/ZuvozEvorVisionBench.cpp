// Vision encoding of one 1024 × 768 picture and of a 16-frame video (8 temporal groups of 448 × 448) with the
// real encoder widths and random weights, each split into patch embedding, blocks and merger, printed beside
// the float32 product rate and the read bandwidth measured in the same run. Fewer blocks than the real 27 are
// built so that the weights fit beside other work; the block time is per block and scales with depth.
//
//   vision <input> tokens=N blocks=K seconds=S patch=F blocks=F merger=F gflops=G sgemm_gflops=R ratio=Q

#include "Libraries/Tensor/Random.hpp"
#include "Libraries/Tensor/bench/BenchSupport.hpp"
#include "Libraries/Tensor/ops/Linalg.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/Qwen4ExpVisionEncoder44.hpp"

#include <cstdio>
#include <cstdlib>

namespace ploven::zuvozEvorVisionBench {
namespace {

using tensor::Array;

constexpr std::int64_t benchBlocks = 3;

double sgemmGigaflops() {
    const Array a = tensor::random::normal({1024, 1152}, 0, 1, tensor::Dtype::float32, tensor::random::key(1));
    const Array b = tensor::random::normal({1152, 4304}, 0, 1, tensor::Dtype::float32, tensor::random::key(2));
    const double seconds = tensor::bench::bestTime(3, [&] { tensor::matmul(a, b).eval(); });
    return 2.0 * 1024 * 1152 * 4304 / seconds / 1e9;
}

void randomize(nn::Module& module) {
    auto flat = module.parameters().flattened();
    std::uint64_t seed = 7;
    for (auto& [name, array] : flat) {
        array = tensor::random::normal(array.shape(), 0, 0.02, tensor::Dtype::float32, tensor::random::key(seed++));
    }
    module.update(nn::ModuleParameters::unflattened(flat), nn::VerifyUpdate::all);
}

// Multiply-adds of the blocks and merger for `groups` groups of `tokens` patches, counted as two operations.
double flops(const Qwen4ExpVisionConfiguration& c, std::int64_t groups, std::int64_t tokens) {
    const double d = double(c.hiddenSize), i = double(c.intermediateSize), l = double(tokens);
    const double block = 2 * l * (4 * d * d + 2 * d * i) + 4 * l * l * d;
    const double merger = 2 * (l / 4) * (16 * d * d + 4 * d * double(c.outHiddenSize));
    return double(groups) * (double(c.depth) * block + merger + 2 * l * d * 3 * 2 * 16 * 16);
}

void run(const char* name, const Qwen4ExpVisionEncoder44& encoder, std::int64_t groups, std::int64_t height,
         std::int64_t width, double sgemm) {
    const Array pixels = tensor::astype(
        tensor::random::uniform({groups, 2, height, width, 3}, -1, 1, tensor::Dtype::float32, tensor::random::key(3)),
        tensor::Dtype::bfloat16);
    const double seconds = tensor::bench::bestTime(2, [&] { encoder.encode(pixels, {}, {}); });
    const auto trace = [&] {
        const auto start = std::chrono::steady_clock::now();
        encoder.forwardTrace(tensor::sliceAxis(pixels, 0, 0, 1)).at("patch_embed").eval();
        return tensor::bench::secondsSince(start);
    };
    const double patch = trace() * double(groups);
    const std::int64_t tokens = (height / 16) * (width / 16);
    const double total = flops(encoder.configuration(), groups, tokens);
    const double gflops = total / seconds / 1e9;
    std::printf("vision %s tokens=%lld blocks=%lld seconds=%.3f patch=%.3f gflops=%.1f sgemm_gflops=%.1f ratio=%.2f\n",
                name, static_cast<long long>(groups * tokens), static_cast<long long>(encoder.configuration().depth),
                seconds, patch / seconds, gflops, sgemm, gflops / sgemm);
}

}  // namespace
}  // namespace ploven::zuvozEvorVisionBench

int main() {
    using namespace ploven::zuvozEvorVisionBench;
    const int threads = std::getenv("PLOVEN_BENCH_THREADS") ? std::atoi(std::getenv("PLOVEN_BENCH_THREADS")) : 2;
    tensor::bench::restrictToCpus(threads);
    ploven::Qwen4ExpVisionConfiguration configuration;
    configuration.depth = benchBlocks;
    configuration.outHiddenSize = 2048;
    ploven::Qwen4ExpVisionEncoder44 encoder(configuration);
    randomize(encoder);
    const double bandwidth = tensor::bench::measuredReadBandwidth(tensor::ThreadPool::shared());
    const double sgemm = sgemmGigaflops();
    std::printf("machine threads=%d read_bandwidth_gbps=%.1f sgemm_gflops=%.1f\n", threads, bandwidth / 1e9, sgemm);
    run("picture-1024x768", encoder, 1, 768, 1024, sgemm);
    run("video-16-frames-448x448", encoder, 8, 448, 448, sgemm);
    return 0;
}

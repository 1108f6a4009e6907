// Decode and prefill speed of the Llama 3.2 1B and 3B shapes (4- and 8-bit), and decode speed of the Gemma 4 26B A4B
// and Nemotron-H 30B A3B shapes (4-bit; affine, groups of 64, random weights) against this computer's limits measured
// in the same run: the read bandwidth (a decode step reads every weight once, of a mixture only the chosen
// experts), the float32 matrix-product rate and the byte dot-product rate (prefill is matrix products). One
// summary line per measurement, for scripts:
//
//   decode llama-1b-4bit threads=4 tokens_per_second=61.2 limit=75.0 fraction=0.82 read_bandwidth_gbps=40.1
//   prefill llama-1b-4bit threads=6 tokens_per_second=410.0 sgemm_fraction=0.71 int8_peak_gops=2400.0
//     int8_peak_fraction=0.180 (on one line)
//   prefill llama-1b-8bit threads=6 tokens_per_second=300.0 sgemm_fraction=0.52 int8_peak_gops=2400.0
//     int8_peak_fraction=0.132 (on one line)
//   load llama-1b-4bit threads=4 load_seconds=0.420 read_seconds=0.350 ratio=1.20
//
// The load is timed from a warm page cache against a plain sequential read of the model's files; it ends when the
// model is ready, its files mapped. The rest is measured once the mapped weights have moved into memory in the
// background, as they are for most of a model's use.
//
// `LMBench --measure NAME FOLDER THREADS prefill` measures one model's prefill alone at one thread count, as a
// child does (for profiles, and runs that compare prefill only); `... THREADS decode` its decode and load alone.
//
// Each thread count runs in a child process restricted to that many of the cores this process may use (the
// framework's pool takes one thread per core it may run on), and loads the model fresh, so that the 1B
// child's peak resident memory is the load's own. Decode, load and prefill are measured at every thread count;
// the memory line and the 1B shape's decode split at the largest alone.

#include "Libraries/LM/Loading/ModelLoader.hpp"
#include "Libraries/LM/bench/BenchModelFolders.hpp"
#include "Libraries/LM/bench/Gemma4BenchModel.hpp"
#include "Libraries/LM/bench/NemotronHBenchModel.hpp"
#include "Libraries/NN/Embedding.hpp"
#include "Libraries/NN/Linear.hpp"
#include "Libraries/NN/Normalization.hpp"
#include "Libraries/Tensor/MappedFile.hpp"
#include "Libraries/Tensor/bench/BenchSupport.hpp"
#include "Libraries/Tensor/fast/Attention.hpp"
#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/Linalg.hpp"
#include "Libraries/Tensor/ops/Reduce.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace lm::bench {
namespace {

namespace fs = std::filesystem;
using tensor::Array;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t seed = 20260101;
// Enough tokens that work growing with the context shows in the rate and one slow step moves it little.
constexpr int decodeSteps = 256;
constexpr int prefillTokens = 512;
constexpr int attentionContext = 4096;

using tensor::bench::bestTime;

double seconds(Clock::time_point start) { return tensor::bench::secondsSince(start); }

// Peak resident bytes of this process (VmHWM).
double peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) * 1024;
        }
    }
    return 0;
}

Array tokenArray(const std::vector<int>& tokens) {
    return Array(tokens, {1, static_cast<std::int64_t>(tokens.size())});
}

int greedyToken(const Array& logits) {
    const Array last = tensor::sliceAxis(logits, 1, logits.dim(1) - 1, logits.dim(1));
    return tensor::argmax(tensor::reshape(last, {logits.dim(2)}), 0).item<int>();
}

double parameterBytes(const LoadableModel& model) {
    double bytes = 0;
    for (const auto& [name, array] : model.parameters().flattened()) {
        bytes += static_cast<double>(array.nbytes());
    }
    return bytes;
}

// Float32 matrix-product rate in flop/s, on the prefill's own shape.
double sgemmRate(std::int64_t rows, std::int64_t inner, std::int64_t columns) {
    const Array a = tensor::ones({rows, inner}), b = tensor::ones({inner, columns});
    const double time = bestTime(3, [&] { tensor::matmul(a, b).eval(); });
    return 2.0 * rows * inner * columns / time;
}

// The weights of the tied output head.
double headElements(const nlohmann::json& c) {
    const double hidden = c["hidden_size"], vocabulary = c["vocab_size"];
    return hidden * vocabulary;
}

// The weights a token's products multiply: every matrix and the tied head.
double matrixElements(const LoadableModel& model, const nlohmann::json& c) {
    double elements = 0;
    for (const auto& [path, module] : model.namedModules()) {
        if (const auto* linear = dynamic_cast<const nn::Linear*>(module.get())) {
            elements += static_cast<double>(linear->shape().first * linear->shape().second);
        }
    }
    return elements + headElements(c);
}

// The weight-by-activation products of a prefill: every matrix once per token, the head for the last one.
double prefillProducts(const LoadableModel& model, const nlohmann::json& c, int tokens) {
    return (matrixElements(model, c) - headElements(c)) * tokens + headElements(c);
}

// The float product work of a prefill: its products, and causal attention.
double prefillFlops(const LoadableModel& model, const nlohmann::json& c, int tokens) {
    const double heads = c["num_attention_heads"], headDim = c["head_dim"], layers = c["num_hidden_layers"];
    return 2.0 * prefillProducts(model, c, tokens) + 2.0 * layers * heads * headDim * tokens * tokens;
}

// One decode step at `attentionContext` tokens, split by kind of work: the matrix products and the attention
// each timed over all the step's operands, the norms and the greedy choice alone with the step's shapes;
// "other" is what the whole step takes beyond them.
void printDecodeSplit(const BenchModel& bench, LoadableModel& model) {
    const nlohmann::json& c = bench.configuration;
    const std::int64_t heads = c["num_attention_heads"], kvHeads = c["num_key_value_heads"], headDim = c["head_dim"];
    const std::int64_t hidden = c["hidden_size"];
    const KVCacheList cache = model.newCache(GenerateParameters{});
    const Array filler = tensor::zeros({1, kvHeads, attentionContext - 1, headDim}, tensor::Dtype::bfloat16);
    for (const auto& layer : cache) {
        layer->update(filler, filler);
    }
    // Each timed step adds its token: trimming it again would make the next step copy the whole cache into a
    // fresh buffer (a trimmed cache never writes where arrays it handed out may still read).
    const double step = bestTime(5, [&] { model(LMInput::Text{tokenArray({7})}, cache).logits.eval(); });

    const Array x = tensor::zeros({1, 1, hidden}, tensor::Dtype::bfloat16);
    // The products run in one pass over the model's matrices, as a step reads them: a matrix of a few MiB timed
    // alone and repeated is read from the caches, which a step's weights never are.
    std::vector<std::function<void()>> products;
    double norms = 0;
    for (const auto& [path, module] : model.namedModules()) {
        if (const auto* linear = dynamic_cast<const nn::Linear*>(module.get())) {
            const Array input = tensor::zeros({1, 1, linear->shape().second}, tensor::Dtype::bfloat16);
            products.emplace_back([linear, input] { (*linear)(input).eval(); });
        } else if (const auto* embedding = dynamic_cast<const nn::Embedding*>(module.get())) {
            products.emplace_back([embedding, x] { embedding->asLinear(x).eval(); });
        } else if (const auto* norm = dynamic_cast<const nn::RMSNorm*>(module.get())) {
            norms += bestTime(3, [&] { (*norm)(x).eval(); });
        }
    }
    const double matmuls = bestTime(3, [&] {
        for (const auto& product : products) {
            product();
        }
    });
    const Array queries = tensor::zeros({1, heads, 1, headDim}, tensor::Dtype::bfloat16);
    // Keys and values of their own for every layer, for the same reason.
    std::vector<Array> keys, values;
    for (std::size_t layer = 0; layer < cache.size(); ++layer) {
        keys.push_back(tensor::zeros({1, kvHeads, attentionContext, headDim}, tensor::Dtype::bfloat16));
        values.push_back(tensor::zeros({1, kvHeads, attentionContext, headDim}, tensor::Dtype::bfloat16));
    }
    const double scale = 1.0 / std::sqrt(static_cast<double>(headDim));
    const double attention = bestTime(3, [&] {
        for (std::size_t layer = 0; layer < cache.size(); ++layer) {
            tensor::fast::scaledDotProductAttention(queries, keys[layer], values[layer], float(scale)).eval();
        }
    });
    const Array logits = tensor::zeros({1, 1, c["vocab_size"].get<std::int64_t>()});
    const double sampling = bestTime(3, [&] { greedyToken(logits); });
    const double other = std::max(0.0, step - matmuls - attention - norms - sampling);
    std::printf("split %s context=%d step_ms=%.2f matmuls=%.3f attention=%.3f norms=%.3f sampling=%.3f other=%.3f\n",
                bench.name.c_str(), attentionContext, step * 1e3, matmuls / step, attention / step, norms / step,
                sampling / step, other / step);
    std::printf("attention %s context=%d fraction=%.3f\n", bench.name.c_str(), attentionContext, attention / step);
}

// Seconds a plain sequential read of the folder's files takes, through one reused buffer.
double plainReadSeconds(const fs::path& folder) {
    std::vector<char> buffer(std::size_t{8} << 20);
    return bestTime(2, [&] {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            std::ifstream file(entry.path(), std::ios::binary);
            while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || file.gcount() > 0) {
            }
        }
    });
}

// Decode speed against the read bandwidth, and the load against a plain read of the files; returns the bandwidth.
double measureDecodeAndLoad(const BenchModel& bench, const fs::path& folder, LoadableModel& model, double loadSeconds,
                          int threads) {
    const double bandwidthBefore = tensor::bench::measuredReadBandwidth(tensor::ThreadPool::shared());

    KVCacheList cache = model.newCache(GenerateParameters{});
    int token = greedyToken(model(LMInput::Text{tokenArray({1, 2, 3, 4, 5, 6, 7, 8})}, cache).logits);
    const auto decodeStart = Clock::now();
    for (int i = 0; i < decodeSteps; ++i) {
        token = greedyToken(model(LMInput::Text{tokenArray({token})}, cache).logits);
    }
    const double tokensPerSecond = decodeSteps / seconds(decodeStart);
    // The higher of two readings around the decode: what a shared machine gives drifts, and a low reading would
    // flatter the fraction.
    const double bandwidth =
        std::max(bandwidthBefore, tensor::bench::measuredReadBandwidth(tensor::ThreadPool::shared()));
    const double limit =
        bandwidth / (bench.bytesReadPerToken ? bench.bytesReadPerToken(model) : parameterBytes(model));
    std::printf("decode %s threads=%d tokens_per_second=%.1f limit=%.1f fraction=%.2f read_bandwidth_gbps=%.1f\n",
                bench.name.c_str(), threads, tokensPerSecond, limit, tokensPerSecond / limit, bandwidth / 1e9);
    const double readSeconds = plainReadSeconds(folder);
    std::printf("load %s threads=%d load_seconds=%.3f read_seconds=%.3f ratio=%.2f\n", bench.name.c_str(), threads,
                loadSeconds, readSeconds, loadSeconds / readSeconds);
    return bandwidth;
}

// What a child measures: everything, everything but the memory line and the decode split, the prefill alone, or
// the decode and load alone.
enum class Measures { full, short_, prefill, decode };

int measure(const BenchModel& bench, const fs::path& folder, int threads, Measures measures) {
    tensor::bench::restrictToCpus(threads);
    // Also warms the page cache, so that the load and the read below both read from memory.
    plainReadSeconds(folder);
    const auto loadStart = Clock::now();
    const std::shared_ptr<LoadableModel> model = loadModel(folder);
    const double loadSeconds = seconds(loadStart);
    tensor::waitUntilMappedFilesMoved();
    const double peak = peakResidentBytes();
    const double fileBytes = static_cast<double>(fs::file_size(folder / "model.safetensors"));

    const double bandwidth =
        measures == Measures::prefill ? 0.0 : measureDecodeAndLoad(bench, folder, *model, loadSeconds, threads);
    if (bench.decodeOnly || measures == Measures::decode) {
        return 0;
    }
    const nlohmann::json& c = bench.configuration;
    const double sgemm = sgemmRate(prefillTokens, c["hidden_size"], c["intermediate_size"]);
    std::vector<int> prompt(prefillTokens);
    for (int i = 0; i < prefillTokens; ++i) {
        prompt[static_cast<std::size_t>(i)] = (i * 7919) % 128000;
    }
    // The higher of two readings around the prefill, as what a shared machine gives drifts.
    const double int8PeakBefore = tensor::bench::measuredInt8DotRate(tensor::ThreadPool::shared());
    // As a generation prefills: the last position's logits alone.
    const double prefillSeconds = bestTime(2, [&] {
        model->lastPosition(LMInput::Text{tokenArray(prompt)}, model->newCache(GenerateParameters{})).logits.eval();
    });
    // The matrices' weight-by-activation products against the byte products the cores can sum: one a product.
    const double int8Peak = std::max(int8PeakBefore, tensor::bench::measuredInt8DotRate(tensor::ThreadPool::shared()));
    const double int8Fraction = prefillProducts(*model, c, prefillTokens) / prefillSeconds / int8Peak;
    std::printf("prefill %s threads=%d tokens_per_second=%.1f sgemm_fraction=%.2f int8_peak_gops=%.1f "
                "int8_peak_fraction=%.3f\n",
                bench.name.c_str(), threads, prefillTokens / prefillSeconds,
                prefillFlops(*model, c, prefillTokens) / prefillSeconds / sgemm, int8Peak / 1e9, int8Fraction);
    if (measures == Measures::prefill) {
        return 0;
    }
    std::printf("machine threads=%d read_bandwidth_gbps=%.1f sgemm_gflops=%.1f load_seconds=%.1f\n", threads,
                bandwidth / 1e9, sgemm / 1e9, loadSeconds);
    if (measures != Measures::full) {
        return 0;
    }
    std::printf("memory %s peak_rss_mib=%.0f file_mib=%.0f ratio=%.2f\n", bench.name.c_str(), peak / 1048576,
                fileBytes / 1048576, peak / fileBytes);
    if (bench.name == llama32OneB().name) {
        printDecodeSplit(bench, *model);
    }
    return 0;
}

int runChild(const char* self, const std::string& modelName, const fs::path& folder, int threads, bool full) {
    return tensor::bench::runChildProcess({self, "--measure", modelName, folder.string(), std::to_string(threads),
                                           full ? "full" : "short"});
}

} // namespace
} // namespace lm::bench

int main(int argc, char** argv) {
    using namespace lm::bench;
    // The Gemma 4 26B A4B shape holds about 0.46 GiB a layer: 3 of its 30 layers unless PLOVEN_BENCH_GEMMA4_LAYERS
    // says otherwise (30 for the whole model, about 14 GiB).
    const char* gemmaLayers = std::getenv("PLOVEN_BENCH_GEMMA4_LAYERS");
    // The Nemotron 30B A3B shape holds about 0.72 GiB an expert layer: its first 4 of 52 layers (two Mamba2 and two
    // expert layers, about 1.9 GiB) unless PLOVEN_BENCH_NEMOTRON_LAYERS says otherwise (6 adds the first attention
    // layer; 52 is the whole model, about 17 GiB).
    const char* nemotronLayers = std::getenv("PLOVEN_BENCH_NEMOTRON_LAYERS");
    // Each Llama shape's 8-bit lines follow its 4-bit ones.
    std::vector<BenchModel> models = {
        llama32OneB(),
        llama32OneB(8),
        llama32ThreeB(),
        llama32ThreeB(8),
        gemma4TwentySixBA4B(gemmaLayers && *gemmaLayers ? std::stoi(gemmaLayers) : 3),
        nemotronHThirtyBA3B(nemotronLayers && *nemotronLayers ? std::stoi(nemotronLayers) : 4)};
    // Names given on the command line pick those models alone.
    if (argc > 1 && std::strcmp(argv[1], "--measure") != 0) {
        const std::set<std::string> chosen(argv + 1, argv + argc);
        std::erase_if(models, [&](const BenchModel& model) { return !chosen.contains(model.name); });
    }
    try {
        if (argc == 6 && std::strcmp(argv[1], "--measure") == 0) {
            for (const BenchModel& model : models) {
                if (model.name == argv[2]) {
                    const std::string mode = argv[5];
                    return measure(model, argv[3], std::stoi(argv[4]),
                                   mode == "full"      ? Measures::full
                                   : mode == "prefill" ? Measures::prefill
                                   : mode == "decode"  ? Measures::decode
                                                       : Measures::short_);
                }
            }
            return 2;
        }
        const int cores = static_cast<int>(tensor::bench::allowedCpus().size());
        int failures = 0;
        for (const BenchModel& model : models) {
            const fs::path folder = benchModelFolder(model, seed);
            std::set<int> counts{1, 2, 4, cores};
            for (int threads : counts) {
                if (threads <= cores) {
                    failures += runChild("/proc/self/exe", model.name, folder, threads, threads == cores);
                }
            }
        }
        return failures == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "LMBench: %s\n", error.what());
        return 1;
    }
}

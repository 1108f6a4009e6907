// Decode speed of the pinned hybrid model's shape (hidden size 2048, 256 experts with 8 routed and a shared
// expert, gated-delta-network layers with one full-attention layer in four; 4-bit affine in groups of 64,
// random weights held in memory) against the read bandwidth measured in the same run: a decode step reads the
// routed experts it picks, the shared expert, the router, the token mixers' and mixers' weights, the output
// head and one embedding row, and reads and writes the recurrent states. Per thread count:
//
//   decode hybrid-35b-a3b layers=N threads=T tokens_per_second=X limit=Y fraction=F read_bandwidth_gbps=B
//   batch hybrid-35b-a3b threads=T requests=4 speedup=S limit=L experts_read=E
//   regions hybrid-35b-a3b threads=T decode=D decode_layer_by_layer=DL batch=A batch_layer_by_layer=AL
//
// where the batch's limit is the speedup that reading its step's bytes as fast as the machine reads would give
// (each weight once for the batch, each expert that some row routes to once, every request's states) and
// experts_read the experts a batched step reads per layer; the regions line gives the tokens a second of the
// layers' one-region steps (the path the model takes) and of the layer-by-layer path, their rounds alternated in
// one process so that the machine's load falls on both alike; the per-module times of one step at the largest
// thread count. Decode rates are the best of several rounds and the read bandwidth the better of a reading before
// and one after them, since the machine may be shared. The whole stack of 40 layers takes about 18 GiB: the bench
// builds as many layers as fit in 12 GiB (PLOVEN_BENCH_HYBRID_LAYERS overrides), in the model's order. Each thread
// count runs in a child process restricted to that many cores.

#include "Libraries/LM/ArraysCache.hpp"
#include "Libraries/Tensor/Tensor.hpp"
#include "Libraries/Tensor/bench/BenchSupport.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpDecoderLayer.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpGlobalTextModel.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQSAKVCache.hpp"

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ploven::hybrid_decode_bench {
namespace {

using tensor::Array;
using tensor::Dtype;
using Clock = std::chrono::steady_clock;

constexpr const char* modelName = "hybrid-35b-a3b";
constexpr int prefillTokens = 16;
constexpr int decodeSteps = 8;
constexpr int decodeRounds = 5;
constexpr std::int64_t batchRequests = 4;
constexpr double memoryBudget = 12.0 * (1 << 30);

Qwen4ExpTextConfiguration configuration(std::int64_t layers) {
    Qwen4ExpTextConfiguration c;
    c.hiddenSize = 2048;
    c.numHiddenLayers = layers;
    c.numAttentionHeads = 16;
    c.numKeyValueHeads = 2;
    c.headDim = 256;
    c.outputGateType = "silu";
    for (std::int64_t i = 0; i < layers; ++i) {
        c.layerTypes.push_back(i % 4 == 3 ? Qwen4ExpTextConfiguration::LayerType::fullAttention
                                          : Qwen4ExpTextConfiguration::LayerType::linearAttention);
    }
    c.fullAttentionInterval = 4;
    c.linearNumKeyHeads = 16;
    c.linearNumValueHeads = 32;
    c.linearKeyHeadDim = 128;
    c.linearValueHeadDim = 128;
    c.linearConvKernelDim = 4;
    c.numExperts = 256;
    c.numExpertsPerToken = 8;
    c.moeIntermediateSize = 512;
    c.sharedExpertIntermediateSize = 512;
    c.indexerBudget = 2048;
    c.indexerCompressRatio = 4;
    c.indexerHeadDim = 128;
    c.indexerKVHeads = 1;
    c.indexerNHeads = 16;
    c.hcCount = 4;
    c.hcLowrank = 64;
    c.ngramSize = 3;
    c.ngramVocabSizeBase = 1 << 16;
    c.splitNgramParts = 128;
    c.pleConvKernelSize = 4;
    c.vocabSize = 248320;
    c.maxPositionEmbeddings = 262144;
    return c;
}

using tensor::bench::bestTime;

double seconds(Clock::time_point start) { return tensor::bench::secondsSince(start); }

double bytesOf(const nn::Module& module) {
    double bytes = 0;
    for (const auto& [name, array] : module.parameters().flattened()) {
        bytes += static_cast<double>(array.nbytes());
    }
    return bytes;
}

// Random packed words and small random scales, so that every weight is real memory.
void fillRandom(nn::Module& module, std::uint64_t seed) {
    auto flat = module.parameters().flattened();
    for (auto& [name, array] : flat) {
        const auto key = tensor::random::key(seed++);
        array = array.dtype() == Dtype::uint32
                    ? tensor::random::bits(array.shape(), key)
                    : tensor::astype(tensor::random::normal(array.shape(), 0, 0.02, Dtype::float32, key), array.dtype());
        array.eval();
    }
    module.update(nn::ModuleParameters::unflattened(flat), nn::VerifyUpdate::none);
}

struct Model {
    Qwen4ExpTextConfiguration config;
    // Embedding, final stream mixer and output head.
    std::shared_ptr<Qwen4ExpGlobalTextModel> global;
    std::vector<std::shared_ptr<Qwen4ExpDecoderLayer>> layers;

    explicit Model(std::int64_t layerCount) : config(configuration(layerCount)) {
        const Qwen4ExpQuantizationSpec spec(64, 4, tensor::QuantizationMode::affine);
        global = std::make_shared<Qwen4ExpGlobalTextModel>(config, spec);
        fillRandom(*global, 1);
        Qwen4ExpDecoderLayer::Options options;
        options.quantization = spec;
        for (std::int64_t i = 0; i < layerCount; ++i) {
            layers.push_back(std::make_shared<Qwen4ExpDecoderLayer>(config, i, options));
            fillRandom(*layers.back(), 1000 * static_cast<std::uint64_t>(i + 1));
        }
    }

    lm::KVCacheList caches() const {
        lm::KVCacheList list;
        for (const auto& layer : layers) {
            if (layer->isLinear()) {
                list.push_back(std::make_shared<lm::ArraysCache>(2));
            } else {
                list.push_back(std::make_shared<Qwen4ExpQSAKVCache>(4, config.indexerBudget, config.indexerCompressRatio));
            }
        }
        return list;
    }

    // tokens int32 [B, T] → the greedy next token of every row; through each layer's blocks in turn where
    // `layerByLayer`.
    std::vector<std::int32_t> step(const Array& tokens, const lm::KVCacheList& cache, bool layerByLayer = false) const {
        const std::int64_t batch = tokens.dim(0), length = tokens.dim(1);
        const Array hidden = global->embed(tokens);
        Array streams = tensor::concatenate({hidden, hidden, hidden, hidden}, -1);
        const std::int64_t offset = cache.front()->offset();
        const Array positions = Qwen4ExpMRoPE::textPositionIDs(length, offset);
        for (std::size_t i = 0; i < layers.size(); ++i) {
            std::optional<Array> mask;
            if (!layers[i]->isLinear() && length > 1) {
                mask = Qwen4ExpQSAAttention::causalMask(batch, length, offset + length, offset);
            }
            streams = layerByLayer ? layers[i]->layerByLayer(streams, tokens, mask, cache[i].get(), positions)
                                   : (*layers[i])(streams, tokens, mask, cache[i].get(), positions);
        }
        const Array last = tensor::sliceAxis(global->reduceHyperStreams(streams), 1, length - 1, length);
        const Array next = tensor::argmax(tensor::reshape(global->logits(last), {batch, config.vocabSize}), -1);
        return tensor::astype(next, Dtype::int32).toVector<std::int32_t>();
    }

    // What one decode step of `requests` rows reads: every weight but the experts once, expertsRead[i] of layer
    // i's experts, one embedding row per request, and each request's recurrent states twice (read and written).
    double bytesPerStep(std::int64_t requests, const std::vector<double>& expertsRead) const {
        double bytes = bytesOf(*global->lmHead()) + bytesOf(*global->hyperConnectionMixer()) +
                       double(requests) * bytesOf(*global->embedTokens()) / double(config.vocabSize);
        const double stateBytes = 4.0 * config.linearNumValueHeads * config.linearValueHeadDim * config.linearKeyHeadDim;
        for (std::size_t i = 0; i < layers.size(); ++i) {
            const double experts = bytesOf(*layers[i]->mlp()->switchMLP());
            bytes += bytesOf(*layers[i]) - experts + experts * expertsRead[i] / double(config.numExperts);
            if (layers[i]->isLinear()) {
                bytes += double(requests) * 2 * stateBytes;
            }
        }
        return bytes;
    }

    double bytesPerToken() const {
        return bytesPerStep(1, std::vector<double>(layers.size(), double(config.numExpertsPerToken)));
    }

    // The experts each layer's mixture routes the rows of one step to, counting each expert once.
    std::vector<double> expertsRead(const Array& tokens, const lm::KVCacheList& cache) const {
        for (const auto& layer : layers) {
            layer->mlp()->setParityCapture(true);
        }
        step(tokens, cache);
        std::vector<double> read;
        for (const auto& layer : layers) {
            const auto chosen = tensor::astype(layer->mlp()->lastParityCapture().at("moe_indices"), Dtype::int32);
            const std::vector<std::int32_t> indices = chosen.toVector<std::int32_t>();
            read.push_back(double(std::set<std::int32_t>(indices.begin(), indices.end()).size()));
            layer->mlp()->setParityCapture(false);
        }
        return read;
    }
};

// Bytes of a layer of each kind, from placeholder layers of the real shapes.
double layerBytes(bool linear) {
    Qwen4ExpDecoderLayer::Options options;
    options.quantization = Qwen4ExpQuantizationSpec(64, 4, tensor::QuantizationMode::affine);
    return bytesOf(Qwen4ExpDecoderLayer(configuration(4), linear ? 0 : 3, options));
}

std::int64_t layersThatFit() {
    if (const char* given = std::getenv("PLOVEN_BENCH_HYBRID_LAYERS"); given && *given) {
        return std::stoll(given);
    }
    const double linear = layerBytes(true), full = layerBytes(false);
    double used = 2.0 * 248320 * 2048 * (0.5 + 4.0 / 64);
    std::int64_t layers = 0;
    while (layers < 40) {
        const double next = layers % 4 == 3 ? full : linear;
        if (used + next > memoryBudget) {
            break;
        }
        used += next;
        ++layers;
    }
    return layers;
}

Array prompt(std::int64_t batch, std::int64_t length) {
    std::vector<std::int32_t> ids;
    for (std::int64_t i = 0; i < batch * length; ++i) {
        ids.push_back(static_cast<std::int32_t>((i * 7919) % 248000));
    }
    return Array(ids, {batch, length});
}

struct Decode {
    double tokensPerSecond = 0;
    double layerByLayerTokensPerSecond = 0;
    std::vector<double> expertsRead; // per layer, in a step after the timed ones
};

// `batch` requests decoding together after one prefill: the best of several rounds of steps, the model's path and
// the layer-by-layer path (which gives the same tokens) taking turns round by round.
Decode decode(const Model& model, std::int64_t batch) {
    const lm::KVCacheList cache = model.caches();
    auto next = model.step(prompt(batch, prefillTokens), cache);
    Decode result;
    for (int round = 0; round < 2 * decodeRounds; ++round) {
        const bool layerByLayer = round % 2 == 1;
        const auto start = Clock::now();
        for (int i = 0; i < decodeSteps; ++i) {
            next = model.step(Array(next, {batch, 1}), cache, layerByLayer);
        }
        double& best = layerByLayer ? result.layerByLayerTokensPerSecond : result.tokensPerSecond;
        best = std::max(best, double(batch) * decodeSteps / seconds(start));
    }
    result.expertsRead = model.expertsRead(Array(next, {batch, 1}), cache);
    return result;
}

// Per-module times of one decode step at the prefill's context, for the first layer of each kind.
void printSplit(const Model& model, double step) {
    const lm::KVCacheList cache = model.caches();
    model.step(prompt(1, prefillTokens), cache);
    // The prefill's float products leave BLAS's threads spinning on every core for a while, which would slow
    // every module timed here; decode rounds outlast that, these timings do not.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Array x = tensor::zeros({1, 1, model.config.hiddenSize}, Dtype::float32);
    const Array streams = tensor::concatenate({x, x, x, x}, -1);
    double mixers = 0, deltaNet = 0, attention = 0, experts = 0;
    for (std::size_t i = 0; i < model.layers.size(); ++i) {
        const auto& layer = *model.layers[i];
        mixers += 2 * bestTime(3, [&] { (*layer.attnHyperConnection())(streams).mixedInput.eval(); });
        experts += bestTime(3, [&] { (*layer.mlp())(x).eval(); });
        if (layer.isLinear()) {
            auto copy = cache[i]->copy();
            deltaNet += bestTime(3, [&] {
                (*layer.linearAttn())(x, std::nullopt, static_cast<lm::ArraysCache*>(copy.get())).eval();
            });
        } else {
            attention += bestTime(3, [&] {
                auto copy = cache[i]->copy();
                (*layer.selfAttn())(x, static_cast<Qwen4ExpQSAKVCache*>(copy.get()),
                                    Qwen4ExpMRoPE::textPositionIDs(1, prefillTokens), std::nullopt).eval();
            });
        }
    }
    const double head = bestTime(3, [&] { model.global->logits(x).eval(); });
    const double other = std::max(0.0, step - mixers - deltaNet - attention - experts - head);
    std::printf("split %s layers=%zu step_ms=%.2f experts=%.3f delta_net=%.3f attention=%.3f mixers=%.3f head=%.3f "
                "other=%.3f\n",
                modelName, model.layers.size(), step * 1e3, experts / step, deltaNet / step, attention / step,
                mixers / step, head / step, other / step);
}

int measure(std::int64_t layers, int threads, bool full) {
    tensor::bench::restrictToCpus(threads);
    const Model model(layers);
    tensor::ThreadPool& pool = tensor::ThreadPool::shared();
    const double readBefore = tensor::bench::measuredReadBandwidth(pool);
    const Decode one = decode(model, 1);
    const double single = one.tokensPerSecond;
    const Decode batched = decode(model, batchRequests);
    // Read again afterwards: a burst of another process's work during one reading would lower the limit.
    const double bandwidth = std::max(readBefore, tensor::bench::measuredReadBandwidth(pool));
    const double limit = bandwidth / model.bytesPerToken();
    std::printf("decode %s layers=%lld threads=%d tokens_per_second=%.2f limit=%.2f fraction=%.2f read_bandwidth_gbps=%.1f\n",
                modelName, static_cast<long long>(layers), threads, single, limit, single / limit, bandwidth / 1e9);
    const double batchLimit =
        double(batchRequests) * model.bytesPerToken() / model.bytesPerStep(batchRequests, batched.expertsRead);
    const double expertsRead =
        std::accumulate(batched.expertsRead.begin(), batched.expertsRead.end(), 0.0) / double(layers);
    std::printf("batch %s threads=%d requests=%lld speedup=%.2f limit=%.2f experts_read=%.1f\n", modelName, threads,
                static_cast<long long>(batchRequests), batched.tokensPerSecond / single, batchLimit, expertsRead);
    std::printf("regions %s threads=%d decode=%.2f decode_layer_by_layer=%.2f batch=%.2f batch_layer_by_layer=%.2f\n",
                modelName, threads, single, one.layerByLayerTokensPerSecond, batched.tokensPerSecond,
                batched.layerByLayerTokensPerSecond);
    if (full) {
        printSplit(model, 1.0 / single);
        std::printf("machine threads=%d read_bandwidth_gbps=%.1f bytes_per_token_mib=%.1f\n", threads, bandwidth / 1e9,
                    model.bytesPerToken() / 1048576);
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace
}  // namespace ploven::hybrid_decode_bench

int main(int argc, char** argv) {
    using namespace ploven::hybrid_decode_bench;
    try {
        if (argc == 5 && std::strcmp(argv[1], "--measure") == 0) {
            return measure(std::stoll(argv[2]), std::stoi(argv[3]), std::strcmp(argv[4], "full") == 0);
        }
        const std::int64_t layers = layersThatFit();
        const int cores = static_cast<int>(tensor::bench::allowedCpus().size());
        std::vector<int> counts;
        for (const int threads : {1, 2, 4, 8}) {
            if (threads <= cores) {
                counts.push_back(threads);
            }
        }
        int failures = 0;
        for (const int threads : counts) {
            failures += tensor::bench::runChildProcess({"/proc/self/exe", "--measure", std::to_string(layers),
                                                        std::to_string(threads),
                                                        threads == counts.back() ? "full" : "decode"});
        }
        return failures == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "HybridDecodeBench: %s\n", error.what());
        return 1;
    }
}

// The service's sampler and the language-model library's sampler on the same logits, where their settings mean the
// same (greedy, top-k at any temperature, top-p and min-p at temperature 1, alone and together, with a top-k past
// what the library selects): both take the same largest entry, and their draws cover exactly the entries a plain
// ranking keeps. Their random sources differ, so draws are compared
// by their support alone.

#include "Libraries/LM/LogitSampler.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashSampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <set>
#include <vector>

namespace ploven::samplerAgreementTests {
namespace {

// Ten likely entries (weights 1 down to 0.0025 of the largest), spread over the row at `positions`.
const std::vector<float> headLogits = {0, -0.3f, -0.7f, -1.2f, -1.6f, -2.3f, -3.0f, -4.0f, -5.0f, -6.0f};

struct Row {
    const char* name;
    std::vector<float> logits;
    std::vector<std::size_t> positions;
};

// The head alone, and the head scattered through a long tail that holds a few per cent of the mass, which the
// samplers' paths for full-size rows take.
std::vector<Row> rows() {
    Row small{"head alone", headLogits, {}};
    small.positions.resize(headLogits.size());
    std::iota(small.positions.begin(), small.positions.end(), 0);
    Row large{"head in a long tail", std::vector<float>(40000), {}};
    for (std::size_t i = 0; i < large.logits.size(); ++i) large.logits[i] = -16 + 4 * float(i * 7919 % 1000) / 1000;
    for (std::size_t r = 0; r < headLogits.size(); ++r) {
        large.positions.push_back((r * 3331 + 17) % large.logits.size());
        large.logits[large.positions.back()] = headLogits[r];
    }
    return {small, large};
}

struct Settings {
    const char* name;
    float temperature;
    float topP;
    int topK;
    float minP;
    // The ranks of the head the filters keep.
    std::size_t keptRanks;
};

// The ranks a plain ranking keeps, in double: the first topK, those ranked below less than topP of the row's mass,
// and those of at least minP of the largest's weight, judged at temperature 1 (top-p and min-p cases are at 1).
std::size_t referenceKeptRanks(const Row& row, const Settings& s) {
    double total = 0;
    for (const float x : row.logits) total += std::exp(double(x));
    std::size_t kept = headLogits.size();
    if (s.topK > 0) kept = std::min(kept, std::size_t(s.topK));
    double above = 0;
    for (std::size_t r = 0; r < headLogits.size(); ++r) {
        const double weight = std::exp(double(headLogits[r]));
        // Far from the bounds, so that no rounding of either sampler decides; the largest always stays.
        if (s.topP < 1 && r > 0) {
            EXPECT_GT(std::abs(above / total - s.topP), 1e-3) << r;
        }
        if (!(above < s.topP * total) || weight < s.minP) {
            kept = std::min(kept, r);
            break;
        }
        above += weight;
    }
    return std::max<std::size_t>(kept, 1);
}

TEST(SamplerAgreement, BothChainsKeepTheSameEntriesAndTakeTheSameLargest) {
    const Settings cases[] = {
        {"top-k 3", 1, 1, 3, 0, 3},
        {"top-k 3 when cold", 0.6f, 1, 3, 0, 3},
        {"top-k 5 when warm", 1.7f, 1, 5, 0, 5},
        {"top-p 0.5", 1, 0.5f, 0, 0, 2},
        {"top-p 0.8", 1, 0.8f, 0, 0, 4},
        {"top-p tiny keeps the largest", 1, 1e-6f, 0, 0, 1},
        {"min-p 0.25", 1, 1, 0, 0.25f, 4},
        {"min-p 0.45", 1, 1, 0, 0.45f, 3},
        {"top-k 4, top-p 0.7 and min-p 0.6 together", 1, 0.7f, 4, 0.6f, 2},
        {"top-k 4 and top-p 0.7 together", 1, 0.7f, 4, 0, 3},
        {"top-k 1 when cold", 0.4f, 1, 1, 0, 1},
        {"top-p 0.95", 1, 0.95f, 0, 0, 6},
        {"top-p 0.5 within top-k 8", 1, 0.5f, 8, 0, 2},
        {"top-p 0.8 within a top-k past the selected ones", 1, 0.8f, 5000, 0, 4},
        {"top-p 0.8 and min-p 0.45 together", 1, 0.8f, 0, 0.45f, 3},
        {"min-p 0.09", 1, 1, 0, 0.09f, 6},
    };
    constexpr int draws = 300;
    for (const Row& row : rows()) {
        for (const Settings& s : cases) {
            SCOPED_TRACE(std::string(row.name) + ", " + s.name);
            ASSERT_EQ(referenceKeptRanks(row, s), s.keptRanks);
            const std::set<std::int64_t> expected(row.positions.begin(),
                                                  row.positions.begin() + std::ptrdiff_t(s.keptRanks));

            lm::CategoricalSampler library({s.temperature, s.topP, s.topK, s.minP}, 11);
            PLOVENFlashRequest request;
            request.temperature = s.temperature;
            request.topP = s.topP;
            request.topK = s.topK;
            request.seed = 11;
            request.generation = PLOVENFlashGenerationOptions{};
            request.generation->minP = s.minP;
            PLOVENFlashSampler service(request);
            std::set<std::int64_t> libraryDrawn;
            std::set<std::int64_t> serviceDrawn;
            for (int i = 0; i < draws; ++i) {
                libraryDrawn.insert(library.sample(row.logits));
                serviceDrawn.insert(service.select(row.logits, std::nullopt));
            }
            EXPECT_EQ(libraryDrawn, expected);
            EXPECT_EQ(serviceDrawn, expected);

            // Greedy whatever the filters: the largest entry, the first of equals.
            std::vector<float> tied = row.logits;
            tied[row.positions[1]] = tied[row.positions[0]];
            const std::size_t first = std::min(row.positions[0], row.positions[1]);
            lm::ArgMaxSampler libraryGreedy;
            request.temperature = 0;
            PLOVENFlashSampler serviceGreedy(request);
            EXPECT_EQ(libraryGreedy.sample(row.logits), std::int64_t(row.positions[0]));
            EXPECT_EQ(serviceGreedy.select(row.logits, std::nullopt), std::int64_t(row.positions[0]));
            EXPECT_EQ(libraryGreedy.sample(tied), std::int64_t(first));
            EXPECT_EQ(serviceGreedy.select(tied, std::nullopt), std::int64_t(first));
        }
    }
}

}  // namespace
}  // namespace ploven::samplerAgreementTests

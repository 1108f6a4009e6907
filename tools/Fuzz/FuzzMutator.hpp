#pragma once

// Random mutation of byte strings for the fuzz drivers. Deterministic: the same generator seed and
// the same inputs give the same mutants on every machine (no standard distributions, whose results
// differ between libraries).

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ploven::fuzz {

class FuzzRandom {
public:
    explicit FuzzRandom(std::uint64_t seed) : engine_(seed) {}

    std::uint64_t next() { return engine_(); }
    // Uniform in [0, n); 0 when n is 0.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
    bool oneIn(std::size_t n) { return below(n) == 0; }
    // Lengths from 1 to `limit`, short ones far more often than long ones.
    std::size_t skewedLength(std::size_t limit);

private:
    std::mt19937_64 engine_;
};

class FuzzMutator {
public:
    // `dictionary` holds the format's tokens (keywords, keys, delimiters); mutants never grow past
    // `maximumBytes`.
    FuzzMutator(std::vector<std::string> dictionary, std::size_t maximumBytes);

    // One to eight stacked mutations of `input`, few far more often than many; `partner` is another
    // input to splice from.
    std::string mutate(std::string input, const std::string& partner, FuzzRandom& random) const;

private:
    void mutateOnce(std::string& data, const std::string& partner, FuzzRandom& random) const;
    void insert(std::string& data, std::size_t at, const std::string& bytes) const;

    std::vector<std::string> dictionary_;
    std::size_t maximumBytes_;
};

}  // namespace ploven::fuzz

#include "tools/Fuzz/FuzzMutator.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace ploven::fuzz {

namespace {

// Bytes that end strings, lines, numbers and UTF-8 sequences in every format read here.
constexpr std::array<char, 16> interestingBytes{'\0', '\x7f', '\x80', '\xff', '\xc0', '\xef', '\n', '\r',
                                                '"',  '\\',   '{',    '[',    ' ',    '-',    '.',  '\t'};

// Numbers at the edges of the readers' integer and floating-point types.
constexpr std::array<std::string_view, 18> interestingNumbers{
    "0",          "-0",         "-1",        "1e400",       "-1e400",  "1e-400",
    "2147483647", "2147483648", "4294967295", "4294967296", "9007199254740993",
    "9223372036854775807",      "9223372036854775808",       "18446744073709551615",
    "18446744073709551616",     "0.5",       "1E+308",      "100000000000000000000000000000"};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::size_t FuzzRandom::skewedLength(std::size_t limit) {
    if (limit <= 1) return 1;
    // A power of two up to the limit, then uniform below it.
    std::size_t bits = 0;
    while (bits < 63 && (std::size_t{1} << (bits + 1)) <= limit) ++bits;
    const std::size_t span = std::size_t{1} << below(bits + 1);
    return 1 + below(std::min(span, limit));
}

FuzzMutator::FuzzMutator(std::vector<std::string> dictionary, std::size_t maximumBytes)
    : dictionary_(std::move(dictionary)), maximumBytes_(maximumBytes) {}

std::string FuzzMutator::mutate(std::string input, const std::string& partner, FuzzRandom& random) const {
    // One mutation half of the time: the readers' formats are text with syntax, which each further
    // mutation is likely to break.
    std::size_t count = 1;
    while (count < 8 && random.oneIn(2)) count *= 2;
    for (std::size_t i = 0; i < count; ++i) mutateOnce(input, partner, random);
    return input;
}

void FuzzMutator::insert(std::string& data, std::size_t at, const std::string& bytes) const {
    if (data.size() >= maximumBytes_) return;
    data.insert(std::min(at, data.size()), bytes, 0, std::min(bytes.size(), maximumBytes_ - data.size()));
}

void FuzzMutator::mutateOnce(std::string& data, const std::string& partner, FuzzRandom& random) const {
    const std::size_t at = random.below(data.size() + 1);
    switch (random.below(12)) {
        case 0:  // flip one bit
            if (!data.empty()) data[random.below(data.size())] ^= static_cast<char>(1u << random.below(8));
            break;
        case 1:  // overwrite one byte
            if (!data.empty()) {
                data[random.below(data.size())] = random.oneIn(2) ? interestingBytes[random.below(interestingBytes.size())]
                                                                  : static_cast<char>(random.next());
            }
            break;
        case 2: {  // insert a few random bytes
            std::string bytes(1 + random.below(8), '\0');
            for (char& c : bytes) c = static_cast<char>(random.next());
            insert(data, at, bytes);
            break;
        }
        case 3: {  // insert a run of one byte, sometimes very long
            const char c = random.oneIn(2) && !data.empty() ? data[random.below(data.size())]
                                                            : interestingBytes[random.below(interestingBytes.size())];
            insert(data, at, std::string(random.skewedLength(1 << 20), c));
            break;
        }
        case 4:  // delete a range
            if (at < data.size()) data.erase(at, random.skewedLength(data.size() - at));
            break;
        case 5: {  // repeat a range of the input somewhere, several times over
            if (data.empty()) break;
            const std::size_t from = random.below(data.size());
            const std::string piece = data.substr(from, random.skewedLength(std::min<std::size_t>(data.size() - from, 4096)));
            std::string repeated;
            for (std::size_t n = random.skewedLength(256); n > 0 && repeated.size() < maximumBytes_; --n) repeated += piece;
            insert(data, at, repeated);
            break;
        }
        case 6: {  // splice: this input's head with the partner's tail, joined where both hold the same byte
            std::size_t from = random.below(partner.size() + 1);
            if (at < data.size()) {
                const std::size_t same = partner.find(data[at], from);
                if (same != std::string::npos) from = same;
            }
            data.resize(at);
            insert(data, at, partner.substr(from));
            break;
        }
        case 7: {  // insert a range of the partner
            if (partner.empty()) break;
            const std::size_t from = random.below(partner.size());
            insert(data, at, partner.substr(from, random.skewedLength(partner.size() - from)));
            break;
        }
        case 8:
        case 9: {  // a token of the format, inserted or written over the bytes there
            if (dictionary_.empty()) break;
            const std::string& token = dictionary_[random.below(dictionary_.size())];
            if (random.oneIn(2) && at < data.size()) data.erase(at, std::min(token.size(), data.size() - at));
            insert(data, at, token);
            break;
        }
        case 10: {  // a number replaced by one at the edge of a type
            std::size_t begin = at;
            while (begin < data.size() && !isDigit(data[begin])) ++begin;
            if (begin == data.size()) break;
            std::size_t end = begin;
            while (end < data.size() && isDigit(data[end])) ++end;
            if (begin > 0 && data[begin - 1] == '-') --begin;
            data.erase(begin, end - begin);
            insert(data, begin, std::string(interestingNumbers[random.below(interestingNumbers.size())]));
            break;
        }
        default:  // truncate
            data.resize(at);
            break;
    }
}

}  // namespace ploven::fuzz

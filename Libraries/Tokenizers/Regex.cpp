#include "Libraries/Tokenizers/Regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <new>

#include "Libraries/Tokenizers/TokenizerError.hpp"
#include "Libraries/Tokenizers/Utf8.hpp"

namespace tokenizers {

struct Regex::Compiled {
    pcre2_code* code = nullptr;
    // Only read while matching, so every thread shares it.
    pcre2_match_context* context = nullptr;
    bool jit = false;

    ~Compiled() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

Regex::Regex(const std::string& pattern) : compiled_(std::make_unique<Compiled>()) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                    PCRE2_UTF | PCRE2_UCP | PCRE2_NO_UTF_CHECK, &error, &offset, nullptr);
    if (compiled_->code == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        throw TokenizerError("tokenizer.json has an invalid pattern at offset " + std::to_string(offset) + ": " +
                             reinterpret_cast<const char*>(message));
    }
    compiled_->jit = pcre2_jit_compile(compiled_->code, PCRE2_JIT_COMPLETE) == 0;
    // PCRE2 stops a match after ten million steps by default, a guard against runaway
    // backtracking. Pre-tokenizer patterns take a step per character of the run a match starts in
    // ("\s*[\r\n]+" walks a run of white space to its end and back), so that default fails on
    // runs of ten million characters. The largest budget, about four billion steps, lets runs of
    // that many characters match.
    compiled_->context = pcre2_match_context_create(nullptr);
    if (compiled_->context == nullptr) throw std::bad_alloc();
    pcre2_set_match_limit(compiled_->context, UINT32_MAX);
}

Regex::~Regex() = default;

namespace {

// One match data per thread, shared by every pattern: only the whole match is read, so one
// offset pair is enough whatever the pattern's groups.
pcre2_match_data* threadMatchData() {
    struct Holder {
        pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
        ~Holder() { pcre2_match_data_free(data); }
    };
    thread_local Holder holder;
    if (holder.data == nullptr) throw TokenizerError("out of memory while matching a pattern");
    return holder.data;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> Regex::findAll(std::string_view text) const {
    std::vector<std::pair<std::size_t, std::size_t>> matches;
    // Invalid UTF-8 never reaches the pattern: callers hand in text, and the check costs a pass.
    pcre2_match_data* data = threadMatchData();
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    PCRE2_SIZE start = 0;
    while (start <= text.size()) {
        int rc = compiled_->jit ? pcre2_jit_match(compiled_->code, subject, text.size(), start, 0, data, compiled_->context)
                                : pcre2_match(compiled_->code, subject, text.size(), start, PCRE2_NO_UTF_CHECK, data, compiled_->context);
        if (rc == PCRE2_ERROR_NOMATCH) break;
        // Zero says the groups did not fit, which is expected: the whole match is still there.
        if (rc < 0) throw TokenizerError("a pre-tokenizer pattern failed to match (PCRE2 error " + std::to_string(rc) + ")");
        std::size_t begin = ovector[0], end = ovector[1];
        if (end == begin) {
            // An empty match: step over one character.
            if (begin >= text.size()) break;
            start = begin + sequenceLength(static_cast<unsigned char>(text[begin]));
            continue;
        }
        matches.emplace_back(begin, end);
        start = end;
    }
    return matches;
}

}  // namespace tokenizers

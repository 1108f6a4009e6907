/*
 * Runs two stages of streamed text output on hand-made input: a filter that ends the text at a
 * stop string, and a decoder that turns a growing token list into text pieces. The filter tests
 * feed the same text in many splits and expect the same joined result, then look at what each
 * single call releases. The decoder tests pass the whole token list so far on each call and expect
 * just the new text back. A small fake vocabulary stands in for the tokenizer, so broken
 * characters, line feeds and changed decodings can be produced at will.
 */
#include "PLOVENCore/tests/PLOVENFlashTestSupport.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashSegmentDecoder.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashStopFilter.hpp"

#include <gtest/gtest.h>

#include <map>

namespace ploven::flashStreamingTextTests {

using flashtest::flashCode;

struct StopCase {
    const char* name;
    // An empty entry has to be ignored; taken as a pattern it would match before the first byte
    // and cut everything.
    std::vector<std::string> stops;
    std::string text;
    // All the text released over the whole stream; the matched stop string and what follows it are
    // left out.
    std::string expected;
};

// The match that ends first decides the cut, and among matches ending together the longest does.
// In "abcd" both "cd" and "bcd" end at byte 4, so "bcd" wins and "a" is left. In "abcxyz" the
// match "bc" ends before "xyz" does, although "xyz" is listed first. In "aaaab!" the pattern "aab"
// matches from byte 2, so a failed partial match must fall back rather than start over.
const StopCase stopCases[] = {
    {"no stop strings", {}, "abc", "abc"},
    {"empty stop strings dropped", {""}, "abc", "abc"},
    {"simple", {"END"}, "abcENDxyz", "abc"},
    {"not present", {"END"}, "abcENxyz EN", "abcENxyz EN"},
    {"overlapping prefix", {"aab"}, "aaaab!", "aa"},
    {"self-overlapping pattern", {"abab"}, "xabababx", "x"},
    {"longest ending first wins", {"cd", "bcd"}, "abcd", "a"},
    {"earliest end wins", {"xyz", "bc"}, "abcxyz", "a"},
    {"two line feeds", {"\n\n"}, "a\nb\n\nc", "a\nb"},
    {"multi-byte", {"ß."}, "maß. groß", "ma"},
    {"multi-byte without a stop", {"ßx"}, "€ß€", "€ß€"},
    {"stop at start", {"ab"}, "abc", ""},
};

// Feeds `text` in the chunks that start at `cuts` and joins what the filter releases.
std::string filtered(const StopCase& c, const std::vector<std::size_t>& cuts) {
    PLOVENFlashStopFilter filter(c.stops);
    std::string out;
    std::size_t from = 0;
    // Runs once more than there are cuts, because the last chunk goes from the last cut to the end
    // and carries the final flag. Cuts must ascend and stay within the text; equal cuts give an
    // empty chunk.
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t to = i < cuts.size() ? cuts[i] : c.text.size();
        out += filter.append(c.text.substr(from, to - from), i == cuts.size());
        from = to;
    }
    return out;
}

TEST(FlashStopFilter, SameCutWhereverTheTextIsSplit) {
    for (const StopCase& c : stopCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(filtered(c, {}), c.expected);
        // Cuts at 0 and at the full size make the first or the final chunk empty. Other cuts land
        // inside multi-byte characters, so the filter has to work on bytes and not on whole
        // characters.
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut) EXPECT_EQ(filtered(c, {cut}), c.expected) << cut;
        for (std::size_t a = 0; a <= c.text.size(); ++a) {
            // Starting b at a includes an empty chunk in the middle.
            for (std::size_t b = a; b <= c.text.size(); ++b) EXPECT_EQ(filtered(c, {a, b}), c.expected) << a << " " << b;
        }
        std::vector<std::size_t> everyByte;
        for (std::size_t cut = 1; cut < c.text.size(); ++cut) everyByte.push_back(cut);
        EXPECT_EQ(filtered(c, everyByte), c.expected);
    }
}

TEST(FlashStopFilter, HoldsBackOnlyPossibleStarts) {
    PLOVENFlashStopFilter filter({"END"});
    // The trailing E may begin END, so it waits inside the filter until later text decides.
    EXPECT_EQ(filter.append("abcE", false), "abc");
    EXPECT_EQ(filter.append("N", false), "");
    // The D completes the held "EN", so neither the held bytes nor "xyz" come out.
    EXPECT_EQ(filter.append("Dxyz", false), "");
    EXPECT_TRUE(filter.stopped());
    // Once stopped, the filter swallows further text, even on the final call.
    EXPECT_EQ(filter.append("more", true), "");

    PLOVENFlashStopFilter lineFeeds({"\n\n"});
    EXPECT_EQ(lineFeeds.append("a\n", false), "a");
    // The b rules out a second line feed, so the held one is released in front of it.
    EXPECT_EQ(lineFeeds.append("b", false), "\nb");

    PLOVENFlashStopFilter finalCall({"END"});
    EXPECT_EQ(finalCall.append("xEN", false), "x");
    // No later text can complete the match after the final call, so the held bytes are flushed
    // even though this chunk is empty.
    EXPECT_EQ(finalCall.append("", true), "EN");
}

// A fake tokenizer: each id decodes to a fixed byte string.
struct FakeVocabulary {
    std::map<int, std::string> pieces;
    int decodes = 0;
    // Number of ids in the latest decode, which shows how much of the token list was decoded
    // again.
    std::size_t lastWindow = 0;

    // The returned callable points at this object and reads pieces when called, so the vocabulary
    // must outlive it, and later edits to pieces take effect.
    PLOVENFlashSegmentDecoder::Decode decoder() {
        return [this](const std::vector<int>& ids) {
            ++decodes;
            lastWindow = ids.size();
            std::string bytes;
            for (const int id : ids) bytes += pieces.at(id);
            return bytes;
        };
    }
};

FakeVocabulary vocabulary() {
    // Ids 4 and 5 are the first two bytes and the last byte of the euro sign. Id 6 is a complete
    // U+FFFD, and id 7 holds a carriage return and line feed in one token.
    return {{{1, "a"}, {2, "b"}, {3, "\n"}, {4, "\xE2\x82"}, {5, "\xAC"}, {6, "\xEF\xBF\xBD"}, {7, "\r\n"}, {8, "cd"}}};
}

TEST(FlashSegmentDecoder, EmitsWholeCharactersOnly) {
    auto words = vocabulary();
    PLOVENFlashSegmentDecoder decoder{.byteBudget = 100};
    std::vector<int> tokens{1, 4};
    // The "a" is complete but waits as well, since the decoded text ends inside a character.
    EXPECT_EQ(decoder.append(tokens, false, words.decoder()), "");
    EXPECT_EQ(decoder.segmentText, "");
    tokens.push_back(5);
    EXPECT_EQ(decoder.append(tokens, false, words.decoder()), "a€");
    // One byte for the letter and three for the euro sign: the count is in bytes, not characters.
    EXPECT_EQ(decoder.emittedByteCount, 4);

    PLOVENFlashSegmentDecoder unfinished{.byteBudget = 100};
    EXPECT_EQ(flashCode([&] { unfinished.append({1, 4}, true, words.decoder()); }), "incomplete_generated_unicode");
}

TEST(FlashSegmentDecoder, AGeneratedReplacementCharacterStreams) {
    auto words = vocabulary();
    PLOVENFlashSegmentDecoder decoder{.byteBudget = 100};
    // These three bytes are a real character of the output, so they must not be mistaken for the
    // sign of an unfinished one and held back.
    EXPECT_EQ(decoder.append({6}, false, words.decoder()), "\xEF\xBF\xBD");
    EXPECT_EQ(decoder.append({6, 1}, true, words.decoder()), "a");
}

TEST(FlashSegmentDecoder, WindowRestartsAtLineFeeds) {
    auto words = vocabulary();
    PLOVENFlashSegmentDecoder decoder{.byteBudget = 100};
    EXPECT_EQ(decoder.append({1, 2, 3}, false, words.decoder()), "ab\n");
    // The window restarts at the line feed token itself, index 2, and keeps its text as the known
    // start. The next call decodes ids 3 and 8 to "\ncd" and removes the known "\n", leaving "cd".
    EXPECT_EQ(decoder.segmentStart, 2);
    EXPECT_EQ(decoder.segmentText, "\n");
    EXPECT_EQ(decoder.append({1, 2, 3, 8}, false, words.decoder()), "cd");
    EXPECT_EQ(words.lastWindow, 2U);

    // A carriage return and line feed do not restart the window; neither does the final step.
    PLOVENFlashSegmentDecoder crlf{.byteBudget = 100};
    crlf.append({1, 7}, false, words.decoder());
    EXPECT_EQ(crlf.segmentStart, 0);
    PLOVENFlashSegmentDecoder last{.byteBudget = 100};
    last.append({1, 3}, true, words.decoder());
    EXPECT_EQ(last.segmentStart, 0);
}

TEST(FlashSegmentDecoder, Failures) {
    auto words = vocabulary();
    PLOVENFlashSegmentDecoder budget{.emittedByteCount = 8, .byteBudget = 10};
    // "cda" would bring the count to 11, over the budget of 10; the refused call leaves the count
    // at 8. The next decoder reaches exactly 10, which is allowed.
    EXPECT_EQ(flashCode([&] { budget.append({8, 1}, false, words.decoder()); }), "output_token_bytes_exceeded");
    EXPECT_EQ(budget.emittedByteCount, 8);
    PLOVENFlashSegmentDecoder fits{.emittedByteCount = 8, .byteBudget = 10};
    EXPECT_EQ(fits.append({8}, false, words.decoder()), "cd");
    EXPECT_EQ(fits.emittedByteCount, 10);

    PLOVENFlashSegmentDecoder shrinking{.byteBudget = 100};
    shrinking.append({1, 2}, false, words.decoder());
    // The token list may grow between calls but not shrink.
    EXPECT_EQ(flashCode([&] { shrinking.append({1}, false, words.decoder()); }), "nonmonotonic_detokenization");

    auto changing = vocabulary();
    PLOVENFlashSegmentDecoder rewritten{.byteBudget = 100};
    rewritten.append({1}, false, changing.decoder());
    // Id 1 now decodes differently, so the new text "zb" no longer begins with the "a" already
    // emitted. The token count has moved on to 2 by the time this is found, while the segment text
    // stays as it was.
    changing.pieces[1] = "z";
    EXPECT_EQ(flashCode([&] { rewritten.append({1, 2}, false, changing.decoder()); }), "nonmonotonic_detokenization");
    EXPECT_EQ(rewritten.observedTokenCount, 2);
    EXPECT_EQ(rewritten.segmentText, "a");
}

}  // namespace ploven::flashStreamingTextTests

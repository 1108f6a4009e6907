/*
 * Checks the tokenizer library at several depths: whole tokenizers, pre-tokenizers alone, the
 * streaming decoder and the UTF-8 helpers. Tests that need a tokenizer start from one small JSON
 * description built in memory, change a part of it where the case calls for that, and compare
 * exact ids, text or exception types. Its byte pieces take the ids 10 to 265, so an expected byte
 * id can be worked out by hand as 10 plus the byte. The folder tests write the same JSON to a
 * temporary directory and load it from there, and their steps depend on the files left by earlier
 * steps.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <tuple>

#include "Libraries/Tokenizers/PreTokenizer.hpp"
#include "Libraries/Tokenizers/StreamingDecoder.hpp"
#include "Libraries/Tokenizers/Tokenizer.hpp"
#include "Libraries/Tokenizers/Utf8.hpp"

namespace tokenizer_component_tests {

using tokenizers::Json;
using tokenizers::Tokenizer;
using tokenizers::TokenizerError;

// A SentencePiece-style tokenizer: a handful of pieces, byte fallback for everything else.
Json smallTokenizer() {
    Json vocab = {{"<unk>", 0}, {"<bos>", 1}, {"<eos>", 2}, {"a", 3}, {"b", 4}, {"c", 5}, {"ab", 6}, {"abc", 7}, {"\u2581", 8}, {"\u2581ab", 9}};
    // One piece per byte value right after the ten text pieces, so byte b has the id 10 + b:
    // "<0x00>" is 10 and "<0xFF>" is 265. The expected ids below rely on this layout.
    for (int b = 0; b < 256; ++b) {
        // Six characters and the terminating null make seven bytes, which fit.
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        vocab[name] = 10 + b;
    }
    // The normalizer turns spaces into U+2581 before the pre-tokenizer runs, so the split on " "
    // finds nothing to cut and the model sees the text between added tokens whole. The decoder
    // goes the other way: U+2581 back to a space, byte pieces to bytes, then everything fused. The
    // ids 300 and 301 leave a gap after 265, so ids need not be contiguous.
    return {
        {"added_tokens", Json::array({
            {{"id", 1}, {"content", "<bos>"}, {"special", true}, {"normalized", false}, {"lstrip", false}, {"rstrip", false}, {"single_word", false}},
            {{"id", 2}, {"content", "<eos>"}, {"special", true}, {"normalized", false}, {"lstrip", false}, {"rstrip", false}, {"single_word", false}},
            {{"id", 300}, {"content", "[L]"}, {"special", false}, {"normalized", false}, {"lstrip", true}, {"rstrip", true}, {"single_word", false}},
            {{"id", 301}, {"content", "cab"}, {"special", false}, {"normalized", false}, {"lstrip", false}, {"rstrip", false}, {"single_word", true}},
        })},
        {"normalizer", {{"type", "Replace"}, {"pattern", {{"String", " "}}}, {"content", "\u2581"}}},
        {"pre_tokenizer", {{"type", "Split"}, {"pattern", {{"String", " "}}}, {"behavior", "MergedWithPrevious"}, {"invert", false}}},
        {"post_processor", {{"type", "TemplateProcessing"},
                            {"single", Json::array({{{"SpecialToken", {{"id", "<bos>"}, {"type_id", 0}}}}, {{"Sequence", {{"id", "A"}, {"type_id", 0}}}}})},
                            {"special_tokens", {{"<bos>", {{"id", "<bos>"}, {"ids", {1}}, {"tokens", {"<bos>"}}}}}}}},
        {"decoder", {{"type", "Sequence"}, {"decoders", Json::array({
            {{"type", "Replace"}, {"pattern", {{"String", "\u2581"}}}, {"content", " "}}, {{"type", "ByteFallback"}}, {{"type", "Fuse"}}})}}},
        {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", Json::array({"a b", "ab c", "\u2581 ab"})}, {"unk_token", "<unk>"},
                   {"byte_fallback", true}, {"fuse_unk", true}, {"dropout", nullptr}}},
    };
}

Json smallConfig() {
    // The two forms a special token may take are both used here: a plain string for "<bos>" and an
    // object with "content" for "<eos>". The template writes roles in angle brackets, and "<user>"
    // and "<assistant>" are not added tokens, so they encode as ordinary text.
    return {{"bos_token", "<bos>"}, {"eos_token", {{"content", "<eos>"}}}, {"unk_token", "<unk>"},
            {"chat_template", "{% for m in messages %}<{{ m.role }}>{{ m.content }}{% endfor %}{% if add_generation_prompt %}<assistant>{% endif %}"}};
}

// Each call edits its own fresh copy of the JSON, so a change made for one tokenizer can't reach
// another. The null third argument stands for a tokenizer without a generation config.
std::unique_ptr<Tokenizer> smallTokenizerWith(const std::function<void(Json&)>& change = {}) {
    Json json = smallTokenizer();
    // Calling an empty std::function would throw, and the default argument is empty.
    if (change) change(json);
    return Tokenizer::fromJSON(json, smallConfig(), nullptr);
}

TEST(TokenizerComponentTests, EncodesWithMergesByteFallbackAndTheTemplateProcessor) {
    auto tokenizer = smallTokenizerWith();
    // "a b" merges first and then "ab c", which leaves the single piece 7; the 1 before it is the
    // "<bos>" put there by the template processor.
    EXPECT_EQ(tokenizer->encode("abc"), (std::vector<int>{1, 7}));
    EXPECT_EQ(tokenizer->encode("abc", false), (std::vector<int>{7}));
    // " ab" normalises to "▁ab"; "é" has no piece and falls back to its two bytes.
    EXPECT_EQ(tokenizer->encode("ab ab", false), (std::vector<int>{6, 9}));
    // The two UTF-8 bytes of "é" become 205 and 179.
    EXPECT_EQ(tokenizer->encode("é", false), (std::vector<int>{10 + 0xC3, 10 + 0xA9}));
    EXPECT_EQ(tokenizer->decode(tokenizer->encode("ab abé")), "<bos>ab abé");
    // With true as the second argument, decoding leaves out special tokens, here the leading
    // "<bos>".
    EXPECT_EQ(tokenizer->decode(tokenizer->encode("ab abé"), true), "ab abé");
    EXPECT_EQ(tokenizer->encode("<eos>", false), std::vector<int>{2});
    // With the third argument false, "<eos>" is not matched as a token. None of its five
    // characters is a piece, so each falls back to one byte id.
    EXPECT_EQ(tokenizer->encode("<eos>", false, false).size(), 5u);
    EXPECT_EQ(tokenizer->eosTokenIDs(), std::set<int>{2});
    EXPECT_EQ(tokenizer->tokenToID("abc"), 7);
    EXPECT_EQ(tokenizer->tokenToID("[L]"), 300);
    EXPECT_EQ(tokenizer->tokenToID("zzz"), std::nullopt);
    EXPECT_EQ(tokenizer->idToToken(9), "\u2581ab");
    EXPECT_EQ(tokenizer->idToToken(100000), std::nullopt);
    // The unknown token has id 0, so a caller must not read 0 as "no such token".
    EXPECT_EQ(tokenizer->unknownTokenID(), 0);
    EXPECT_EQ(tokenizer->bosTokenID(), 1);
}

// Merging remembers recent merge-table answers per thread; another model's answers must not leak in.
TEST(TokenizerComponentTests, ModelsUsedInTurnOnOneThreadKeepTheirOwnMerges) {
    auto merging = smallTokenizerWith();
    // Without "a b" the piece "ab" is never formed, so "ab c" can't apply either and every letter
    // stays on its own.
    auto plain = smallTokenizerWith([](Json& json) { json["model"]["merges"] = Json::array({"ab c"}); });
    // A word longer than the word cache keeps, so that every encoding merges afresh.
    std::string text;
    // 300 bytes: 150 pieces "ab" with the merges, 300 single letters without them.
    for (int i = 0; i < 150; ++i) text += "ab";
    // The second round matters most for the first tokenizer, which now runs after the other one
    // has used the same thread.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(merging->encode(text, false), std::vector<int>(150, 6));
        EXPECT_EQ(plain->encode(text, false).size(), 300u);
    }
}

// Ids are numbers of the file, not counts: one id near the top of the int range must cost one
// entry, not a table of two billion tokens.
TEST(TokenizerComponentTests, IdsFarAboveTheRestLoadAndRoundTrip) {
    // One below the largest 32-bit int, so that the vocabulary size, one more than this, still
    // fits.
    static constexpr int largest = 2147483646;
    auto tokenizer = smallTokenizerWith([](Json& json) {
        json["model"]["vocab"]["ca"] = largest - 1;
        json["model"]["merges"].push_back("c a");
        json["added_tokens"].push_back({{"id", largest}, {"content", "[far]"}, {"special", true}, {"normalized", false}});
    });
    EXPECT_EQ(tokenizer->vocabularySize(), largest + 1);
    // "c a" joins to the far vocabulary id, and the far added token follows it; both kinds of id
    // must survive encoding.
    EXPECT_EQ(tokenizer->encode("ca[far]", false), (std::vector<int>{largest - 1, largest}));
    // The small id 3 is mixed in so that near and far ids are looked up in one call.
    EXPECT_EQ(tokenizer->decode({3, largest - 1, largest}), "aca[far]");
    EXPECT_EQ(tokenizer->idToToken(largest - 1), "ca");
    EXPECT_EQ(tokenizer->tokenToID("ca"), largest - 1);
    // Ids between the vocabulary and the far ones, and just past the dense ones, name nothing.
    for (int id : {266, 267, 100000, largest - 2}) EXPECT_EQ(tokenizer->idToToken(id), std::nullopt) << id;
    // The last of the byte pieces, just below the gap checked above.
    EXPECT_EQ(tokenizer->idToToken(265), "<0xFF>");

    // The vocabulary size is one past the largest id and must still be an int.
    EXPECT_THROW(smallTokenizerWith([](Json& json) { json["added_tokens"][0]["id"] = largest + 1; }), TokenizerError);
}

TEST(TokenizerComponentTests, AddedTokenFlagsDecideWhereTheyMatch) {
    auto tokenizer = smallTokenizerWith();
    // lstrip and rstrip take the white space around "[L]" with them.
    EXPECT_EQ(tokenizer->encode("a  [L]  b", false), (std::vector<int>{3, 300, 4}));
    // single_word: "cab" matches alone but not inside "acab".
    EXPECT_EQ(tokenizer->encode("cab", false), std::vector<int>{301});
    // Inside "acab" the letters go through the merges instead: "a b" joins the last two, giving 3,
    // 5, 6. The check only demands that 301 is not used, and the next one that the text comes
    // back.
    EXPECT_NE(tokenizer->encode("acab", false), (std::vector<int>{3, 301}));
    EXPECT_EQ(tokenizer->decode(tokenizer->encode("acab", false)), "acab");
}

TEST(TokenizerComponentTests, StreamingDecodeHoldsBackOnlyUnfinishedCharacters) {
    auto tokenizer = smallTokenizerWith();
    // The id of a raw byte's piece, which lets the test feed broken UTF-8 that encoding a valid
    // string would not produce.
    auto byteID = [](int b) { return 10 + b; };
    tokenizers::StreamingDecoder stream(*tokenizer, false);
    EXPECT_EQ(stream.append(3), "a");
    // U+1F600 arrives one byte token at a time and is released whole.
    EXPECT_EQ(stream.append(byteID(0xF0)), "");
    // F0 announces four bytes, so nothing may be released until the fourth has come; releasing
    // earlier would show a replacement character for text that is merely unfinished.
    EXPECT_EQ(stream.append(byteID(0x9F)), "");
    EXPECT_EQ(stream.append(byteID(0x98)), "");
    EXPECT_EQ(stream.append(byteID(0x80)), "\U0001F600");
    // A byte that can never start a character is replaced at once.
    EXPECT_EQ(stream.append(byteID(0xFF)), "\xEF\xBF\xBD");
    // A lead byte followed by a byte that breaks it: one replacement, then the byte's own text.
    EXPECT_EQ(stream.append(byteID(0xE6)), "");
    // The "b" settles that E6 will never be completed, so one append returns both the replacement
    // and the letter.
    EXPECT_EQ(stream.append(4), "\xEF\xBF\xBD" "b");
    EXPECT_EQ(stream.append(byteID(0xC3)), "");
    // C3 still waits for its second byte when the stream ends. Without the call to finish, that
    // held-back byte would be lost from the output.
    EXPECT_EQ(stream.finish(), "\xEF\xBF\xBD");
}

// A truncated but well-begun sequence gives one replacement for all its bytes: E6 97 becomes a
// single U+FFFD. Bytes that can't begin any valid sequence together are replaced one by one, so ED
// A0 80 becomes three.
TEST(TokenizerComponentTests, LossyUTF8ReplacesMaximalInvalidSubparts) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE6\x97", "\xEF\xBF\xBD"},
        {"\xE6\x97" "a", "\xEF\xBF\xBD" "a"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is three bad bytes
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
        // Overlong forms: every byte is bad, as the lead byte cannot start that form.
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC1\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xE0\x9F\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x8F\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        // The shortest forms of each length, and the last code point, are kept.
        {"\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        // Past U+10FFFF.
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF5\x80\x80\x80" "a", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "a"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(tokenizers::lossyUTF8(input), expected) << input;
    // Decoded one code point at a time: the same forms are one invalid byte each.
    const std::pair<std::string, char32_t> codePoints[] = {
        {"\xC0\xAF", tokenizers::invalidCodePoint},     {"\xE0\x9F\xBF", tokenizers::invalidCodePoint},
        {"\xF0\x8F\xBF\xBF", tokenizers::invalidCodePoint}, {"\xF4\x90\x80\x80", tokenizers::invalidCodePoint},
        {"\xF4\x8F\xBF\xBF", U'\U0010FFFF'},           {"\xE0\xA0\x80", U'\u0800'},
    };
    for (const auto& [input, expected] : codePoints) {
        char32_t decoded = 0;
        // The function returns how many bytes it took and writes the code point through its last
        // argument.
        const std::size_t length = tokenizers::nextCodePoint(input, 0, decoded);
        EXPECT_EQ(decoded, expected) << input;
        // An invalid form takes one byte only, so a caller that walks through the text resumes at
        // the very next byte and can't skip a good character.
        EXPECT_EQ(length, expected == tokenizers::invalidCodePoint ? 1u : input.size()) << input;
    }
    // A start that no byte can complete is not held back for one.
    EXPECT_EQ(tokenizers::completePrefixLength("ab\xF4\x90"), 4u);
    // F4 may be followed by 80 to 8F only. So F4 8F can still become a character and is cut off,
    // leaving 2, while F4 90 above can't and counts as complete.
    EXPECT_EQ(tokenizers::completePrefixLength("ab\xF4\x8F"), 2u);
    EXPECT_EQ(tokenizers::completePrefixLength("ab\xF0\x9F"), 2u);
    EXPECT_EQ(tokenizers::completePrefixLength("ab\xFF"), 3u);
}

// Splitting changes the pieces in place. Each word is then copied into a string of its own, so the
// result does not depend on the pieces, which end with this call.
std::vector<std::string> splitWords(const tokenizers::PreTokenizer& preTokenizer, const std::string& text) {
    tokenizers::PreTokenizedText pieces(text);
    preTokenizer.split(pieces);
    std::vector<std::string> words;
    for (std::size_t i = 0; i < pieces.words.size(); ++i) words.emplace_back(pieces.word(i));
    return words;
}

TEST(TokenizerComponentTests, SplitBehaviorsCutAsTheFormatDefines) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"Removed", {"a", "b", "c"}},
        {"Isolated", {"a", "-", "-", "b", "-", "c"}},
        {"MergedWithPrevious", {"a--", "b-", "c"}},
        {"MergedWithNext", {"a", "--b", "-c"}},
        {"Contiguous", {"a", "--", "b", "-", "c"}},
    };
    for (const auto& [behavior, expected] : cases) {
        auto split = tokenizers::PreTokenizer::fromJSON(
            {{"type", "Split"}, {"pattern", {{"String", "-"}}}, {"behavior", behavior}, {"invert", false}});
        EXPECT_EQ(splitWords(*split, "a--b-c"), expected) << behavior;
    }
    // The byte-level rows show bytes as printable characters: U+0120 for a space, U+00C3 and
    // U+00A9 for the two bytes of "é". Of the two spaces before "2024" the first is a word alone
    // and the second joins the number. The first row also gains a space in front, as that is the
    // default when "add_prefix_space" is absent.
    const std::tuple<const char*, Json, const char*, std::vector<std::string>> others[] = {
        {"byte-level with its own pattern", {{"type", "ByteLevel"}}, "hello world's  2024",
         {"\u0120hello", "\u0120world", "'s", "\u0120", "\u01202024"}},
        {"byte-level without a prefix space", {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", false}}, "a b\xC3\xA9",
         {"a\u0120b\u00C3\u00A9"}},
        {"metaspace", {{"type", "Metaspace"}}, "hello world", {"\u2581hello", "\u2581world"}},
        {"metaspace unsplit", {{"type", "Metaspace"}, {"split", false}, {"prepend_scheme", "never"}}, "a b", {"a\u2581b"}},
        {"digits", {{"type", "Digits"}, {"individual_digits", true}}, "a12b", {"a", "1", "2", "b"}},
        {"whitespace", {{"type", "Whitespace"}}, "hi, you\tthere!", {"hi", ",", "you", "there", "!"}},
        {"sequence", {{"type", "Sequence"}, {"pretokenizers", Json::array({{{"type", "WhitespaceSplit"}}, {{"type", "Digits"}}})}}, "x1 y22",
         {"x", "1", "y", "22"}},
    };
    for (const auto& [name, json, text, expected] : others) {
        EXPECT_EQ(splitWords(*tokenizers::PreTokenizer::fromJSON(json), text), expected) << name;
    }
    // The pattern matches the words themselves; inverting it makes the text between them the part
    // that "Removed" drops, here ", " and "!".
    auto inverted = tokenizers::PreTokenizer::fromJSON(
        {{"type", "Split"}, {"pattern", {{"Regex", "\\p{L}+"}}}, {"behavior", "Removed"}, {"invert", true}});
    EXPECT_EQ(splitWords(*inverted, "héllo, wörld!"), (std::vector<std::string>{"héllo", "wörld"}));
}

// Each case spoils one place of a description that otherwise loads, so the failure can be put down
// to that place.
TEST(TokenizerComponentTests, MalformedOrUnsupportedFilesAreClearErrors) {
    const std::pair<const char*, std::function<void(Json&)>> cases[] = {
        {"no model", [](Json& j) { j.erase("model"); }},
        {"unigram model", [](Json& j) { j["model"]["type"] = "Unigram"; }},
        {"empty vocabulary", [](Json& j) { j["model"]["vocab"] = Json::object(); }},
        {"vocabulary id not a number", [](Json& j) { j["model"]["vocab"]["a"] = "3"; }},
        {"merge outside the vocabulary", [](Json& j) { j["model"]["merges"].push_back("x y"); }},
        {"malformed merge", [](Json& j) { j["model"]["merges"].push_back("a"); }},
        {"unknown unk token", [](Json& j) { j["model"]["unk_token"] = "<missing>"; }},
        {"dropout", [](Json& j) { j["model"]["dropout"] = 0.1; }},
        {"unknown normalizer", [](Json& j) { j["normalizer"] = {{"type", "Precompiled"}}; }},
        {"unknown pre-tokenizer", [](Json& j) { j["pre_tokenizer"] = {{"type", "BertPreTokenizer"}}; }},
        {"bad split behavior", [](Json& j) { j["pre_tokenizer"]["behavior"] = "Sideways"; }},
        {"invalid regex", [](Json& j) { j["pre_tokenizer"]["pattern"] = {{"Regex", "(unclosed"}}; }},
        {"unknown decoder", [](Json& j) { j["decoder"] = {{"type", "CTC"}}; }},
        {"unknown post-processor", [](Json& j) { j["post_processor"] = {{"type", "Mystery"}}; }},
        {"added token without content", [](Json& j) { j["added_tokens"][0].erase("content"); }},
        {"added token flag of the wrong type", [](Json& j) { j["added_tokens"][0]["lstrip"] = "yes"; }},
    };
    for (const auto& [name, change] : cases) {
        // Only TokenizerError counts: an exception of the JSON or regex library that got through
        // unconverted would fail the test.
        EXPECT_THROW(smallTokenizerWith(change), TokenizerError) << name;
    }
    Json config = smallConfig();
    // A template that doesn't parse is refused at load, not at the first rendering.
    config["chat_template"] = "{% if %}";
    EXPECT_THROW(Tokenizer::fromJSON(smallTokenizer(), config, nullptr), TokenizerError);
    EXPECT_THROW(Tokenizer::fromJSON(smallTokenizer(), smallConfig(), {{"eos_token_id", "two"}}), TokenizerError);
    config = smallConfig();
    // Neither a string nor an object with "content".
    config["eos_token"] = 5;
    EXPECT_THROW(Tokenizer::fromJSON(smallTokenizer(), config, nullptr), TokenizerError);
}

class TokenizerFolderTests : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder. Tests within one process share the name, so they rely on TearDown to start
        // empty.
        folder_ = std::filesystem::temp_directory_path() / ("tokenizer-folder-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the next load. An existing file is replaced.
    void write(const char* name, const std::string& text) { std::ofstream(folder_ / name) << text; }
    std::filesystem::path folder_;
};

TEST_F(TokenizerFolderTests, LoadsTheFilesOfAModelFolderStrictly) {
    EXPECT_THROW(Tokenizer::fromFolder(folder_), TokenizerError);
    write("tokenizer.json", smallTokenizer().dump());
    EXPECT_THROW(Tokenizer::fromFolder(folder_), TokenizerError);  // tokenizer_config.json is missing
    Json config = smallConfig();
    config.erase("chat_template");
    write("tokenizer_config.json", config.dump());
    write("generation_config.json", R"({"eos_token_id": [2, 5]})");
    auto tokenizer = Tokenizer::fromFolder(folder_);
    // The config names "<eos>", which is 2, and the generation config lists 2 and 5; as a set, 2
    // appears once.
    EXPECT_EQ(tokenizer->eosTokenIDs(), (std::set<int>{2, 5}));
    EXPECT_FALSE(tokenizer->hasChatTemplate());
    // A missing template is no error at load; it has its own exception type when a rendering is
    // asked for.
    EXPECT_THROW(tokenizer->renderChatTemplate(Json::array(), std::nullopt, Json::object(), true), tokenizers::MissingChatTemplateError);

    // The file ends with a new line that does not appear in the rendered text below.
    write("chat_template.jinja", "{{ messages[0].content }}|{{ enable_thinking }}|{{ tools | length }}|{{ bos_token }}\n");
    tokenizer = Tokenizer::fromFolder(folder_);
    nlohmann::ordered_json messages = {{{"role", "user"}, {"content", "hi"}}};
    nlohmann::ordered_json tools = {{{"type", "function"}, {"function", {{"name", "f"}}}}};
    EXPECT_EQ(tokenizer->renderChatTemplate(messages, tools, {{"enable_thinking", false}}, true), "hi|False|1|<bos>");
    // A variable that was not passed renders as nothing, and absent tools have the length 0. A
    // false that was passed renders as "False".
    EXPECT_EQ(tokenizer->renderChatTemplate(messages, std::nullopt, nlohmann::ordered_json::object(), true), "hi||0|<bos>");

    // This file may be absent, as in the next test, but when it is there it must parse.
    write("generation_config.json", "{not json");
    EXPECT_THROW(Tokenizer::fromFolder(folder_), TokenizerError);
    // Valid again, so that the next failure can come only from the truncated tokenizer.json.
    write("generation_config.json", "{}");
    write("tokenizer.json", "[1, 2");
    EXPECT_THROW(Tokenizer::fromFolder(folder_), TokenizerError);
}

// The hub's own tokenizer library takes a chat_template.jinja file over a template in tokenizer_config.json,
// for the plain and the named-list forms alike; a named tool template in the list stays.
TEST_F(TokenizerFolderTests, ChatTemplateFileWinsOverTheConfigTemplate) {
    write("tokenizer.json", smallTokenizer().dump());
    write("chat_template.jinja", "file:{{ messages[0].content }}");
    const nlohmann::ordered_json messages = {{{"role", "user"}, {"content", "hi"}}};
    // Loads the folder anew on each call, so it sees the config written just before.
    const auto render = [&] {
        return Tokenizer::fromFolder(folder_)->renderChatTemplate(messages, std::nullopt,
                                                                  nlohmann::ordered_json::object(), false);
    };

    Json config = smallConfig();
    config["chat_template"] = "config:{{ messages[0].content }}";
    write("tokenizer_config.json", config.dump());
    EXPECT_EQ(render(), "file:hi");

    // The list form: "default" gives way to the file, while "tool_use" is kept under its name and
    // chosen when tools are passed.
    config["chat_template"] = Json::array({{{"name", "default"}, {"template", "config:{{ messages[0].content }}"}},
                                           {{"name", "tool_use"}, {"template", "tools:{{ tools | length }}"}}});
    write("tokenizer_config.json", config.dump());
    EXPECT_EQ(render(), "file:hi");
    const nlohmann::ordered_json tools = {{{"type", "function"}, {"function", {{"name", "f"}}}}};
    EXPECT_EQ(Tokenizer::fromFolder(folder_)->renderChatTemplate(messages, tools, nlohmann::ordered_json::object(), false),
              "tools:1");
}

TEST(TokenizerComponentTests, ChatTemplateErrorsPassThroughUnchanged) {
    Json config = smallConfig();
    config["chat_template"] = "{{ raise_exception('Conversation roles must alternate') }}";
    auto tokenizer = Tokenizer::fromJSON(smallTokenizer(), config, nullptr);
    try {
        tokenizer->applyChatTemplate(nlohmann::ordered_json::array(), std::nullopt, nlohmann::ordered_json::object(), false);
        // Reached only when nothing was thrown.
        FAIL();
    } catch (const jinja::TemplateError& error) {
        // The message is compared exactly, so a prefix added on the way would fail here.
        EXPECT_STREQ(error.what(), "Conversation roles must alternate");
    }
    auto plain = smallTokenizerWith();
    // The prompt must encode as the rendered text does without special tokens added; a "<bos>"
    // from the template processor would put an extra 1 in front.
    EXPECT_EQ(plain->applyChatTemplate({{{"role", "user"}, {"content", "abc"}}}, std::nullopt, nlohmann::ordered_json::object(), true),
              plain->encode("<user>abc<assistant>", false));
}

}  // namespace tokenizer_component_tests

// Fuzzes tokenizer.json: a tokenizer is loaded from a folder holding the input, then encodes and
// decodes a fixed set of texts. Documented error: TokenizerError. Seeds: small files of the seed
// folder, the real tokenizers of the fixture cache, and those with their vocabulary cut down (the
// mutations then fall on the components rather than among 150 000 vocabulary entries).

#include "tools/Fuzz/FuzzHarness.hpp"

#include "Libraries/Tokenizers/StreamingDecoder.hpp"
#include "Libraries/Tokenizers/Tokenizer.hpp"

#include <set>

namespace {

// Exclusive bound: the highest ID that stays is 599.
constexpr int keptVocabularyIDs = 600;

// The texts differ in what they strain: contractions and digit runs; kinds of white space;
// accents, Japanese, letters beyond the 16-bit range, a ligature and a combining ring, which
// normalizers may rewrite; chat and sentence markers that may be special tokens; and bytes that
// are not UTF-8, among them an encoded surrogate and a value above U+10FFFF.
const std::string_view fuzzTexts[] = {
    "Hello, world! How's it going?  Numbers 12345 and 3.14159; they'll've done it.",
    "  leading and trailing spaces   \n\n\ttabs\r\nand\u00a0no-break\u3000spaces  ",
    "na\u00efve caf\u00e9 \u2014 \u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8 \U0001f642 \U0001d518\U0001d52b \u01c4 \ufb01 A\u030a",
    "<|im_start|>user\nhi<|im_end|><start_of_turn>model<end_of_turn><|begin_of_text|><s></s><unk><pad>",
    "\xff\xfe abc \xc3 \xed\xa0\x80 \xf4\x90\x80\x80",
    "",
};

// The file with only the vocabulary entries below `keptVocabularyIDs` and the merges among them.
// Keys come out sorted: reading a large vocabulary into an insertion-ordered object takes quadratic time.
std::optional<std::string> cutDown(const std::string& text) {
    // With exceptions switched off, malformed text gives a discarded value, which is not an
    // object, so the next check turns it into nullopt.
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    // Each level is checked before it is indexed, because operator[] on a mutable object inserts a
    // null for a missing key and throws on most other types.
    if (!json.is_object() || !json.contains("model") || !json["model"].is_object()) return std::nullopt;
    nlohmann::json& model = json["model"];
    if (!model.contains("vocab") || !model["vocab"].is_object()) return std::nullopt;
    nlohmann::json vocabulary = nlohmann::json::object();
    std::set<std::string> kept;
    for (const auto& [token, id] : model["vocab"].items()) {
        // Entries whose ID is not an integer are dropped rather than converted, as get would throw
        // on a string.
        if (id.is_number_integer() && id.get<std::int64_t>() < keptVocabularyIDs) {
            vocabulary[token] = id;
            kept.insert(token);
        }
    }
    // Replaced only after the loop, which iterates over the old vocabulary in place.
    model["vocab"] = vocabulary;
    // A model without merges comes out with an empty list.
    nlohmann::json merges = nlohmann::json::array();
    if (model.contains("merges") && model["merges"].is_array()) {
        for (const nlohmann::json& merge : model["merges"]) {
            std::string left, right;
            // A merge is either one string, split at its first space ("h e" gives "h" and "e"), or
            // an array of two strings. A string with no space is dropped.
            if (merge.is_string()) {
                const std::string pair = merge.get<std::string>();
                const std::size_t space = pair.find(' ');
                if (space == std::string::npos) continue;
                left = pair.substr(0, space);
                right = pair.substr(space + 1);
            } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
                left = merge[0].get<std::string>();
                right = merge[1].get<std::string>();
            }
            // Both halves and their joined form must have survived: "h e" needs "h", "e" and "he"
            // in the cut vocabulary, or the merge would name a missing token. Merges keep their
            // notation and their relative order, which is their rank in BPE.
            if (kept.contains(left) && kept.contains(right) && kept.contains(left + right)) merges.push_back(merge);
        }
    }
    model["merges"] = merges;
    // Everything outside the vocabulary and the merges is written back with its values unchanged,
    // so the normalizer, the decoder and the added tokens stay those of the real file.
    return json.dump();
}

// Gives up to two seeds for each cached file: the reduced one, if the file has the expected
// structure, and the full text in any case.
std::vector<ploven::fuzz::FuzzSeed> cachedTokenizers(const std::filesystem::path& cache) {
    std::vector<ploven::fuzz::FuzzSeed> seeds;
    for (const auto& file : ploven::fuzz::cachedModelFiles(cache, "tokenizer.json")) {
        // Takes the name of the folder three levels above the file: a/b/c/tokenizer.json gives
        // "a".
        const std::string model = file.parent_path().parent_path().parent_path().filename().string();
        std::string text = ploven::fuzz::readFile(file);
        // Has to come before the next line, which moves the text away.
        if (auto small = cutDown(text)) seeds.push_back({model + "-cut-down", std::move(*small)});
        seeds.push_back({model, std::move(text)});
    }
    return seeds;
}

// Calls the tokenizer for its side effects only and compares no results. It runs inside the
// caller's try block, so a TokenizerError from encoding or decoding counts as a refusal, just like
// one from loading.
void exercise(const tokenizers::Tokenizer& tokenizer) {
    for (std::string_view text : fuzzTexts) {
        for (const bool special : {true, false}) {
            const std::vector<int> ids = tokenizer.encode(text, special, special);
            (void)tokenizer.decode(ids, special);
            // Gets the opposite of the flag given to decode above, so over the two passes both
            // decoders run with both values.
            tokenizers::StreamingDecoder streaming(tokenizer, !special);
            for (int id : ids) (void)streaming.append(id);
            (void)streaming.finish();
        }
    }
    // Probes the edges of the ID range: one below it, the first two, the last and one past the
    // end. With 600 entries the last two are 599 and 600. Only an ID that has a token is looked up
    // in reverse, but each one is decoded.
    for (int id : {-1, 0, 1, tokenizer.vocabularySize() - 1, tokenizer.vocabularySize()}) {
        if (auto token = tokenizer.idToToken(id)) (void)tokenizer.tokenToID(*token);
        (void)tokenizer.decode({id}, false);
    }
    (void)tokenizer.bosTokenID();
    (void)tokenizer.eosTokenID();
}

}  // namespace

int main(int argc, char** argv) {
    ploven::fuzz::FuzzReader reader;
    reader.name = "tokenizer";
    reader.timeoutSeconds = 60;  // the largest real tokenizer loads in seconds under the sanitizers
    // Besides component names and keys, the list holds the space markers of Metaspace and
    // ByteLevel, a pattern with nested repetition that can make a backtracking regex engine very
    // slow, and the two largest 32-bit signed integers, where adding to an ID would overflow.
    reader.dictionary = {
        "{", "}", "[", "]", ",", ":", "\"", "null", "true", "false", "\"type\":", "\"BPE\"", "\"ByteLevel\"",
        "\"Metaspace\"", "\"Split\"", "\"Sequence\"", "\"Whitespace\"", "\"WhitespaceSplit\"", "\"Digits\"",
        "\"NFC\"", "\"NFD\"", "\"NFKC\"", "\"NFKD\"", "\"Lowercase\"", "\"Replace\"", "\"Prepend\"", "\"Strip\"",
        "\"ByteFallback\"", "\"Fuse\"", "\"TemplateProcessing\"", "\"RobertaProcessing\"", "\"BertProcessing\"",
        "\"Isolated\"", "\"Removed\"", "\"MergedWithPrevious\"", "\"MergedWithNext\"", "\"Contiguous\"",
        "\"model\":", "\"vocab\":", "\"merges\":", "\"added_tokens\":", "\"normalizer\":", "\"normalizers\":",
        "\"pre_tokenizer\":", "\"pretokenizers\":", "\"post_processor\":", "\"processors\":", "\"decoder\":",
        "\"decoders\":", "\"pattern\":", "{\"Regex\":", "{\"String\":", "\"behavior\":", "\"invert\":",
        "\"add_prefix_space\":", "\"trim_offsets\":", "\"use_regex\":", "\"prepend_scheme\":", "\"always\"",
        "\"first\"", "\"never\"", "\"replacement\":", "\"split\":", "\"individual_digits\":", "\"content\":",
        "\"id\":", "\"special\":", "\"normalized\":", "\"lstrip\":", "\"rstrip\":", "\"single_word\":",
        "\"unk_token\":", "\"byte_fallback\":", "\"fuse_unk\":", "\"ignore_merges\":", "\"dropout\":",
        "\"continuing_subword_prefix\":", "\"end_of_word_suffix\":", "\"single\":", "\"pair\":",
        "\"special_tokens\":", "\"ids\":", "\"tokens\":", "{\"SpecialToken\":", "{\"Sequence\":", "\"start\":",
        "\"stop\":", "\"strip_left\":", "\"strip_right\":", "\"sep\":", "\"cls\":", "\"<0x41>\"", "\"\\u2581\"",
        "\"\\u0120\"", "\"\\\\p{L}+\"", "\"\\\\s+(?!\\\\S)\"", "\"(?i:'s|'t)\"", "\"(a+)+$\"", "\"\\\\p{N}{1,3}\"",
        "2147483646", "2147483647", "-1"};
    reader.runtimeSeeds = cachedTokenizers;
    reader.run = [](std::string_view input, const ploven::fuzz::FuzzScratch& scratch) {
        const std::filesystem::path folder = scratch.folder / "model";
        // Does nothing when the folder is already there, so repeated runs can share it.
        std::filesystem::create_directories(folder);
        scratch.write("model/tokenizer.json", input);
        scratch.write("model/tokenizer_config.json",
                      R"({"bos_token":"<s>","eos_token":"</s>","unk_token":"<unk>","clean_up_tokenization_spaces":true})");
        try {
            // The loaded tokenizer is a temporary that lives until exercise returns, so nothing in
            // there may keep a reference to it for later.
            exercise(*tokenizers::Tokenizer::fromFolder(folder));
            return true;
        } catch (const tokenizers::TokenizerError&) {
            // Only the documented error is turned into a refusal; any other exception leaves the
            // lambda.
            return false;
        }
    };
    return ploven::fuzz::fuzzMain(argc, argv, reader);
}

/*
 * Loads a tokenizer from its JSON files and converts between text and token ids. Encoding cuts out
 * added tokens first, then sends each remaining stretch through the normalizer, the pre-tokenizer
 * and the BPE model, and lets the post-processor finish the whole id list. Decoding looks the ids
 * up, lets the decoder rewrite the token texts and joins them. The loaded parts other than the
 * model and the added tokens are optional and are tested before use. Chat messages are rendered by
 * a template to text, which is then encoded like other input.
 */
#include "Libraries/Tokenizers/Tokenizer.hpp"

#include <fstream>
#include <sstream>
#include <unordered_set>

#include "Libraries/Tokenizers/Utf8.hpp"

namespace tokenizers {

namespace {

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    // Only a file that cannot be opened counts as absent. An empty file gives an empty text, and a
    // read that breaks off throws, so a partial file is not taken for a whole one.
    if (!stream) return std::nullopt;
    std::ostringstream buffer;
    buffer << stream.rdbuf();
    if (stream.bad()) throw TokenizerError("cannot read " + path.string());
    return buffer.str();
}

Json parseFile(const std::string& text, const std::string& name) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& error) {
        throw TokenizerError(name + " is not valid JSON: " + error.what());
    }
}

Json readJSONFile(const std::filesystem::path& folder, const char* name, bool required) {
    auto text = readFile(folder / name);
    if (!text) {
        if (required) throw TokenizerError(std::string("the model folder has no ") + name);
        // Becomes a JSON null, which fromJSON() takes to mean that there are no generation
        // settings.
        return nullptr;
    }
    return parseFile(*text, name);
}

// A named token of tokenizer_config.json: a text, an added-token map with "content", or null.
std::optional<std::string> namedToken(const Json& config, const char* key) {
    if (!config.contains(key) || config.at(key).is_null()) return std::nullopt;
    const Json& value = config.at(key);
    if (value.is_string()) return value.get<std::string>();
    if (value.is_object() && value.contains("content") && value.at("content").is_string()) return value.at("content").get<std::string>();
    throw TokenizerError(std::string("tokenizer_config.json field \"") + key + "\" must be a token text");
}

std::unique_ptr<jinja::Template> compileTemplate(const std::string& source) {
    // Turns the template library's error into a TokenizerError, so that loading reports a bad
    // template like other bad settings.
    try {
        return std::make_unique<jinja::Template>(source);
    } catch (const jinja::TemplateError& error) {
        throw TokenizerError(std::string("the chat template does not parse: ") + error.what());
    }
}

// Removes the spaces that joining tokens leaves before punctuation and English contractions. The
// rules run one after another, each over the result of the last: "do n't stop ." first becomes "do
// n't stop." and then "don't stop.".
std::string cleanedUp(std::string text) {
    static const std::pair<const char*, const char*> rules[] = {
        {" .", "."}, {" ?", "?"}, {" !", "!"}, {" ,", ","}, {" ' ", "'"}, {" n't", "n't"},
        {" 'm", "'m"}, {" 's", "'s"}, {" 've", "'ve"}, {" 're", "'re"},
    };
    for (const auto& [from, to] : rules) {
        std::string out;
        std::string_view pattern(from);
        std::size_t start = 0;
        // The search goes on behind the replaced text in the source, so a rule does not look at
        // its own output again.
        for (std::size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, start)) {
            out.append(text, start, at - start);
            out += to;
            start = at + pattern.size();
        }
        out.append(text, start, std::string::npos);
        text = std::move(out);
    }
    return text;
}

}  // namespace

std::unique_ptr<Tokenizer> Tokenizer::fromFolder(const std::filesystem::path& folder) {
    Json tokenizer = readJSONFile(folder, "tokenizer.json", true);
    Json config = readJSONFile(folder, "tokenizer_config.json", true);
    // Optional: without it, the end tokens come from tokenizer_config.json alone.
    Json generation = readJSONFile(folder, "generation_config.json", false);
    // A chat_template.jinja beside the config is the model's default template, over one in the config itself.
    if (config.is_object()) {
        if (auto source = readFile(folder / "chat_template.jinja")) {
            // Indexing adds a null entry if the key is absent, and the text then replaces it
            // below.
            Json& templates = config["chat_template"];
            if (templates.is_array()) {
                Json named = Json::array();
                for (const Json& entry : templates) {
                    // Drops the old default and keeps the other templates, such as "tool_use".
                    // Malformed entries stay in the list too, so that fromJSON() can reject them.
                    if (!entry.is_object() || entry.value("name", Json()) != "default") named.push_back(entry);
                }
                named.push_back({{"name", "default"}, {"template", *source}});
                templates = std::move(named);
            } else {
                templates = *source;
            }
        }
    }
    return fromJSON(tokenizer, config, generation);
}

std::unique_ptr<Tokenizer> Tokenizer::fromJSON(const Json& json, const Json& config, const Json& generationConfig) {
    if (!json.is_object()) throw TokenizerError("tokenizer.json must hold an object");
    if (!config.is_object()) throw TokenizerError("tokenizer_config.json must hold an object");
    std::unique_ptr<Tokenizer> tokenizer(new Tokenizer());

    const Json& model = requiredField(json, "model", "tokenizer.json");
    // A model object without a "type" is taken as BPE. One that names another type is refused in
    // the next step.
    std::string type = model.is_object() && !model.contains("type") ? "BPE" : componentType(model, "the model");
    if (type != "BPE") throw TokenizerError("tokenizer.json uses the unsupported model \"" + type + "\"");
    tokenizer->model_ = std::make_unique<BPEModel>(model);

    std::vector<AddedToken> added;
    if (json.contains("added_tokens") && !json.at("added_tokens").is_null()) {
        if (!json.at("added_tokens").is_array()) throw TokenizerError("tokenizer.json \"added_tokens\" must be a list");
        for (const auto& entry : json.at("added_tokens")) added.push_back(AddedToken::fromJSON(entry));
    }
    // Collected before `added` is moved into the vocabulary, because the decoder further down
    // needs these texts.
    std::unordered_set<std::string> addedContents;
    for (const auto& token : added) addedContents.insert(token.content);
    tokenizer->added_ = std::make_unique<AddedVocabulary>(std::move(added));

    // An absent key and an explicit null come out the same. The null is static because the lambda
    // returns a reference, which must outlive the call.
    auto component = [&](const char* key) -> const Json& {
        static const Json null;
        return json.contains(key) ? json.at(key) : null;
    };
    tokenizer->normalizer_ = Normalizer::fromJSON(component("normalizer"));
    tokenizer->preTokenizer_ = PreTokenizer::fromJSON(component("pre_tokenizer"));
    tokenizer->postProcessor_ = PostProcessor::fromJSON(component("post_processor"));
    tokenizer->decoder_ = Decoder::fromJSON(component("decoder"), addedContents);

    tokenizer->bosToken_ = namedToken(config, "bos_token");
    tokenizer->eosToken_ = namedToken(config, "eos_token");
    tokenizer->unknownToken_ = namedToken(config, "unk_token");
    tokenizer->padToken_ = namedToken(config, "pad_token");
    tokenizer->cleanUpTokenizationSpaces_ = optionalFlag(config, "clean_up_tokenization_spaces", false, "tokenizer_config.json");

    if (config.contains("chat_template") && !config.at("chat_template").is_null()) {
        const Json& templates = config.at("chat_template");
        if (templates.is_string()) {
            tokenizer->chatTemplate_ = compileTemplate(templates.get<std::string>());
        } else if (templates.is_array()) {
            for (const auto& entry : templates) {
                std::string name = requiredText(entry, "name", "a named chat template");
                std::string source = requiredText(entry, "template", "a named chat template");
                // Templates with other names are read but not kept. If a name occurs twice, the
                // last one wins.
                if (name == "default") tokenizer->chatTemplate_ = compileTemplate(source);
                else if (name == "tool_use") tokenizer->toolChatTemplate_ = compileTemplate(source);
            }
        } else {
            throw TokenizerError("tokenizer_config.json \"chat_template\" must be a text or a list of named templates");
        }
    }

    // Needs the model, the added tokens and `eosToken_` in place, since the lookup uses all three.
    // An end token whose text has no id adds nothing.
    if (auto eos = tokenizer->eosTokenID()) tokenizer->eosTokenIDs_.insert(*eos);
    if (!generationConfig.is_null()) {
        if (!generationConfig.is_object()) throw TokenizerError("generation_config.json must hold an object");
        if (generationConfig.contains("eos_token_id") && !generationConfig.at("eos_token_id").is_null()) {
            const Json& eos = generationConfig.at("eos_token_id");
            auto add = [&](const Json& id) {
                // The range is checked on 64 bits before narrowing to int; otherwise 4294967298
                // could pass as token 2.
                if (!id.is_number_integer() || id.get<std::int64_t>() < 0 || id.get<std::int64_t>() > INT32_MAX) {
                    throw TokenizerError("generation_config.json \"eos_token_id\" must hold token ids");
                }
                tokenizer->eosTokenIDs_.insert(id.get<int>());
            };
            // The file may give one id or a list. These join the configured end token rather than
            // replace it: token 2 and the list [2, 5] give the ids 2 and 5.
            if (eos.is_array()) {
                for (const auto& id : eos) add(id);
            } else {
                add(eos);
            }
        }
    }
    return tokenizer;
}

// Appends the ids of one stretch of text that holds no more added tokens to look for. The model
// sees one word at a time, so no token can reach across a word border.
void Tokenizer::encodeText(std::string text, std::vector<int>& ids) const {
    PreTokenizedText words(std::move(text));
    if (preTokenizer_) preTokenizer_->split(words);
    for (std::size_t i = 0; i < words.words.size(); ++i) model_->tokenize(words.word(i), ids);
}

std::vector<int> Tokenizer::encode(std::string_view input, bool addSpecialTokens, bool parseSpecialTokens) const {
    std::string repaired;
    // Patterns are matched without a UTF-8 check, so invalid bytes must be replaced before this
    // point. `repaired` is declared outside the block because `input` views it for the rest of the
    // call.
    if (!isValidUTF8(input)) {
        repaired = lossyUTF8(input);
        input = repaired;
    }
    std::vector<int> ids;
    // About one token per three bytes of typical text; growing from empty copies the ids many times.
    ids.reserve(input.size() / 3 + 8);
    // Added tokens are searched for twice: here in the raw input, and below in the normalized text
    // for those that are to match there. A token found either way gives its id directly and skips
    // the steps after it.
    for (const auto& piece : added_->split(input, false, parseSpecialTokens)) {
        if (piece.id) {
            ids.push_back(*piece.id);
            continue;
        }
        std::string normalized = normalizer_ ? normalizer_->normalize(std::string(piece.text)) : std::string(piece.text);
        // Saves a second search and a copy of the text when no added token is matched after
        // normalizing.
        if (!added_->hasNormalizedTokens()) {
            encodeText(std::move(normalized), ids);
            continue;
        }
        for (const auto& part : added_->split(normalized, true, parseSpecialTokens)) {
            if (part.id) ids.push_back(*part.id);
            else encodeText(std::string(part.text), ids);
        }
    }
    // Runs once over the full list, not per stretch, so the special tokens go around the whole
    // input.
    if (addSpecialTokens && postProcessor_) ids = postProcessor_->process(std::move(ids));
    return ids;
}

// Returns raw bytes that may end in the middle of a character, as one character can be spread over
// several tokens. decode() replaces such bytes, while StreamingDecoder holds them back until the
// rest arrives.
std::string Tokenizer::decodeBytes(const std::vector<int>& ids, bool skipSpecialTokens) const {
    std::vector<std::string> tokens;
    tokens.reserve(ids.size());
    for (int id : ids) {
        // Added tokens come first, as in tokenToID() and idToToken(). A skipped special token does
        // not fall through to the model's entry for the same id.
        if (const AddedToken* token = added_->byID(id)) {
            if (!(skipSpecialTokens && token->special)) tokens.push_back(token->content);
        } else if (const std::string* token = model_->idToToken(id)) {
            tokens.push_back(*token);
        }
        // An id without a token decodes to nothing, as in the reference tokenizers.
    }
    // Without a decoder nothing says how tokens fit together, so they are joined with single
    // spaces: "a" and "b" give "a b".
    if (!decoder_) {
        std::string joined;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (i > 0) joined += ' ';
            joined += tokens[i];
        }
        return joined;
    }
    // Rewrites the list in place; the results are then joined with nothing between them.
    decoder_->decode(tokens);
    std::string joined;
    for (const auto& token : tokens) joined += token;
    return joined;
}

std::string Tokenizer::decode(const std::vector<int>& ids, bool skipSpecialTokens) const {
    std::string text = lossyUTF8(decodeBytes(ids, skipSpecialTokens));
    return cleanUpTokenizationSpaces_ ? cleanedUp(std::move(text)) : text;
}

std::optional<int> Tokenizer::tokenToID(std::string_view token) const {
    if (const AddedToken* added = added_->byContent(token)) return added->id;
    return model_->tokenToID(token);
}

std::optional<std::string> Tokenizer::idToToken(int id) const {
    if (const AddedToken* added = added_->byID(id)) return added->content;
    if (const std::string* token = model_->idToToken(id)) return *token;
    return std::nullopt;
}

int Tokenizer::vocabularySize() const {
    int size = model_->vocabularySize();
    // Added ids may lie past the model's own, and the size must cover the highest. With 1000 model
    // tokens and an added id 1005 the result is 1006, even if the ids between have no token.
    for (const auto& token : added_->tokens()) size = std::max(size, token.id + 1);
    return size;
}

// Only added tokens carry the flag, so an id known to the model alone is never special.
bool Tokenizer::isSpecial(int id) const {
    const AddedToken* token = added_->byID(id);
    return token != nullptr && token->special;
}

// Empty both when the configuration names no such token and when its text has no id.
std::optional<int> Tokenizer::bosTokenID() const { return bosToken_ ? tokenToID(*bosToken_) : std::nullopt; }
std::optional<int> Tokenizer::eosTokenID() const { return eosToken_ ? tokenToID(*eosToken_) : std::nullopt; }
std::optional<int> Tokenizer::unknownTokenID() const { return unknownToken_ ? tokenToID(*unknownToken_) : std::nullopt; }

std::string Tokenizer::renderChatTemplate(const nlohmann::ordered_json& messages, const std::optional<nlohmann::ordered_json>& tools,
                                          const nlohmann::ordered_json& additionalContext, bool addGenerationPrompt) const {
    // The tool template is used only if tools were passed and one was loaded. Otherwise the
    // default template is used, and it still receives the tools through the context.
    const jinja::Template* chosen = tools && toolChatTemplate_ ? toolChatTemplate_.get() : chatTemplate_.get();
    if (chosen == nullptr) throw MissingChatTemplateError();
    if (!messages.is_array()) throw TokenizerError("chat messages must be a list");
    if (!additionalContext.is_null() && !additionalContext.is_object()) throw TokenizerError("the additional template context must be an object");

    nlohmann::ordered_json context = nlohmann::ordered_json::object();
    const std::pair<const char*, const std::optional<std::string>*> specials[] = {
        {"bos_token", &bosToken_}, {"eos_token", &eosToken_}, {"unk_token", &unknownToken_}, {"pad_token", &padToken_}};
    for (const auto& [key, value] : specials) {
        // A token that is not configured is left out of the context instead of being set to null.
        if (*value) context[key] = **value;
    }
    if (additionalContext.is_object()) {
        // The order of writing decides who wins. Values from the caller replace the special tokens
        // above, while the messages, any tools passed and the prompt flag are written afterwards
        // and replace the caller's values.
        for (const auto& [key, value] : additionalContext.items()) context[key] = value;
    }
    context["messages"] = messages;
    if (tools) context["tools"] = *tools;
    context["add_generation_prompt"] = addGenerationPrompt;
    return chosen->render(context);
}

std::vector<int> Tokenizer::applyChatTemplate(const nlohmann::ordered_json& messages, const std::optional<nlohmann::ordered_json>& tools,
                                              const nlohmann::ordered_json& additionalContext, bool addGenerationPrompt) const {
    // Passes false for adding special tokens, because a template can write them itself, for
    // example through `bos_token`, and the post-processor could then add them a second time.
    return encode(renderChatTemplate(messages, tools, additionalContext, addGenerationPrompt), false);
}

}  // namespace tokenizers

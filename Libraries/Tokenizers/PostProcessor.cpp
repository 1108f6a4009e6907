/*
 * Builds steps that add special ids around a tokenized sequence, from the JSON description of each
 * type. TemplateProcessing, BertProcessing and RobertaProcessing all end as a Surround that holds
 * two fixed runs of ids, so the JSON is read and checked once and process only concatenates.
 * Sequence runs its steps in order, each on the output of the one before.
 */
#include "Libraries/Tokenizers/PostProcessor.hpp"

namespace tokenizers {

namespace {

// A fixed run of ids before and after the sequence (TemplateProcessing, BERT and RoBERTa forms).
class Surround final : public PostProcessor {
public:
    Surround(std::vector<int> before, std::vector<int> after) : before_(std::move(before)), after_(std::move(after)) {}
    // With before {1} and after {2}, the ids {7, 8} become {1, 7, 8, 2}; an empty input still gets
    // both runs.
    std::vector<int> process(std::vector<int> ids) const override {
        std::vector<int> out = before_;
        out.insert(out.end(), ids.begin(), ids.end());
        out.insert(out.end(), after_.begin(), after_.end());
        return out;
    }

private:
    std::vector<int> before_, after_;
};

// Returns the ids unchanged; it serves the ByteLevel type, which is accepted but adds no ids.
class Passthrough final : public PostProcessor {
public:
    std::vector<int> process(std::vector<int> ids) const override { return ids; }
};

class Sequence final : public PostProcessor {
public:
    explicit Sequence(std::vector<std::unique_ptr<PostProcessor>> steps) : steps_(std::move(steps)) {}
    std::vector<int> process(std::vector<int> ids) const override {
        // A later Surround goes outside an earlier one.
        for (const auto& step : steps_) ids = step->process(std::move(ids));
        return ids;
    }

private:
    std::vector<std::unique_ptr<PostProcessor>> steps_;
};

// Splits the "single" template at its Sequence item: ids of special tokens before it go to
// `before`, the rest to `after`. In a template of one special token, the sequence and another
// special token, each side gets one token's ids. The sequence has to appear exactly once, while
// one special token may expand to several ids.
std::unique_ptr<PostProcessor> templateProcessing(const Json& json) {
    const std::string where = "the TemplateProcessing post-processor";
    const Json& single = requiredField(json, "single", where);
    const Json& specials = requiredField(json, "special_tokens", where);
    if (!single.is_array() || !specials.is_object()) throw TokenizerError(where + " is malformed");
    std::vector<int> before, after;
    bool seenSequence = false;
    for (const auto& item : single) {
        if (item.contains("Sequence")) {
            if (seenSequence) throw TokenizerError(where + " names the sequence twice");
            seenSequence = true;
            continue;
        }
        std::string name = requiredText(requiredField(item, "SpecialToken", where), "id", where);
        if (!specials.contains(name)) throw TokenizerError(where + " names the unknown special token \"" + name + "\"");
        const Json& ids = requiredField(specials.at(name), "ids", where);
        if (!ids.is_array()) throw TokenizerError(where + " has malformed ids for \"" + name + "\"");
        for (const auto& id : ids) {
            // The type is tested before get, and the range on 64 bits before the value is narrowed
            // to int.
            if (!id.is_number_integer() || id.get<std::int64_t>() < 0 || id.get<std::int64_t>() > INT32_MAX) {
                throw TokenizerError(where + " has an invalid id for \"" + name + "\"");
            }
            (seenSequence ? after : before).push_back(id.get<int>());
        }
    }
    if (!seenSequence) throw TokenizerError(where + " does not place the sequence");
    return std::make_unique<Surround>(std::move(before), std::move(after));
}

}  // namespace

std::unique_ptr<PostProcessor> PostProcessor::fromJSON(const Json& json) {
    if (json.is_null()) return nullptr;
    const std::string type = componentType(json, "the post-processor");
    if (type == "TemplateProcessing") return templateProcessing(json);
    if (type == "ByteLevel") return std::make_unique<Passthrough>();
    if (type == "BertProcessing" || type == "RobertaProcessing") {
        auto special = [&](const char* key) {
            const Json& pair = requiredField(json, key, "the " + type + " post-processor");
            // The pair is [text, id]; only the id is used, so the text is not checked.
            if (!pair.is_array() || pair.size() != 2 || !pair[1].is_number_integer()) {
                throw TokenizerError("the " + type + " post-processor's \"" + key + "\" is malformed");
            }
            return pair[1].get<int>();
        };
        return std::make_unique<Surround>(std::vector<int>{special("cls")}, std::vector<int>{special("sep")});
    }
    if (type == "Sequence") {
        const Json& list = requiredField(json, "processors", "the Sequence post-processor");
        if (!list.is_array()) throw TokenizerError("the Sequence post-processor's \"processors\" must be a list");
        std::vector<std::unique_ptr<PostProcessor>> steps;
        for (const auto& item : list) {
            // Null entries give no step, so Sequence::process does not meet a null pointer.
            if (auto step = fromJSON(item)) steps.push_back(std::move(step));
        }
        return std::make_unique<Sequence>(std::move(steps));
    }
    throw TokenizerError("tokenizer.json uses the unsupported post-processor \"" + type + "\"");
}

}  // namespace tokenizers

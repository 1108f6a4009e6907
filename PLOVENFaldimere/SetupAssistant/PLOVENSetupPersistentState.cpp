/*
 * Writes the setup progress as a JSON object and reads it back from bytes. Reading parses once,
 * then runs the same strict member check twice: with the current third key, then with the earlier
 * one. A form counts only if its version number matches too, and decoding errors become an empty
 * result for the caller.
 */
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupPersistentState.hpp"

#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"

#include <string>

namespace ploven {

namespace {

struct DecodedMembers {
    std::int64_t schemaVersion;
    bool isCompleted;
    bool flag;
    PLOVENSetupStep lastStep;
};

// Every member is required; `flagKey` is the form's third member. Throws on anything else.
DecodedMembers decodeForm(const Json& document, std::string_view flagKey) {
    const JSONDecodingContext context;
    if (!document.is_object()) context.fail("expected an object");
    // The explicit reference return type avoids copying the member; the reference stays valid as
    // long as the document does.
    const auto member = [&](std::string_view key) -> const Json& {
        const auto found = document.find(std::string(key));
        if (found == document.end()) context.key(key).fail("the key is missing");
        return *found;
    };
    const Json& version = member("schemaVersion");
    const Json& completed = member("isCompleted");
    const Json& flag = member(flagKey);
    const Json& step = member("lastStep");
    // The types are checked before the conversions below, since get would turn a number such as
    // 2.5 into an integer without complaint.
    if (!version.is_number_integer()) context.key("schemaVersion").fail("expected an integer");
    if (!completed.is_boolean()) context.key("isCompleted").fail("expected a Boolean");
    if (!flag.is_boolean()) context.key(flagKey).fail("expected a Boolean");
    return {version.get<std::int64_t>(), completed.get<bool>(), flag.get<bool>(),
            decodeSetupStep(step, context.key("lastStep"))};
}

}  // namespace

std::vector<std::uint8_t> PLOVENSetupPersistentState::encoded() const {
    Json object = Json::object();
    // The field is written as it stands: a state whose version is not 2 gives bytes that decode
    // reads as none.
    object["schemaVersion"] = schemaVersion;
    object["isCompleted"] = isCompleted;
    object["suppressesAutomaticPresentation"] = suppressesAutomaticPresentation;
    object["lastStep"] = std::string(enumText(lastStep));
    const std::string text = object.dump();
    return {text.begin(), text.end()};
}

std::optional<PLOVENSetupPersistentState::Loaded> PLOVENSetupPersistentState::decode(const std::vector<std::uint8_t>& bytes) {
    Json document;
    try {
        document = parseJSON(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const JSONDecodingError&) {
        return std::nullopt;
    }
    try {
        const DecodedMembers current = decodeForm(document, "suppressesAutomaticPresentation");
        // Another version does not throw; control falls through to the earlier form.
        if (current.schemaVersion == currentSchemaVersion) {
            return Loaded{{current.schemaVersion, current.isCompleted, current.flag, current.lastStep}, false};
        }
    } catch (const JSONDecodingError&) {
        // Not the current form: the earlier one is tried.
        logIgnoredFailure(*applicationLogger(setupAssistantLogCategory), "Reading the setup state in its current form");
    }
    try {
        const DecodedMembers earlier = decodeForm(document, "didPresentAutomatically");
        if (earlier.schemaVersion == 1) {
            // The old flag must be a Boolean but is not carried over. Version 1, completed, with
            // step "licence" becomes version 2, completed, not suppressed, at step memory, with
            // migrated true.
            return Loaded{{currentSchemaVersion, earlier.isCompleted, false, earlier.lastStep}, true};
        }
    } catch (const JSONDecodingError&) {
        // Neither form: the state is read as missing.
        logIgnoredFailure(*applicationLogger(setupAssistantLogCategory), "Reading the setup state in its earlier form", spdlog::level::warn);
    }
    // Also reached without a warning, when the earlier form decodes but its version is not 1.
    return std::nullopt;
}

}  // namespace ploven

/*
 * Checks the identifiers of a local model choice and converts the choice to and from its stored
 * JSON. Reading does not apply validIdentifier(), so a caller that needs usable identifiers asks
 * isValid() afterwards.
 */
#include "PLOVENFaldimere/CompanionCharacters/CompanionCharacter.hpp"

#include <QChar>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

namespace ploven {

bool CompanionModelChoice::validIdentifier(std::string_view text) {
    const QString string = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Trimming serves only the blank test: surrounding spaces are accepted. The limit counts
    // bytes, so "é" uses two of the 512.
    if (string.trimmed().isEmpty() || text.size() > 512) return false;
    // Goes by whole code points, because a character outside the basic plane is two units in a
    // QString and its halves would hide its category.
    for (const uint scalar : string.toUcs4()) {
        const QChar::Category category = QChar::category(scalar);
        if (category == QChar::Other_Control || category == QChar::Other_Format) return false;
    }
    return true;
}

std::string CompanionModelChoice::json() const {
    // The ordered type keeps insertion order, which fixes the stored text. Both strings must be
    // UTF-8, since dump() throws otherwise.
    nlohmann::ordered_json local;
    local["id"] = id;
    local["revision"] = revision;
    nlohmann::ordered_json document;
    document["local"] = std::move(local);
    return document.dump();
}

std::optional<CompanionModelChoice> CompanionModelChoice::fromJSON(std::string_view text, std::string* error) {
    const auto fail = [error](std::string reason) -> std::optional<CompanionModelChoice> {
        if (error) *error = std::move(reason);
        return std::nullopt;
    };
    // With exceptions switched off, malformed text yields a discarded value, which the next line
    // tests.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) return fail("The data is not JSON.");
    if (!document.is_object()) return fail("Expected an object.");
    const auto local = document.find("local");
    if (local == document.end()) return fail("Invalid number of keys found, expected one.");
    if (!local->is_object()) return fail("Expected an object under \"local\".");
    CompanionModelChoice choice;
    // `id` is tested first, so when both members are missing the reason names "id". `choice` is
    // returned only after both fields were filled.
    for (const auto& [key, field] : {std::pair{"id", &choice.id}, std::pair{"revision", &choice.revision}}) {
        const auto member = local->find(key);
        if (member == local->end()) return fail(std::string("No value for key \"") + key + "\".");
        if (!member->is_string()) return fail(std::string("Expected a string for key \"") + key + "\".");
        *field = member->get<std::string>();
    }
    return choice;
}

}  // namespace ploven

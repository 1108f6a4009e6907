/*
 * Builds the table from file extension to format and feeds it to a hash. The constructor is the
 * one place that fills the map, and `textualV1()` passes its fixed table through it as well. The
 * map is sorted by key, so the hash does not depend on the order in which entries were given.
 */
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentTypeRegistry.hpp"

#include "PLOVENCore/Foundation/Logging.hpp"
#include "PLOVENCore/Foundation/Text.hpp"

#include <cstdlib>

namespace ploven {

PLOVENAttachmentTypeRegistry::PLOVENAttachmentTypeRegistry(
    const std::map<std::string, PLOVENAttachmentFormat>& formatsByExtension) {
    for (const auto& [extension, format] : formatsByExtension) {
        // `emplace` keeps the existing entry and returns false, so `MD` beside `md` ends the
        // program here instead of silently losing one of the two formats.
        if (!formatsByExtension_.emplace(lowercased(extension), format).second) {
            logger(applicationLogSubsystem, "Attachments")->critical("Two registry extensions are equal after lower-casing.");
            std::abort();
        }
    }
}

const PLOVENAttachmentTypeRegistry& PLOVENAttachmentTypeRegistry::textualV1() {
    using enum PLOVENAttachmentFormat;
    // A local static is initialised once even when several threads arrive together.
    static const PLOVENAttachmentTypeRegistry registry({
        {"txt", plainText},   {"text", plainText}, {"md", markdown},     {"markdown", markdown}, {"json", json},
        {"xml", xml},         {"csv", csv},        {"yaml", yaml},       {"yml", yaml},          {"swift", sourceCode},
        {"c", sourceCode},    {"h", sourceCode},   {"m", sourceCode},    {"mm", sourceCode},     {"cpp", sourceCode},
        {"hpp", sourceCode},  {"js", sourceCode},  {"ts", sourceCode},   {"py", sourceCode},     {"java", sourceCode},
        {"kt", sourceCode},   {"rs", sourceCode},  {"go", sourceCode},   {"rb", sourceCode},     {"php", sourceCode},
        {"sh", sourceCode},   {"sql", sourceCode}, {"css", sourceCode},  {"html", sourceCode},
    });
    return registry;
}

void PLOVENAttachmentTypeRegistry::hash(Hasher& hasher) const {
    hasher.combine(formatsByExtension_.size());
    for (const auto& [extension, format] : formatsByExtension_) hasher.combine(extension).combine(format);
}

}  // namespace ploven

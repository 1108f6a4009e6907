#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentFormat.hpp"

#include <map>
#include <string>

namespace ploven {

// The table from lower-case file extension (without the dot) to attachment format.
class PLOVENAttachmentTypeRegistry {
public:
    // Lower-cases every key. Two keys that become equal stop the program: registries are built
    // from fixed tables, so that is a programming error.
    explicit PLOVENAttachmentTypeRegistry(const std::map<std::string, PLOVENAttachmentFormat>& formatsByExtension);

    // The built-in registry of textual formats, built once on first use.
    static const PLOVENAttachmentTypeRegistry& textualV1();

    const std::map<std::string, PLOVENAttachmentFormat>& formatsByExtension() const { return formatsByExtension_; }

    void hash(Hasher& hasher) const;
    friend bool operator==(const PLOVENAttachmentTypeRegistry&, const PLOVENAttachmentTypeRegistry&) = default;

private:
    std::map<std::string, PLOVENAttachmentFormat> formatsByExtension_;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENAttachmentTypeRegistry> : ploven::RecordHash<ploven::PLOVENAttachmentTypeRegistry> {};

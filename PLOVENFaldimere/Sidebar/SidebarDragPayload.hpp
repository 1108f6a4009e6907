#pragma once

// The plain-text payloads of the sidebar's drags: "session:" or "folder:" followed by the identifier's
// canonical UUID text. A dropped text is only ever read as one of these two forms and yields nothing
// but an identifier, which the workspace model then validates; nothing else in it is used.

#include "PLOVENCore/Foundation/UUID.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ploven {

struct SidebarDragPayload {
    enum class Kind { session, folder };

    Kind kind = Kind::session;
    UUID id;

    static std::string sessionText(const UUID& sessionID);
    static std::string folderText(const UUID& folderID);

    // A text that begins with "session:" (or else "folder:") and, with every occurrence of that prefix
    // removed, is a UUID of either letter case; none for anything else.
    static std::optional<SidebarDragPayload> parse(std::string_view text);

    friend bool operator==(const SidebarDragPayload&, const SidebarDragPayload&) = default;
};

}  // namespace ploven

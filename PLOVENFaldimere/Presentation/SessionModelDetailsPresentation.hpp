#pragma once

// The "Models used in this Session" section at the top of the transcript: one row per model revision
// that answered, with the catalogue's facts and the links a user may open. Links are https only:
// the model page is the hub's fixed address followed by a checked repository id, and a terms link
// that is not an https address is left out (the others keep their positions).

#include "PLOVENFaldimere/Presentation/SessionModelAuditRecord.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

struct SessionModelDetailsPresentation {
    struct Link {
        std::string title;
        std::string url;
        std::string accessibilityID;
        friend bool operator==(const Link&, const Link&) = default;
    };
    struct Row {
        std::string accessibilityID;
        bool hasMetadata = false;
        // With metadata: the catalogue block.
        std::string displayName;
        std::string publisherLine;
        std::string repositoryLine;
        std::string revisionLine;
        std::string licenceLine;
        std::string commercialUse;
        std::optional<Link> modelPage;
        std::vector<Link> termsLinks;
        // Without: the identity and the notice.
        std::string identity;
        std::string requestCountText;
        friend bool operator==(const Row&, const Row&) = default;
    };

    static constexpr std::string_view notice =
        "Every listed identity comes from an immutable saved request. These are third-party models; PLOVEN "
        "compatibility work is not an endorsement.";
    static constexpr std::string_view unavailableNotice =
        "Third-party metadata is unavailable for this exact saved model revision.";

    // Empty when no request was answered: the section is then not shown.
    std::string title;
    std::vector<Row> rows;

    static SessionModelDetailsPresentation of(const std::vector<SessionModelAuditRecord>& records);
    // "owner/name": letters, digits, ".", "_" and "-", each part starting with a letter or digit, at
    // most 96 characters, without ".." or "--".
    static bool isValidRepositoryID(std::string_view repository);
    // The hub's page of a valid repository; nothing otherwise.
    static std::optional<std::string> modelPageURL(std::string_view repository);
    static std::string requestCountText(std::int64_t count);

    friend bool operator==(const SessionModelDetailsPresentation&, const SessionModelDetailsPresentation&) = default;
};

}  // namespace ploven

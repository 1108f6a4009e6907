#pragma once

// The manifest of a portable session export, "manifest.json": what the folder holds (each file with
// its size and SHA-256), the session and its turns, the models they used and the outcome of copying
// each attachment. Its own times are UTC texts with milliseconds; the shared records nested in it
// (summary, request snapshot, generation metrics) keep their own JSON form with whole-second dates.

#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENSessionSummary.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeErrorCode.hpp"
#include "PLOVENCore/SessionData/PLOVENGenerationMetrics.hpp"
#include "PLOVENCore/SessionData/PLOVENRequestSnapshot.hpp"
#include "PLOVENCore/SessionData/PLOVENTurnRole.hpp"
#include "PLOVENCore/SessionData/PLOVENTurnState.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

struct PLOVENSessionExportManifest {
    static constexpr std::string_view formatTag = "ploven.session-export.v2";

    struct FileRecord {
        // Relative to the export folder, "/" between levels.
        std::string relativePath;
        std::int64_t byteCount = 0;
        std::string sha256;

        Json toJSON(JSONForm form = JSONForm::document) const;
        static FileRecord fromJSON(const Json& json, const JSONDecodingContext& context = {});
        friend bool operator==(const FileRecord&, const FileRecord&) = default;
    };

    struct Session {
        UUID id;
        std::string title;
        std::string createdAtUTC;
        std::string updatedAtUTC;
        bool isPinned = false;
        bool isArchived = false;
        std::optional<UUID> projectID;
        std::optional<std::string> projectName;
        std::optional<PLOVENSessionSummary> summary;

        Json toJSON(JSONForm form = JSONForm::document) const;
        static Session fromJSON(const Json& json, const JSONDecodingContext& context = {});
    };

    struct Turn {
        UUID id;
        UUID requestID;
        PLOVENTurnRole role = PLOVENTurnRole::user;
        std::string text;
        PLOVENTurnState state = PLOVENTurnState::completed;
        std::string modelID;
        std::string modelRevision;
        std::string createdAtUTC;
        std::optional<std::string> completedAtUTC;
        std::optional<RuntimeErrorCode> errorCode;
        std::optional<std::string> errorMessage;
        std::optional<PLOVENRequestSnapshot> requestSnapshot;
        std::optional<PLOVENGenerationMetrics> generationMetrics;

        Json toJSON(JSONForm form = JSONForm::document) const;
        static Turn fromJSON(const Json& json, const JSONDecodingContext& context = {});
    };

    struct Model {
        std::string modelID;
        std::string immutableRevision;
        std::string classification;
        std::string metadataStatus;
        std::optional<std::string> displayName;
        std::optional<std::string> publisher;
        std::optional<std::string> repository;
        std::optional<std::string> licence;
        std::optional<std::string> commercialUse;
        std::optional<std::string> modelPage;

        Json toJSON(JSONForm form = JSONForm::document) const;
        static Model fromJSON(const Json& json, const JSONDecodingContext& context = {});
        friend bool operator==(const Model&, const Model&) = default;
    };

    struct Attachment {
        UUID id;
        UUID requestID;
        std::string displayName;
        std::optional<std::string> expectedSHA256;
        bool copied = false;
        std::optional<std::string> relativePath;
        std::optional<std::int64_t> byteCount;
        std::optional<std::string> actualSHA256;
        std::optional<std::string> error;

        Json toJSON(JSONForm form = JSONForm::document) const;
        static Attachment fromJSON(const Json& json, const JSONDecodingContext& context = {});
        friend bool operator==(const Attachment&, const Attachment&) = default;
    };

    std::string schema{formatTag};
    std::string exportedAtUTC;
    std::string application;
    std::string applicationVersion;
    std::optional<std::string> applicationBuild;
    Session session;
    std::vector<FileRecord> files;
    std::vector<Model> models;
    std::vector<Turn> turns;
    std::vector<Attachment> attachments;
    std::vector<FileRecord> artifacts;
    std::vector<std::string> notes;

    Json toJSON(JSONForm form = JSONForm::document) const;
    // Required keys present with the right kinds, identifiers and raw values known; optional keys
    // absent or null; unknown keys ignored. Checks no content (that is the validator's).
    static PLOVENSessionExportManifest fromJSON(const Json& json, const JSONDecodingContext& context = {});

    // The bytes of "manifest.json": pretty-printed, keys sorted at every depth, every "/" escaped.
    std::string encoded() const;
    // Throws JSONDecodingError for anything that is not such a manifest.
    static PLOVENSessionExportManifest decode(std::string_view bytes);
};

}  // namespace ploven

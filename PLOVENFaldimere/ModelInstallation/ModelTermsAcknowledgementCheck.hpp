#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

struct CuratedModel;

// Whether the user accepted exactly this model revision's terms, under the catalogue's acknowledgement
// version, and authorised its download: one matching record among the model's acknowledgement files.
// Reads the disk on every call and keeps nothing; never throws.
class ModelTermsAcknowledgementCheck {
public:
    ModelTermsAcknowledgementCheck() = delete;

    // The SHA-256 of the terms snapshot; none for a model without a revision.
    static std::optional<std::string> currentTermsDigest(const CuratedModel& model,
                                                         std::string_view acknowledgementVersion);

    // `acknowledgementVersion`: the loaded catalogue's, none without a catalogue. `modelsRoot`: the
    // library's models folder, whose compliance folder holds the records.
    static bool hasAcceptedAcknowledgement(const CuratedModel& model,
                                           const std::optional<std::string>& acknowledgementVersion,
                                           const std::filesystem::path& modelsRoot);
};

}  // namespace ploven

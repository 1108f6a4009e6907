/*
 * Answers whether the user has already accepted the terms of exactly this model revision, by
 * searching the JSON records stored for the model. The terms digest is computed afresh from the
 * model and the acknowledgement version, then each readable record is compared with it and with
 * the model's present details until one matches in full. Nothing is written, and a missing folder
 * or an unreadable record simply acknowledges nothing.
 */
#include "PLOVENFaldimere/ModelInstallation/ModelTermsAcknowledgementCheck.hpp"

#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"
#include "PLOVENFaldimere/ModelInstallation/ManagedModelInstaller.hpp"

#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENCore/Catalogue/ModelAcknowledgementRecord.hpp"
#include "PLOVENCore/Catalogue/ModelAcknowledgementStore.hpp"

#include <fstream>
#include <iterator>

namespace ploven {

namespace {

namespace fs = std::filesystem;

// Records are a few hundred bytes; a far larger file is not one.
constexpr std::streamsize maximumRecordBytes = 1024 * 1024;

std::optional<std::string> readRecordFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return std::nullopt;
    // One byte more than the limit is requested so that an oversized file shows itself: a file of
    // exactly 1048576 bytes passes, while a longer one fills the extra byte and is refused.
    std::string text(static_cast<std::size_t>(maximumRecordBytes) + 1, '\0');
    stream.read(text.data(), maximumRecordBytes + 1);
    // Reaching the end of a shorter file sets the stream's eof and fail flags, which is the normal
    // case here, so only bad() counts as a read error.
    if (stream.bad() || stream.gcount() > maximumRecordBytes) return std::nullopt;
    text.resize(static_cast<std::size_t>(stream.gcount()));
    return text;
}

}  // namespace

std::optional<std::string> ModelTermsAcknowledgementCheck::currentTermsDigest(const CuratedModel& model,
                                                                             std::string_view acknowledgementVersion) {
    if (!model.revision) return std::nullopt;
    return ModelAcknowledgementStore::termsDigest(model, acknowledgementVersion);
}

bool ModelTermsAcknowledgementCheck::hasAcceptedAcknowledgement(
    const CuratedModel& model, const std::optional<std::string>& acknowledgementVersion, const fs::path& modelsRoot) {
    if (!model.revision || !acknowledgementVersion) return false;
    // The id becomes a folder name: only the strict form may.
    if (!ManagedModelInstaller::hasSafeIdentity(model)) return false;
    const auto digest = currentTermsDigest(model, *acknowledgementVersion);
    if (!digest) return false;
    const fs::path folder = ManagedModelInstaller::complianceFolder(modelsRoot) / "ModelAcknowledgements" / model.id;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    // A model that was never acknowledged may have no folder, and that is a plain no.
    if (error) return false;
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) return false;
        if (entries->path().extension() != ".json") continue;
        const auto text = readRecordFile(entries->path());
        // An unreadable file ends only its own turn; another record in the folder may still match.
        if (!text) continue;
        try {
            const auto record =
                ModelAcknowledgementRecord::fromJSON(parseJSON(*text), {.path = {}, .form = JSONForm::document});
            // Every field must agree, so a change of licence, publisher, revision or
            // acknowledgement version makes older records stop counting. Both consent flags must
            // be set too: accepted terms without permission for the download are not enough.
            if (record.schemaVersion == 1 && record.modelID == model.id && record.repository == model.repository &&
                record.revision == *model.revision && record.publisher == model.publisher &&
                record.licence == model.licence && record.commercialUse == model.commercialUse &&
                record.acknowledgementVersion == *acknowledgementVersion && record.termsDigestAlgorithm == "SHA-256" &&
                record.termsDigestSHA256 == *digest && record.acceptedTerms && record.authorizedNetworkDownload) {
                return true;
            }
        } catch (const std::exception&) {
            // A record that does not decode acknowledges nothing.
            logIgnoredFailure(*applicationLogger(modelLibraryLogCategory), "Reading a model terms acknowledgement", spdlog::level::warn);
        }
    }
    return false;
}

}  // namespace ploven

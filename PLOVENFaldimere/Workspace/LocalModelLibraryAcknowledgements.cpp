// Whether the user accepted exactly a model revision's current terms: the records the
// acknowledgement store keeps in the Compliance folder.

#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"

#include "PLOVENCore/Catalogue/CatalogueFiles.hpp"
#include "PLOVENCore/Catalogue/ModelAcknowledgementRecord.hpp"
#include "PLOVENCore/Catalogue/ModelAcknowledgementStore.hpp"
#include "PLOVENFaldimere/ModelLibrary/Installation/ManagedModelInstaller.hpp"

namespace ploven {

namespace {

namespace fs = std::filesystem;

std::string acknowledgementKey(const CuratedModel& model) { return model.id + "@" + model.revision.value_or(""); }

}  // namespace

std::optional<std::string> LocalModelLibrary::currentTermsDigest(const CuratedModel& model) const {
    if (!model.revision || !catalogue_) return std::nullopt;
    return ModelAcknowledgementStore::termsDigest(model, catalogue_->acknowledgementVersion);
}

bool LocalModelLibrary::readAcceptedAcknowledgement(const CuratedModel& model) const {
    const auto digest = currentTermsDigest(model);
    if (!digest) return false;
    const fs::path folder = ManagedModelInstaller::complianceFolder(root_) / "ModelAcknowledgements" / model.id;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return false;
    for (const fs::directory_entry& entry : entries) {
        if (entry.path().extension() != ".json") continue;
        try {
            const auto record = ModelAcknowledgementRecord::fromJSON(parseJSON(catalogueFiles::readWholeFile(entry.path())));
            if (record.schemaVersion == 1 && record.modelID == model.id && record.repository == model.repository &&
                record.revision == *model.revision && record.publisher == model.publisher &&
                record.licence == model.licence && record.commercialUse == model.commercialUse &&
                record.acknowledgementVersion == catalogue_->acknowledgementVersion &&
                record.termsDigestAlgorithm == "SHA-256" && record.termsDigestSHA256 == *digest &&
                record.acceptedTerms && record.authorizedNetworkDownload) {
                return true;
            }
        } catch (const std::exception&) {
            // An unreadable or malformed record is skipped.
        }
    }
    return false;
}

bool LocalModelLibrary::hasAcceptedAcknowledgement(const CuratedModel& model) const {
    if (!model.revision || !catalogue_) return false;
    if (root_.empty()) return inMemoryAcknowledgements_.contains(acknowledgementKey(model));
    const std::string key = acknowledgementKey(model);
    if (const auto known = acknowledgementAnswers_.find(key); known != acknowledgementAnswers_.end()) return known->second;
    const bool accepted = readAcceptedAcknowledgement(model);
    acknowledgementAnswers_[key] = accepted;
    return accepted;
}

void LocalModelLibrary::refreshAcknowledgements() {
    acknowledgementAnswers_.clear();
    emit changed();
}

void LocalModelLibrary::recordAcceptedAcknowledgement(const CuratedModel& model) {
    inMemoryAcknowledgements_.insert(acknowledgementKey(model));
    emit changed();
}

}  // namespace ploven

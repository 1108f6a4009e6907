// Whether the user accepted exactly a model revision's current terms, kept per model until the
// records may have changed, so that views asking often never read the disk.

#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"

#include "PLOVENFaldimere/ModelInstallation/ModelTermsAcknowledgementCheck.hpp"

namespace ploven {

namespace {

std::string acknowledgementKey(const CuratedModel& model) { return model.id + "@" + model.revision.value_or(""); }

}  // namespace

bool LocalModelLibrary::hasAcceptedAcknowledgement(const CuratedModel& model) const {
    if (!model.revision || !catalogue_) return false;
    if (root_.empty()) return inMemoryAcknowledgements_.contains(acknowledgementKey(model));
    const std::string key = acknowledgementKey(model);
    if (const auto known = acknowledgementAnswers_.find(key); known != acknowledgementAnswers_.end()) return known->second;
    const bool accepted =
        ModelTermsAcknowledgementCheck::hasAcceptedAcknowledgement(model, catalogue_->acknowledgementVersion, root_);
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

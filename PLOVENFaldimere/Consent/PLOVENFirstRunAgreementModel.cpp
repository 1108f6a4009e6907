/*
 * Combines the age confirmation with the list model's ticks and tracks the document in the sheet.
 * A change to either confirmation reaches the views through `confirmationsChanged`, on which they
 * reread `allRequirementsConfirmed`.
 */
#include "PLOVENFaldimere/Consent/PLOVENFirstRunAgreementModel.hpp"

#include "PLOVENFaldimere/Consent/PLOVENConsentPolicy.hpp"

namespace ploven {

PLOVENFirstRunAgreementModel::PLOVENFirstRunAgreementModel(PLOVENFirstRunConsentCoordinator* consent,
                                                           const std::filesystem::path& folder, QObject* parent)
    : QObject(parent),
      consent_(consent),
      documents_(new PLOVENConsentDocumentListModel(PLOVENConsentPolicy::requiredDocuments(), folder, this)) {
    // Without this forwarding, a tick or a failed check would not update the combined state.
    connect(documents_, &PLOVENConsentDocumentListModel::acceptanceChanged, this,
            &PLOVENFirstRunAgreementModel::confirmationsChanged);
}

void PLOVENFirstRunAgreementModel::setConfirmedMinimumAge(bool confirmed) {
    if (confirmed == confirmedMinimumAge_) {
        return;
    }
    confirmedMinimumAge_ = confirmed;
    emit confirmationsChanged();
}

bool PLOVENFirstRunAgreementModel::allRequirementsConfirmed() const {
    return confirmedMinimumAge_ && documents_->allAccepted();
}

QString PLOVENFirstRunAgreementModel::ageStatement() const {
    return tr("I confirm that I am at least %1 years old.").arg(PLOVENConsentPolicy::minimumAgeYears);
}

bool PLOVENFirstRunAgreementModel::setDocumentAccepted(const QString& documentID, bool accepted) {
    return documents_->setAccepted(documentID, accepted);
}

// An unknown id leaves the sheet as it is.
void PLOVENFirstRunAgreementModel::presentDocument(const QString& documentID) {
    PLOVENLegalDocumentModel* document = documents_->legalDocument(documentID);
    if (document == nullptr) {
        return;
    }
    // Runs even if this document is already in the sheet, so each request checks the file again,
    // while the signal below is sent only when the document differs.
    document->verify();
    if (document != presentedDocument_) {
        presentedDocument_ = document;
        emit presentedDocumentChanged();
    }
}

void PLOVENFirstRunAgreementModel::dismissDocument() {
    if (presentedDocument_ == nullptr) {
        return;
    }
    // Closes the sheet only; the ticks are untouched.
    presentedDocument_ = nullptr;
    emit presentedDocumentChanged();
}

}  // namespace ploven

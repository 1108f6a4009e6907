#pragma once

// The state of the first-run agreement window: one confirmation per required document, the age
// confirmation, and the document shown in the sheet. Nothing of it is stored; acceptance itself is
// the consent coordinator's. "Accept and Continue" is enabled exactly while every document has passed
// its integrity check and is ticked and the age is confirmed.

#include "PLOVENFaldimere/Consent/PLOVENConsentDocumentListModel.hpp"
#include "PLOVENFaldimere/Consent/PLOVENFirstRunConsentCoordinator.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQmlIntegration>

#include <filesystem>

namespace ploven {

class PLOVENFirstRunAgreementModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The agreement's model is made by the application.")
    Q_PROPERTY(ploven::PLOVENFirstRunConsentCoordinator* consent READ consent CONSTANT)
    Q_PROPERTY(ploven::PLOVENConsentDocumentListModel* documents READ documents CONSTANT)
    Q_PROPERTY(bool confirmedMinimumAge READ confirmedMinimumAge WRITE setConfirmedMinimumAge NOTIFY confirmationsChanged)
    Q_PROPERTY(bool allRequirementsConfirmed READ allRequirementsConfirmed NOTIFY confirmationsChanged)
    Q_PROPERTY(QString ageStatement READ ageStatement CONSTANT)
    // The document shown in the sheet, or null.
    Q_PROPERTY(ploven::PLOVENLegalDocumentModel* presentedDocument READ presentedDocument NOTIFY presentedDocumentChanged)

public:
    // `folder` holds the packaged legal files (PLOVENConsentPolicy::packagedLegalFolder()).
    PLOVENFirstRunAgreementModel(PLOVENFirstRunConsentCoordinator* consent, const std::filesystem::path& folder,
                                 QObject* parent = nullptr);

    PLOVENFirstRunConsentCoordinator* consent() const { return consent_; }
    PLOVENConsentDocumentListModel* documents() const { return documents_; }
    bool confirmedMinimumAge() const { return confirmedMinimumAge_; }
    void setConfirmedMinimumAge(bool confirmed);
    bool allRequirementsConfirmed() const;
    QString ageStatement() const;
    PLOVENLegalDocumentModel* presentedDocument() const { return presentedDocument_; }

    // Ticks or clears a document's checkbox; ticking a document that has not passed its check does
    // nothing and answers false.
    Q_INVOKABLE bool setDocumentAccepted(const QString& documentID, bool accepted);
    // Shows the document in the sheet, checking its file again.
    Q_INVOKABLE void presentDocument(const QString& documentID);
    Q_INVOKABLE void dismissDocument();

signals:
    void confirmationsChanged();
    void presentedDocumentChanged();

private:
    QPointer<PLOVENFirstRunConsentCoordinator> consent_;
    PLOVENConsentDocumentListModel* documents_;
    bool confirmedMinimumAge_ = false;
    QPointer<PLOVENLegalDocumentModel> presentedDocument_;
};

}  // namespace ploven

#pragma once

// The rows of the first-run agreement: one per required document, in the policy's order, with its
// integrity and whether the user has ticked it. A document can be ticked only once its packaged file
// has passed the integrity check; one that fails it (now or on a later check) is unticked and stays so.

#include "PLOVENFaldimere/Consent/PLOVENLegalDocumentModel.hpp"

#include <QAbstractListModel>
#include <QtQmlIntegration>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace ploven {

class PLOVENConsentDocumentListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The agreement's documents come with its model.")

public:
    enum Role {
        documentIDRole = Qt::UserRole + 1,  // QString
        headingRole,                        // QString: title and version
        titleRole,                          // QString
        acceptanceStatementRole,            // QString, verbatim
        integrityRole,                      // PLOVENLegalDocumentModel::Integrity
        canTickRole,                        // bool: the document passed its check
        isAcceptedRole,                     // bool
        legalDocumentRole,                  // PLOVENLegalDocumentModel*
    };

    PLOVENConsentDocumentListModel(const std::vector<PLOVENConsentDocument>& documents,
                                   const std::filesystem::path& folder, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // False, changing nothing, for a document that is unknown or has not passed its check.
    bool setAccepted(const QString& documentID, bool accepted);
    // Every document passed its check and is ticked.
    bool allAccepted() const;
    const std::set<std::string>& acceptedDocumentIDs() const { return acceptedDocumentIDs_; }
    PLOVENLegalDocumentModel* legalDocument(const QString& documentID) const;

signals:
    // Whenever a document is ticked or unticked.
    void acceptanceChanged();

private:
    int rowOf(const QString& documentID) const;
    void integrityChangedAt(int row);

    std::vector<PLOVENLegalDocumentModel*> rows_;
    std::set<std::string> acceptedDocumentIDs_;
};

}  // namespace ploven

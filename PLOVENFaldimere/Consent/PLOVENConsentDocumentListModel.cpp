/*
 * Joins two kinds of state per document: the integrity held by its legal document model and the
 * tick held here as an id in a set. Ticks come in through `setAccepted()`, integrity changes
 * through a signal from the row's document model, and both end in `dataChanged` for the row and
 * `acceptanceChanged` for the whole. The rows are fixed at construction.
 */
#include "PLOVENFaldimere/Consent/PLOVENConsentDocumentListModel.hpp"

#include <algorithm>

namespace ploven {

PLOVENConsentDocumentListModel::PLOVENConsentDocumentListModel(const std::vector<PLOVENConsentDocument>& documents,
                                                               const std::filesystem::path& folder, QObject* parent)
    : QAbstractListModel(parent) {
    for (const PLOVENConsentDocument& document : documents) {
        // Parented to this model, which therefore deletes it; `rows_` holds plain pointers.
        auto* legal = new PLOVENLegalDocumentModel(document, folder, this);
        // Taken before the push, so it is the new element's own index. The lambda keeps it for
        // good, which holds only while rows are never removed or reordered.
        const int row = static_cast<int>(rows_.size());
        connect(legal, &PLOVENLegalDocumentModel::integrityChanged, this, [this, row] { integrityChangedAt(row); });
        rows_.push_back(legal);
    }
}

int PLOVENConsentDocumentListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant PLOVENConsentDocumentListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const PLOVENLegalDocumentModel* legal = rows_[static_cast<std::size_t>(index.row())];
    const PLOVENConsentDocument& document = legal->document();
    switch (role) {
        case Qt::DisplayRole:
        case headingRole: return legal->heading();
        case documentIDRole: return legal->documentID();
        case titleRole: return legal->title();
        case acceptanceStatementRole: return QString::fromStdString(document.acceptanceStatement());
        case integrityRole: return QVariant::fromValue(legal->integrity());
        // Any state but Verified refuses the tick, as `setAccepted()` does.
        case canTickRole: return legal->integrity() == PLOVENLegalDocumentModel::Integrity::Verified;
        case isAcceptedRole: return acceptedDocumentIDs_.contains(document.id);
        // The variant carries a non-const pointer, the type that the views' property system knows.
        case legalDocumentRole: return QVariant::fromValue(const_cast<PLOVENLegalDocumentModel*>(legal));
        default: return {};
    }
}

QHash<int, QByteArray> PLOVENConsentDocumentListModel::roleNames() const {
    return {{documentIDRole, "documentID"},
            {headingRole, "heading"},
            {titleRole, "title"},
            {acceptanceStatementRole, "acceptanceStatement"},
            {integrityRole, "integrity"},
            {canTickRole, "canTick"},
            {isAcceptedRole, "isAccepted"},
            {legalDocumentRole, "legalDocument"}};
}

// Integrity is asked only when ticking; clearing a tick is allowed in any state.
bool PLOVENConsentDocumentListModel::setAccepted(const QString& documentID, bool accepted) {
    const int row = rowOf(documentID);
    if (row < 0) {
        return false;
    }
    const PLOVENLegalDocumentModel* legal = rows_[static_cast<std::size_t>(row)];
    if (accepted && legal->integrity() != PLOVENLegalDocumentModel::Integrity::Verified) {
        return false;
    }
    const std::string& id = legal->document().id;
    // Already as asked: a success, but with no signals.
    if (acceptedDocumentIDs_.contains(id) == accepted) {
        return true;
    }
    if (accepted) {
        acceptedDocumentIDs_.insert(id);
    } else {
        acceptedDocumentIDs_.erase(id);
    }
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, {isAcceptedRole});
    emit acceptanceChanged();
    return true;
}

// Integrity is tested again beside the tick, because `integrityChangedAt()` drops the tick only on
// Failed; in any other unverified state the id may still be in the set. An empty list would answer
// true.
bool PLOVENConsentDocumentListModel::allAccepted() const {
    return std::all_of(rows_.begin(), rows_.end(), [this](const PLOVENLegalDocumentModel* legal) {
        return legal->integrity() == PLOVENLegalDocumentModel::Integrity::Verified &&
               acceptedDocumentIDs_.contains(legal->document().id);
    });
}

PLOVENLegalDocumentModel* PLOVENConsentDocumentListModel::legalDocument(const QString& documentID) const {
    const int row = rowOf(documentID);
    return row < 0 ? nullptr : rows_[static_cast<std::size_t>(row)];
}

// Gives -1 for an unknown id, which callers must test before using it as an index.
int PLOVENConsentDocumentListModel::rowOf(const QString& documentID) const {
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (rows_[row]->documentID() == documentID) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

void PLOVENConsentDocumentListModel::integrityChangedAt(int row) {
    const PLOVENLegalDocumentModel* legal = rows_[static_cast<std::size_t>(row)];
    // A document that no longer passes cannot stay accepted (a file damaged after the first check).
    if (legal->integrity() == PLOVENLegalDocumentModel::Integrity::Failed) {
        // Erased before the signals go out, so listeners that ask again see the tick gone. An id
        // that was not ticked is simply not found.
        acceptedDocumentIDs_.erase(legal->document().id);
    }
    const QModelIndex changed = index(row);
    // All three roles can change with integrity, the tick included because of the erasure above.
    emit dataChanged(changed, changed, {integrityRole, canTickRole, isAcceptedRole});
    // Acceptance as a whole depends on every document's check.
    emit acceptanceChanged();
}

}  // namespace ploven

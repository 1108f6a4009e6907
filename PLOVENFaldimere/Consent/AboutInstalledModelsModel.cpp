/*
 * Turns the library's disclosure records into list rows and keeps those rows in step with the
 * library between refreshes. `refresh()` builds a new list and merges it into `records_`,
 * announcing each insertion, removal and change, so an attached view is never reset. It then works
 * out the content state and fallback description, which share one signal. `data()` reads
 * `records_` alone and formats on request, so a library change shows up only after the next
 * `refresh()`.
 */
#include "PLOVENFaldimere/Consent/AboutInstalledModelsModel.hpp"

#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"

#include <QVariantMap>

#include <algorithm>
#include <limits>

namespace ploven {

namespace {

// The strings are read as UTF-8, which is what `fromStdString` expects.
QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

// Keeps a reference, not a copy, so the library must outlive this model.
AboutInstalledModelsModel::AboutInstalledModelsModel(const LocalModelLibrary& library, QObject* parent)
    : QAbstractListModel(parent), library_(library) {
    // Fills the rows at once, so the model is usable without a further call; nobody is connected
    // yet to hear the signals.
    refresh();
}

// The order matters: the view sets the last paragraph as secondary, so a new one belongs before it
// unless it is to take over that style.
QStringList AboutInstalledModelsModel::noticeParagraphs() const {
    return {
        tr("Installed AI models are created, trained, converted, or published by independent third parties. They "
           "are not developed, trained, controlled, owned, or endorsed by PLOVEN."),
        tr("Each model is governed by its own licence, acceptable-use terms, notices, and possible restrictions. "
           "You are responsible for determining whether your use and use of generated output are permitted."),
        tr("Outputs may be inaccurate, incomplete, biased, offensive, unsafe, unlawful, infringing, or otherwise "
           "unsuitable. Review output before relying on, publishing, sharing, executing, or otherwise using it."),
        tr("PLOVEN compatibility testing means only that identified files passed defined technical checks on "
           "specified hardware; it is not an endorsement or a guarantee of quality, accuracy, safety, legality, "
           "provenance, or continued compatibility."),
    };
}

// A valid parent is a row of this flat list, and rows have no children.
int AboutInstalledModelsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(records_.size());
}

QVariant AboutInstalledModelsModel::data(const QModelIndex& index, int role) const {
    // Rejects a foreign, out-of-range or nested index, which makes the unchecked subscript below
    // valid.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    // The reference lasts only for this call; `refresh()` may move or erase the record.
    const InstalledModelDisclosure& record = records_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case modelIDRole: return text(record.id);
        case Qt::DisplayRole:
        case displayNameRole: return text(record.displayName);
        case publisherLineRole: return tr("Publisher: ") + text(record.publisher);
        case repositoryLineRole: return tr("Repository: ") + text(record.repository);
        case revisionLineRole: return tr("Immutable revision: ") + text(record.revision);
        case managedFilesRole:
            // A negative size is raised to 0 before the cast, since -1 would otherwise turn into
            // the largest unsigned 64-bit number.
            return text(formattedByteCount(static_cast<std::uint64_t>(std::max<std::int64_t>(record.declaredInstalledBytes, 0))));
        case validatedEnvelopeRole:
            // An empty string rather than an invalid variant, so the view gets the same type with
            // or without a value.
            if (!record.validatedEnvelopeBytes) return QString();
            // Capped at the largest signed 64-bit value: 2^63 bytes would be formatted as 2^63 -
            // 1.
            return text(formattedByteCount(std::min<std::uint64_t>(
                *record.validatedEnvelopeBytes, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))));
        case licenceLineRole: return tr("Licence: ") + text(record.licence);
        case commercialUseRole: return text(record.commercialUse);
        case termsLinksRole: {
            QVariantList links;
            // `number` counts skipped links too, so an identifier follows the link's place in the
            // record. If link 0 is not openable, the first entry returned for model "m" ends in
            // "m-1", not "m-0".
            for (std::size_t number = 0; number < record.termsLinks.size(); ++number) {
                const CuratedModelTermsLink& link = record.termsLinks[number];
                if (!isOpenableHttpsLink(link.url)) continue;
                links.append(QVariantMap{
                    {QStringLiteral("label"), text(link.label)},
                    {QStringLiteral("url"), text(link.url)},
                    {QStringLiteral("identifier"),
                     QStringLiteral("about-installed-model-terms-%1-%2").arg(text(record.id)).arg(number)}});
            }
            return links;
        }
        case modelPageRole: return text(record.modelPage);
        case isDefaultRole: return record.isDefault;
        case isProtectedFallbackRole: return record.isProtectedFallback;
        default: return {};
    }
}

// These are the names delegates bind to. They replace the base class's default names, so a new
// role needs an entry here as well as a case in `data()`.
QHash<int, QByteArray> AboutInstalledModelsModel::roleNames() const {
    return {{modelIDRole, "modelID"},
            {displayNameRole, "displayName"},
            {publisherLineRole, "publisherLine"},
            {repositoryLineRole, "repositoryLine"},
            {revisionLineRole, "revisionLine"},
            {managedFilesRole, "managedFiles"},
            {validatedEnvelopeRole, "validatedEnvelope"},
            {licenceLineRole, "licenceLine"},
            {commercialUseRole, "commercialUse"},
            {termsLinksRole, "termsLinks"},
            {modelPageRole, "modelPage"},
            {isDefaultRole, "isDefault"},
            {isProtectedFallbackRole, "isProtectedFallback"}};
}

// Before each step, rows 0 to `row` - 1 already match the new list. Going from A, B, C to A, C, D:
// A stays, B is removed when C is found one place further on, and D is inserted at row 2. A model
// that moved ahead of others is kept, while those it passed are removed and inserted again: A, B
// to B, A removes A and puts it back at row 1.
void AboutInstalledModelsModel::refresh() {
    std::vector<InstalledModelDisclosure> records = InstalledModelDisclosure::records(library_);
    // Identity is the id alone; a record with the same id but other details is an update, not a
    // new row.
    const auto sameModel = [](const InstalledModelDisclosure& a, const InstalledModelDisclosure& b) { return a.id == b.id; };
    // Rows keep their places in catalogue order: walk both lists, removing rows that went and
    // inserting rows that came, and updating rows that stayed.
    std::size_t row = 0;
    for (std::size_t next = 0; next < records.size(); ++next) {
        // The search starts at `row`, so rows already settled are not matched again.
        const auto found = std::find_if(records_.begin() + static_cast<std::ptrdiff_t>(row), records_.end(),
                                        [&](const InstalledModelDisclosure& old) { return sameModel(old, records[next]); });
        if (found == records_.end()) {
            // Qt needs the list changed between the begin and end calls, with the row numbers as
            // they are before the change.
            beginInsertRows({}, static_cast<int>(row), static_cast<int>(row));
            records_.insert(records_.begin() + static_cast<std::ptrdiff_t>(row), records[next]);
            endInsertRows();
        } else {
            // The number of old rows standing before the match. With `row` 1 and the match at 3,
            // `gone` is 2: rows 1 to 2 go and the match slides down to row 1.
            const auto gone = static_cast<std::size_t>(found - records_.begin()) - row;
            if (gone > 0) {
                beginRemoveRows({}, static_cast<int>(row), static_cast<int>(row + gone - 1));
                records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(row),
                               records_.begin() + static_cast<std::ptrdiff_t>(row + gone));
                endRemoveRows();
            }
            // Compares whole records, so an unchanged row sends no signal; a changed one names no
            // roles, which tells views to reread them all.
            if (!(records_[row] == records[next])) {
                records_[row] = records[next];
                emit dataChanged(index(static_cast<int>(row)), index(static_cast<int>(row)));
            }
        }
        ++row;
    }
    // Old rows beyond the new list's end: from A, B, C to A, `row` ends at 1 and rows 1 to 2 are
    // removed.
    if (row < records_.size()) {
        beginRemoveRows({}, static_cast<int>(row), static_cast<int>(records_.size() - 1));
        records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(row), records_.end());
        endRemoveRows();
    }

    // The catalogue is tested first, so an empty list without one reads as unavailable and not as
    // nothing installed.
    const Content content = !library_.catalogue() ? Content::CatalogueUnavailable
                            : records_.empty()    ? Content::NoInstalledModels
                                                  : Content::Models;
    // Worked out in every state, so a new library message is announced even if the content state
    // stays the same.
    const QString description = library_.errorMessage()
                                    ? text(*library_.errorMessage())
                                    : tr("PLOVEN cannot audit installed models without its validated catalogue.");
    if (content != content_ || description != unavailableDescription_) {
        content_ = content;
        unavailableDescription_ = description;
        emit contentChanged();
    }
}

}  // namespace ploven

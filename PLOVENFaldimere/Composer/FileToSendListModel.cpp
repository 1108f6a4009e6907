#include "PLOVENFaldimere/Composer/FileToSendListModel.hpp"

#include "PLOVENFaldimere/Presentation/ComposerPresentation.hpp"

namespace ploven {

void FileToSendListModel::setFiles(std::vector<FileToSend> files) {
    if (files == files_) return;
    beginResetModel();
    files_ = std::move(files);
    endResetModel();
    emit countChanged();
}

int FileToSendListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(files_.size());
}

QVariant FileToSendListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const FileToSend& file = files_[static_cast<std::size_t>(index.row())];
    const auto text = [](std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); };
    switch (role) {
        case attachmentIDRole: return QString::fromStdString(file.attachment.id.uuidString());
        case Qt::DisplayRole:
        case displayNameRole: return QString::fromStdString(file.attachment.displayName);
        case iconRole: return text(composerPresentation::formatIcon(file.attachment.format));
        case summaryRole: return QString::fromStdString(composerPresentation::attachmentSummaryText(file.attachment));
        case originCaptionRole: return text(originCaption(file.origin));
        case isManualRole: return file.origin == FileToSend::Origin::manual;
        default: return {};
    }
}

QHash<int, QByteArray> FileToSendListModel::roleNames() const {
    return {{attachmentIDRole, "attachmentID"}, {displayNameRole, "displayName"},      {iconRole, "icon"},
            {summaryRole, "summary"},           {originCaptionRole, "originCaption"}, {isManualRole, "isManual"}};
}

}  // namespace ploven

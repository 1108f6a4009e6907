#pragma once

// The composer's files to send, one row per file, in the order the request carries them.

#ifndef Q_MOC_RUN
#include "PLOVENFaldimere/Composer/FilesToSend.hpp"
#include "PLOVENFaldimere/Foundation/ValueListModel.hpp"
#endif

#include <QtQml/qqmlregistration.h>

#include <vector>

namespace ploven {

class FileToSendListModel : public ValueListModel<FileToSendListModel, FileToSend> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Each composer view model has its own.")

public:
    enum Role {
        // The attachment's id, upper-case UUID text.
        attachmentIDRole = Qt::UserRole + 1,
        displayNameRole,
        // The format's symbol name ("doc.text", "photo", ...).
        iconRole,
        summaryRole,
        originCaptionRole,
        // Added by the user (Remove takes it out) rather than by the context strategy (Remove excludes it).
        isManualRole,
    };
    Q_ENUM(Role)

    using ValueListModel::ValueListModel;

    static UUID keyOf(const FileToSend& file) { return file.attachment.id; }
    static QList<int> changedRoles(const FileToSend& before, const FileToSend& after);
    QVariant value(const FileToSend& file, int role) const;
    QHash<int, QByteArray> roleNames() const override;
};

}  // namespace ploven

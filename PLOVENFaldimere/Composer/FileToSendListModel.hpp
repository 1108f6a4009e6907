#pragma once

// The composer's files to send, one row per file, in the order the request carries them.

#ifndef Q_MOC_RUN
#include "PLOVENFaldimere/Composer/FilesToSend.hpp"
#endif

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace ploven {

class FileToSendListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Each composer view model has its own.")
    // The number of rows, for the views that show or hide themselves by it.
    Q_PROPERTY(int count READ count NOTIFY countChanged)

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

    explicit FileToSendListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    // Resets the rows only when the files changed.
    void setFiles(std::vector<FileToSend> files);
    const std::vector<FileToSend>& files() const { return files_; }

    int count() const { return rowCount(); }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    std::vector<FileToSend> files_;
};

}  // namespace ploven

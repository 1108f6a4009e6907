#pragma once

// The About Installed Models window's content: one row per disclosed model (InstalledModelDisclosure),
// and what to show instead when there is no catalogue or no installed model. Reads the library on
// `refresh()`; the application calls it when the window opens and whenever the library changes.

#include "PLOVENFaldimere/Presentation/InstalledModelDisclosure.hpp"

#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <QtQmlIntegration>

#include <vector>

namespace ploven {

class LocalModelLibrary;

class AboutInstalledModelsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The installed models' disclosure is made by the application.")
    Q_PROPERTY(Content content READ content NOTIFY contentChanged)
    // The description under "Catalogue Unavailable": the library's own message when it has one.
    Q_PROPERTY(QString unavailableDescription READ unavailableDescription NOTIFY contentChanged)
    // The fixed notice above the list, paragraph by paragraph; the last one is set secondary.
    Q_PROPERTY(QStringList noticeParagraphs READ noticeParagraphs CONSTANT)

public:
    // Capitalised: the views read them as AboutInstalledModelsModel.Models.
    enum class Content { CatalogueUnavailable, NoInstalledModels, Models };
    Q_ENUM(Content)

    enum Role {
        modelIDRole = Qt::UserRole + 1,  // QString
        displayNameRole,                 // QString, verbatim
        publisherLineRole,               // "Publisher: ..."
        repositoryLineRole,              // "Repository: ..."
        revisionLineRole,                // "Immutable revision: ..."
        managedFilesRole,                // formatted byte count
        validatedEnvelopeRole,           // formatted byte count, empty without a runtime profile
        licenceLineRole,                 // "Licence: ..."
        commercialUseRole,               // QString, verbatim
        termsLinksRole,                  // list of {label, url, identifier}: https links only
        modelPageRole,                   // QString, https
        isDefaultRole,                   // bool
        isProtectedFallbackRole,         // bool
    };

    explicit AboutInstalledModelsModel(const LocalModelLibrary& library, QObject* parent = nullptr);

    Content content() const { return content_; }
    QString unavailableDescription() const { return unavailableDescription_; }
    QStringList noticeParagraphs() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Reads the library again: rows that stay are updated in place, others inserted or removed.
    Q_INVOKABLE void refresh();

signals:
    void contentChanged();

private:
    const LocalModelLibrary& library_;
    std::vector<InstalledModelDisclosure> records_;
    Content content_ = Content::CatalogueUnavailable;
    QString unavailableDescription_;
};

}  // namespace ploven

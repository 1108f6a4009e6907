#pragma once

// One packaged legal PDF for the views: its integrity check runs off the GUI thread, and only bytes
// that passed it are ever opened. The check runs when the model is made and again on `verify()`.

#include "PLOVENFaldimere/Consent/PLOVENConsentDocument.hpp"
#include "PLOVENFaldimere/Consent/PLOVENPdfDocument.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQmlIntegration>

#include <filesystem>

namespace ploven {

class PLOVENLegalDocumentModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Legal documents are opened by the application.")
    Q_PROPERTY(QString documentID READ documentID CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    // The title, a blank and the version: "PLOVEN Privacy Notice 1.3".
    Q_PROPERTY(QString heading READ heading CONSTANT)
    Q_PROPERTY(Integrity integrity READ integrity NOTIFY integrityChanged)
    // The verified document while `integrity` is verified, else null.
    Q_PROPERTY(ploven::PLOVENPdfDocument* pdf READ pdf NOTIFY integrityChanged)
    // What the agreement's document sheet shows in place of a document that failed its check.
    Q_PROPERTY(QString integrityMessage READ integrityMessage CONSTANT)
    // What a legal window shows in its place: a title and a description.
    Q_PROPERTY(QString unavailableTitle READ unavailableTitle CONSTANT)
    Q_PROPERTY(QString unavailableDescription READ unavailableDescription CONSTANT)

public:
    // Capitalised: the views read them as PLOVENLegalDocumentModel.Verified.
    enum class Integrity { Checking, Verified, Failed };
    Q_ENUM(Integrity)

    PLOVENLegalDocumentModel(PLOVENConsentDocument document, std::filesystem::path folder, QObject* parent = nullptr);
    ~PLOVENLegalDocumentModel() override;

    const PLOVENConsentDocument& document() const { return document_; }
    QString documentID() const;
    QString title() const;
    QString heading() const;
    Integrity integrity() const { return integrity_; }
    PLOVENPdfDocument* pdf() const { return pdf_; }
    QString integrityMessage() const;
    QString unavailableTitle() const;
    QString unavailableDescription() const;

    // Checks the packaged file again; `integrity` is checking until the answer arrives.
    Q_INVOKABLE void verify();

signals:
    void integrityChanged();

private:
    void setOutcome(Integrity integrity, PLOVENPdfDocument* pdf);

    PLOVENConsentDocument document_;
    std::filesystem::path folder_;
    Integrity integrity_ = Integrity::Checking;
    QPointer<PLOVENPdfDocument> pdf_;
    AsyncTask check_;
};

}  // namespace ploven

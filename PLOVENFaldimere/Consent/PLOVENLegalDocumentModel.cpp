/*
 * Checks one packaged legal document in the background and publishes the result as a state plus,
 * on success, an in-memory PDF. Each check cancels the one before it, goes back to checking with
 * no PDF, and then reports failed or verified. Every change of state or PDF passes through
 * setOutcome, which also retires the PDF it replaces.
 */
#include "PLOVENFaldimere/Consent/PLOVENLegalDocumentModel.hpp"

#include "PLOVENFaldimere/Consent/PLOVENConsentPolicy.hpp"
#include "PLOVENFaldimere/Runtime/BlockingWork.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearance.hpp"

namespace ploven {

PLOVENLegalDocumentModel::PLOVENLegalDocumentModel(PLOVENConsentDocument document, std::filesystem::path folder,
                                                   QObject* parent)
    : QObject(parent), document_(std::move(document)), folder_(std::move(folder)) {
    verify();
}

PLOVENLegalDocumentModel::~PLOVENLegalDocumentModel() {
    check_.cancel();
}

QString PLOVENLegalDocumentModel::documentID() const { return QString::fromStdString(document_.id); }
QString PLOVENLegalDocumentModel::title() const { return QString::fromStdString(document_.title); }
QString PLOVENLegalDocumentModel::heading() const {
    return QString::fromStdString(document_.title + " " + document_.version);
}

QString PLOVENLegalDocumentModel::integrityMessage() const {
    return tr("The packaged document failed integrity verification and cannot be displayed. Do not accept; contact ") +
           qtText(PLOVENConsentPolicy::supportContactAddress()) + QStringLiteral(".");
}

QString PLOVENLegalDocumentModel::unavailableTitle() const { return tr("Document unavailable"); }

QString PLOVENLegalDocumentModel::unavailableDescription() const {
    return tr("The packaged document failed its integrity check. Do not rely on this copy; contact") +
           QStringLiteral(" ") + qtText(PLOVENConsentPolicy::supportContactAddress()) + QStringLiteral(".");
}

void PLOVENLegalDocumentModel::verify() {
    check_.cancel();
    setOutcome(Integrity::Checking, nullptr);
    QPointer<PLOVENLegalDocumentModel> self(this);
    // The task holds copies of the document and folder and only a guarded pointer to the model, so
    // the blocking read never touches a model that may be destroyed meanwhile.
    check_ = AsyncTask::start([self, document = document_, folder = folder_]() -> QCoro::Task<void> {
        auto read = [document, folder] { return PLOVENConsentPolicy::verifiedDocumentBytes(document, folder); };
        const auto bytes = co_await awaitBlockingWork(std::move(read));
        // A newer verify or the destructor cancels this run; stopping here keeps its late result
        // from replacing the newer one.
        throwIfCancelled();
        if (self == nullptr) {
            co_return;
        }
        if (!bytes) {
            self->setOutcome(Integrity::Failed, nullptr);
            co_return;
        }
        // This constructor copies the bytes, so the PDF does not depend on the local result. The
        // model becomes the PDF's parent and so deletes it at the latest with itself.
        QByteArray data(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()));
        self->setOutcome(Integrity::Verified, new PLOVENPdfDocument(std::move(data), self));
    });
}

void PLOVENLegalDocumentModel::setOutcome(Integrity integrity, PLOVENPdfDocument* pdf) {
    if (integrity == integrity_ && pdf == pdf_) {
        return;
    }
    // Both members change before the signal, so a listener reads a matching pair. The old PDF is
    // deleted only later, from the event loop, after views have been told to let go of it.
    PLOVENPdfDocument* previous = pdf_;
    integrity_ = integrity;
    pdf_ = pdf;
    emit integrityChanged();
    if (previous != nullptr) {
        previous->deleteLater();
    }
}

}  // namespace ploven

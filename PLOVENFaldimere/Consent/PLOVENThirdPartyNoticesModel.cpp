/*
 * Reads the notices file in the background and publishes either its text or a sentence with the
 * support address. A load cancels the one before it and shows the loading text first; the outcome
 * then arrives through setNotices, which changes text and loading flag together under one signal.
 */
#include "PLOVENFaldimere/Consent/PLOVENThirdPartyNoticesModel.hpp"

#include "PLOVENFaldimere/Consent/PLOVENConsentPolicy.hpp"
#include "PLOVENFaldimere/Runtime/BlockingWork.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearance.hpp"

#include <QFile>
#include <QPointer>
#include <QStringDecoder>

#include <optional>

namespace ploven {

namespace {

// The whole file as UTF-8 text; none when it cannot be read or is not UTF-8.
std::optional<QString> readNotices(const std::filesystem::path& file) {
    QFile notices(QString::fromStdString(file.string()));
    if (!notices.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = notices.readAll();
    // readAll returns what it got even when reading breaks off, so the error state is what tells a
    // partial text from a whole one.
    if (notices.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    // Stateless makes a character cut off at the end of the file an error, instead of being held
    // back for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens on conversion to QString, so the type must be spelled out for hasError
    // to see its result.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

}  // namespace

PLOVENThirdPartyNoticesModel::PLOVENThirdPartyNoticesModel(std::filesystem::path folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {
    load();
}

PLOVENThirdPartyNoticesModel::~PLOVENThirdPartyNoticesModel() {
    load_.cancel();
}

void PLOVENThirdPartyNoticesModel::load() {
    load_.cancel();
    setNotices(tr("Loading notices\u2026"), true);
    QPointer<PLOVENThirdPartyNoticesModel> self(this);
    load_ = AsyncTask::start([self, file = folder_ / fileName]() -> QCoro::Task<void> {
        auto read = [file] { return readNotices(file); };
        std::optional<QString> text = co_await awaitBlockingWork(std::move(read));
        // A run replaced by a newer load, or whose model is being destroyed, ends here without
        // publishing.
        throwIfCancelled();
        if (self == nullptr) {
            co_return;
        }
        // Only a failed read takes this path; an empty file is a valid, empty text.
        if (!text) {
            text = tr("The packaged notices are unavailable. Contact") + QStringLiteral(" ") +
                   qtText(PLOVENConsentPolicy::supportContactAddress()) + QStringLiteral(".");
        }
        self->setNotices(std::move(*text), false);
    });
}

void PLOVENThirdPartyNoticesModel::setNotices(QString notices, bool loading) {
    if (notices == notices_ && loading == isLoading_) {
        return;
    }
    notices_ = std::move(notices);
    isLoading_ = loading;
    emit noticesChanged();
}

}  // namespace ploven

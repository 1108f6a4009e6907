/*
 * Captures microphone audio through Qt on a thread of its own and hands it to a tap as buffers of
 * whole frames. The device and format are chosen at construction; installTap stores the callbacks
 * in a shared capture state, and start() opens the source on the new thread and waits for its
 * outcome. That state's mutex guards the callbacks and format, which the calling and capture
 * threads both use. stop() lets the thread wind down without waiting, and device changes are
 * passed to a separate handler.
 */
#include "PLOVENFaldimere/Speech/VoiceInput/QtAudioCaptureEngine.hpp"

#include "PLOVENFaldimere/Foundation/OneShotReply.hpp"

#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <cstring>

namespace ploven {

namespace {

using Code = CompanionVoiceInputError::Code;

// The recogniser's own format where the device has it, so that nothing needs converting; else the
// device's preferred rate and channels in a sample type the audio path reads.
QAudioFormat chosenFormat(const QAudioDevice& device) {
    QAudioFormat wanted;
    wanted.setSampleRate(16'000);
    wanted.setChannelCount(1);
    wanted.setSampleFormat(QAudioFormat::Int16);
    if (device.isFormatSupported(wanted)) return wanted;
    // When 16 kHz mono Int16 is not supported, the preferred format is kept if its sample type is
    // readable; otherwise only the sample type is varied, trying Int16, then Float, then Int32.
    QAudioFormat preferred = device.preferredFormat();
    if (QtAudioCaptureEngine::formatFor(preferred)) return preferred;
    for (const auto sampleFormat : {QAudioFormat::Int16, QAudioFormat::Float, QAudioFormat::Int32}) {
        QAudioFormat candidate = preferred;
        candidate.setSampleFormat(sampleFormat);
        if (device.isFormatSupported(candidate)) return candidate;
    }
    // Nothing readable was found. The format is returned all the same, and start() then refuses it
    // with audioUnavailable.
    return preferred;
}

}  // namespace

QtAudioCaptureEngine::QtAudioCaptureEngine()
    : device_(QMediaDevices::defaultAudioInput()), devices_(std::make_unique<QMediaDevices>()) {
    if (!device_.isNull()) qtFormat_ = chosenFormat(device_);
    // devices_ is both sender and context, so the connection to this engine ends when devices_ is
    // destroyed.
    QObject::connect(devices_.get(), &QMediaDevices::audioInputsChanged, devices_.get(), [this] { inputsChanged(); });
}

QtAudioCaptureEngine::~QtAudioCaptureEngine() { stop(); }

std::optional<CompanionVoiceAudioFormat> QtAudioCaptureEngine::formatFor(const QAudioFormat& format) {
    CompanionVoiceAudioFormat ours{double(format.sampleRate()), format.channelCount(), CompanionVoiceSampleFormat::int16, true};
    switch (format.sampleFormat()) {
        case QAudioFormat::Int16: ours.commonFormat = CompanionVoiceSampleFormat::int16; break;
        case QAudioFormat::Int32: ours.commonFormat = CompanionVoiceSampleFormat::int32; break;
        case QAudioFormat::Float: ours.commonFormat = CompanionVoiceSampleFormat::float32; break;
        // Other sample types, such as UInt8, have no counterpart here and yield no format.
        default: return std::nullopt;
    }
    return ours;
}

std::optional<CompanionVoiceAudioFormat> QtAudioCaptureEngine::inputFormat() {
    if (device_.isNull()) return std::nullopt;
    // A sample type the path cannot read counts as a format out of range.
    return formatFor(qtFormat_).value_or(CompanionVoiceAudioFormat{0, 0, CompanionVoiceSampleFormat::other, true});
}

void QtAudioCaptureEngine::installTap(std::uint32_t bufferFrames, CompanionVoiceAudioCallbacks::Tap tap,
                                      std::function<void()> captureFailed) {
    // The capture thread reads these fields under the same lock, so it sees the tap, failure
    // handler, length and format change together.
    const std::lock_guard lock(capture_->mutex);
    capture_->tap = std::move(tap);
    capture_->captureFailed = std::move(captureFailed);
    capture_->bufferFrames = bufferFrames;
    if (auto format = inputFormat()) capture_->format = *format;
}

void QtAudioCaptureEngine::removeTap() {
    // The tap is called with this lock held, so a call in progress finishes before removal and
    // none begins afterwards. The source is not stopped; later reads are simply discarded.
    const std::lock_guard lock(capture_->mutex);
    capture_->tap = nullptr;
    capture_->captureFailed = nullptr;
}

QCoro::Task<void> QtAudioCaptureEngine::start() {
    if (device_.isNull() || !formatFor(qtFormat_)) throw CompanionVoiceInputError(Code::audioUnavailable);
    // Starting again replaces a running capture, so that there is one thread and one context at a
    // time.
    stop();
    thread_ = std::make_unique<QThread>();
    thread_->setObjectName("Microphone capture");
    context_ = new QObject;
    context_->moveToThread(thread_.get());
    // The context is deleted as its thread finishes, and the audio source goes with it as its
    // child.
    QObject::connect(thread_.get(), &QThread::finished, context_, &QObject::deleteLater);
    thread_->start();

    // The lambdas below run on the capture thread, so they get copies and the shared capture state
    // instead of reaching into the engine's members.
    const QAudioDevice device = device_;
    const QAudioFormat format = qtFormat_;
    const std::shared_ptr<Capture> capture = capture_;
    QObject* context = context_;
    co_await OneShotReply<bool>::await([&](OneShotReply<bool> reply) {
        // The context lives on the new thread, so this call is queued there; the source is created
        // on that thread and its handlers run there.
        QMetaObject::invokeMethod(context, [context, device, format, capture, reply] {
            auto* source = new QAudioSource(device, format, context);
            QIODevice* io = source->start();
            // A failure to open is reported as microphoneDenied and reaches the awaiting caller as
            // an exception.
            if (io == nullptr || source->error() != QAudio::NoError) {
                reply.fail(std::make_exception_ptr(CompanionVoiceInputError(Code::microphoneDenied)));
                return;
            }
            const int bytesPerFrame = format.bytesPerFrame();
            // Every read becomes buffers of at most the tap's length, whole frames only.
            QObject::connect(io, &QIODevice::readyRead, context, [io, capture, bytesPerFrame] {
                const std::lock_guard lock(capture->mutex);
                const std::size_t chunkBytes = std::size_t(capture->bufferFrames) * std::size_t(bytesPerFrame);
                while (io->bytesAvailable() >= bytesPerFrame) {
                    // The division rounds down to whole frames. With 2-byte frames, a tap length
                    // of 1024 frames and 5001 bytes waiting, the reads are 2048, 2048 and 904
                    // bytes, and the odd byte waits for the next signal.
                    const qint64 wanted = std::min<qint64>(io->bytesAvailable() / bytesPerFrame * bytesPerFrame, qint64(chunkBytes));
                    CompanionVoiceAudioBuffer buffer;
                    buffer.format = capture->format;
                    buffer.planes.push_back({capture->format.channelCount, std::vector<std::byte>(std::size_t(wanted))});
                    const qint64 read = io->read(reinterpret_cast<char*>(buffer.planes.front().data->data()), wanted);
                    if (read <= 0) break;
                    // A read may return less than requested, so the buffer is cut to what arrived
                    // before the frame count is derived.
                    buffer.planes.front().data->resize(std::size_t(read));
                    buffer.frameLength = static_cast<std::uint32_t>(read / bytesPerFrame);
                    if (capture->tap && buffer.frameLength > 0) capture->tap(buffer);
                }
            });
            QObject::connect(source, &QAudioSource::stateChanged, context, [source, capture](QAudio::State state) {
                // Only a stop caused by an error counts as a failure; idle periods and an ordinary
                // stop are ignored.
                if (state != QAudio::StoppedState || source->error() == QAudio::NoError) return;
                const std::lock_guard lock(capture->mutex);
                if (capture->captureFailed) capture->captureFailed();
            });
            // The caller resumes only after both handlers are connected.
            reply.resolve(true);
        });
    });
}

void QtAudioCaptureEngine::stop() {
    if (!thread_) return;
    {
        const std::lock_guard lock(capture_->mutex);
        // Cleared before the source is stopped, so that ending the capture on purpose is not
        // reported as a failure.
        capture_->captureFailed = nullptr;
    }
    // The source stops on its own thread, then the thread ends and takes the context with it.
    QMetaObject::invokeMethod(context_, [context = context_] {
        for (auto* source : context->findChildren<QAudioSource*>()) source->stop();
    });
    // Nothing waits for it here: the thread object goes once the thread has ended.
    QThread* thread = thread_.release();
    // Ownership has left the unique_ptr, so the thread object must delete itself; connecting
    // before quit() ensures the finished signal is not missed.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->quit();
    // The context now belongs to the ending thread, which deletes it, so the engine must not keep
    // the pointer.
    context_ = nullptr;
}

void QtAudioCaptureEngine::setConfigurationChangeHandler(std::function<void()> handler) {
    configurationChanged_ = std::move(handler);
}

void QtAudioCaptureEngine::inputsChanged() {
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    const bool deviceGone = std::none_of(inputs.begin(), inputs.end(), [this](const QAudioDevice& d) { return d == device_; });
    const bool defaultMoved = QMediaDevices::defaultAudioInput() != device_;
    // Either condition is enough: a newly attached headset that becomes the default is reported
    // even though the old device is still present. device_ is left as it was, so reacting is up to
    // the handler.
    if ((deviceGone || defaultMoved) && configurationChanged_) configurationChanged_();
}

}  // namespace ploven

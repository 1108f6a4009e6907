#include "PLOVENFaldimere/VoiceInput/QtAudioCaptureEngine.hpp"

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

// The system's input device through QAudioSource.
class SystemAudioInput final : public QtAudioCaptureEngine::Input {
public:
    explicit SystemAudioInput(QAudioDevice device) : device_(std::move(device)) {}

    bool isFormatSupported(const QAudioFormat& format) const override { return device_.isFormatSupported(format); }
    QAudioFormat preferredFormat() const override { return device_.preferredFormat(); }

    QIODevice* start(const QAudioFormat& format, QObject* owner, std::function<void()> failed) const override {
        auto* source = new QAudioSource(device_, format, owner);
        QIODevice* io = source->start();
        if (io == nullptr || source->error() != QAudio::NoError) {
            delete source;
            return nullptr;
        }
        QObject::connect(source, &QAudioSource::stateChanged, owner, [source, failed](QAudio::State state) {
            if (state == QAudio::StoppedState && source->error() != QAudio::NoError) failed();
        });
        return io;
    }

private:
    QAudioDevice device_;
};

// The recogniser's own format where the device has it, so that nothing needs converting; else the
// device's preferred rate and channels in a sample type the audio path reads.
QAudioFormat chosenFormat(const QtAudioCaptureEngine::Input& input) {
    QAudioFormat wanted;
    wanted.setSampleRate(16'000);
    wanted.setChannelCount(1);
    wanted.setSampleFormat(QAudioFormat::Int16);
    if (input.isFormatSupported(wanted)) return wanted;
    QAudioFormat preferred = input.preferredFormat();
    if (QtAudioCaptureEngine::formatFor(preferred)) return preferred;
    for (const auto sampleFormat : {QAudioFormat::Int16, QAudioFormat::Float, QAudioFormat::Int32}) {
        QAudioFormat candidate = preferred;
        candidate.setSampleFormat(sampleFormat);
        if (input.isFormatSupported(candidate)) return candidate;
    }
    return preferred;
}

std::shared_ptr<const QtAudioCaptureEngine::Input> systemInput(const QAudioDevice& device) {
    if (device.isNull()) return nullptr;
    return std::make_shared<SystemAudioInput>(device);
}

}  // namespace

QtAudioCaptureEngine::QtAudioCaptureEngine() : QtAudioCaptureEngine(systemInput(QMediaDevices::defaultAudioInput())) {
    device_ = QMediaDevices::defaultAudioInput();
    devices_ = std::make_unique<QMediaDevices>();
    QObject::connect(devices_.get(), &QMediaDevices::audioInputsChanged, devices_.get(), [this] { inputsChanged(); });
}

QtAudioCaptureEngine::QtAudioCaptureEngine(std::shared_ptr<const Input> input) : input_(std::move(input)) {
    if (input_) qtFormat_ = chosenFormat(*input_);
}

QtAudioCaptureEngine::~QtAudioCaptureEngine() { stop(); }

std::optional<CompanionVoiceAudioFormat> QtAudioCaptureEngine::formatFor(const QAudioFormat& format) {
    CompanionVoiceAudioFormat ours{double(format.sampleRate()), format.channelCount(), CompanionVoiceSampleFormat::int16, true};
    switch (format.sampleFormat()) {
        case QAudioFormat::Int16: ours.commonFormat = CompanionVoiceSampleFormat::int16; break;
        case QAudioFormat::Int32: ours.commonFormat = CompanionVoiceSampleFormat::int32; break;
        case QAudioFormat::Float: ours.commonFormat = CompanionVoiceSampleFormat::float32; break;
        default: return std::nullopt;
    }
    return ours;
}

std::optional<CompanionVoiceAudioFormat> QtAudioCaptureEngine::inputFormat() {
    if (!input_) return std::nullopt;
    // A sample type the path cannot read counts as a format out of range.
    return formatFor(qtFormat_).value_or(CompanionVoiceAudioFormat{0, 0, CompanionVoiceSampleFormat::other, true});
}

void QtAudioCaptureEngine::installTap(std::uint32_t bufferFrames, CompanionVoiceAudioCallbacks::Tap tap,
                                      std::function<void()> captureFailed) {
    const std::lock_guard lock(capture_->mutex);
    capture_->tap = std::move(tap);
    capture_->captureFailed = std::move(captureFailed);
    capture_->bufferFrames = bufferFrames;
    if (auto format = inputFormat()) capture_->format = *format;
}

void QtAudioCaptureEngine::removeTap() {
    const std::lock_guard lock(capture_->mutex);
    capture_->tap = nullptr;
    capture_->captureFailed = nullptr;
}

QCoro::Task<void> QtAudioCaptureEngine::start() {
    if (!input_ || !formatFor(qtFormat_)) throw CompanionVoiceInputError(Code::audioUnavailable);
    stop();
    thread_ = std::make_unique<QThread>();
    thread_->setObjectName("Microphone capture");
    context_ = new QObject;
    context_->moveToThread(thread_.get());
    thread_->start();

    const std::shared_ptr<const Input> input = input_;
    const QAudioFormat format = qtFormat_;
    const std::shared_ptr<Capture> capture = capture_;
    QObject* context = context_;
    co_await OneShotReply<bool>::await([&](OneShotReply<bool> reply) {
        QMetaObject::invokeMethod(context, [context, input, format, capture, reply] {
            QIODevice* io = input->start(format, context, [capture] {
                const std::lock_guard lock(capture->mutex);
                if (capture->captureFailed) capture->captureFailed();
            });
            if (io == nullptr) {
                reply.fail(std::make_exception_ptr(CompanionVoiceInputError(Code::microphoneDenied)));
                return;
            }
            const auto bytesPerFrame = std::size_t(format.bytesPerFrame());
            // Every read becomes buffers of at most the tap's length, whole frames only; a frame a read
            // cut short waits for the rest. The device tells nothing of what it holds (Qt's capture
            // devices answer 0 to bytesAvailable), so the reads go on until one gives nothing.
            QObject::connect(io, &QIODevice::readyRead, context,
                             [io, capture, bytesPerFrame, scratch = std::vector<std::byte>(), held = std::size_t(0)]() mutable {
                const std::lock_guard lock(capture->mutex);
                scratch.resize(std::size_t(capture->bufferFrames) * bytesPerFrame);
                for (;;) {
                    const qint64 read = io->read(reinterpret_cast<char*>(scratch.data() + held), qint64(scratch.size() - held));
                    if (read <= 0) return;
                    const std::size_t total = held + std::size_t(read);
                    const std::size_t whole = total - total % bytesPerFrame;
                    if (whole > 0) {
                        CompanionVoiceAudioBuffer buffer;
                        buffer.format = capture->format;
                        buffer.frameLength = static_cast<std::uint32_t>(whole / bytesPerFrame);
                        buffer.planes.push_back({capture->format.channelCount,
                                                 std::vector<std::byte>(scratch.begin(), scratch.begin() + std::ptrdiff_t(whole))});
                        if (capture->tap) capture->tap(buffer);
                    }
                    held = total - whole;
                    std::memmove(scratch.data(), scratch.data() + whole, held);
                }
            });
            reply.resolve(true);
        });
    });
}

void QtAudioCaptureEngine::stop() {
    if (!thread_) return;
    {
        const std::lock_guard lock(capture_->mutex);
        capture_->captureFailed = nullptr;
    }
    // The capture goes with its context, on the capture thread, before the thread ends.
    context_->deleteLater();
    // Nothing waits for it here: the thread object goes once the thread has ended.
    QThread* thread = thread_.release();
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->quit();
    context_ = nullptr;
}

void QtAudioCaptureEngine::setConfigurationChangeHandler(std::function<void()> handler) {
    configurationChanged_ = std::move(handler);
}

void QtAudioCaptureEngine::inputsChanged() {
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    const bool deviceGone = std::none_of(inputs.begin(), inputs.end(), [this](const QAudioDevice& d) { return d == device_; });
    const bool defaultMoved = QMediaDevices::defaultAudioInput() != device_;
    if ((deviceGone || defaultMoved) && configurationChanged_) configurationChanged_();
}

}  // namespace ploven

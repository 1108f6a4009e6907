/*
 * Runs one voice recording at a time, from opening the microphone to the last transcript. The
 * capture tap feeds the raw stream, a conversion job turns it into the input stream, and an
 * analysis job decodes that into results posted back to the main thread. Driver state stays on the
 * main thread; the jobs share only streams, the converter and a Worker each. Each run has its own
 * ID, and work that comes back late is dropped when the ID no longer matches. finish lets both
 * jobs drain in order, while cancel drops the run at once.
 */
#include "PLOVENFaldimere/VoiceInput/NativeCompanionVoiceInputDriver.hpp"

#include "PLOVENFaldimere/Foundation/BlockingWorkPool.hpp"
#include "PLOVENFaldimere/Foundation/ExceptionText.hpp"
#include "PLOVENFaldimere/Foundation/MainThread.hpp"
#include "PLOVENFaldimere/Foundation/OneShotReply.hpp"
#include "PLOVENFaldimere/Foundation/TaskContext.hpp"
#include "PLOVENFaldimere/VoiceInput/CompanionVoiceInputError.hpp"
#include "PLOVENFaldimere/VoiceInput/QtAudioCaptureEngine.hpp"

#include <atomic>

namespace ploven {

namespace {

using Code = CompanionVoiceInputError::Code;

}  // namespace

// State shared by the main thread and one background job. The job holds its own shared pointer, so
// the Worker outlives releaseCompletedRun; only the flag is touched from both threads.
struct NativeCompanionVoiceInputDriver::Worker {
    std::atomic<bool> cancelled{false};
    // Main thread only from here on.
    bool ended = false;
    std::exception_ptr error;
    std::optional<OneShotReply<bool>> waiter;

    // The outcome is stored before the waiter is answered, so a wait that comes after the end
    // still gets it.
    void end(std::exception_ptr failure) {
        ended = true;
        error = failure;
        if (!waiter) return;
        failure ? waiter->fail(failure) : waiter->resolve(true);
        waiter.reset();
    }

    // Completes once the thread has ended, with its error.
    OneShotReply<bool>::Awaiter wait() {
        // Works whichever comes first, the end or the wait: an ended job answers at once, a
        // running one parks the reply for end. There is room for one parked reply.
        return OneShotReply<bool>::await([this](OneShotReply<bool> reply) {
            if (!ended) {
                waiter = std::move(reply);
            } else if (error) {
                reply.fail(error);
            } else {
                reply.resolve(true);
            }
        });
    }
};

NativeCompanionVoiceInputDriver::NativeCompanionVoiceInputDriver(EngineFactory makeEngine)
    : makeEngine_(makeEngine ? std::move(makeEngine) : EngineFactory([] { return std::make_unique<QtAudioCaptureEngine>(); })),
      alive_(std::make_shared<Alive>(Alive{this})) {}

// The run's work on the blocking-work pool ends on its own once its streams are finished.
NativeCompanionVoiceInputDriver::~NativeCompanionVoiceInputDriver() {
    // Main-thread work posted earlier finds a null driver, or no Alive at all, and skips the
    // driver; the Workers are still ended, as those lambdas hold them directly.
    alive_->driver = nullptr;
    cancel();
}

std::vector<std::string> NativeCompanionVoiceInputDriver::installedLocaleIdentifiers() {
    std::vector<std::string> identifiers;
    for (const auto& model : SpeechRecognitionModel::installed()) identifiers.push_back(model.localeIdentifier);
    return identifiers;
}

QCoro::Task<std::vector<std::string>> NativeCompanionVoiceInputDriver::supportedLocaleIdentifiers() {
    co_return installedLocaleIdentifiers();
}

// Needed wherever control has left start or finish, at an await or in an event handler, because
// cancel or another start may have run meanwhile. A cleared runID_ also counts as a mismatch.
void NativeCompanionVoiceInputDriver::check(const UUID& run) const {
    if (runID_ != run || isCurrentTaskCancelled()) throw TaskCancelled();
}

void NativeCompanionVoiceInputDriver::emitIfCurrent(const UUID& run, CompanionVoiceInputEvent event) {
    if (runID_ != run || !events_) return;
    // A copy: the handler may start another run, which replaces events_.
    const EventHandler events = events_;
    events(std::move(event));
}

QCoro::Task<void> NativeCompanionVoiceInputDriver::start(std::string localeIdentifier, EventHandler events) {
    cancel();
    const UUID run = UUID::random();
    runID_ = run;
    events_ = events;
    const std::weak_ptr<Alive> weak = alive_;
    try {
        events(CompanionVoiceInputEvent::preparing("Checking microphone permission…"));
        // No permission is asked for here: a microphone that cannot be opened fails when capture starts.
        check(run);
        // An empty installation and a missing language give different messages: with no model at
        // all it is unavailable, with models but none for the requested locale it is
        // unsupportedLocale.
        if (SpeechRecognitionModel::installed().empty()) throw CompanionVoiceInputError(Code::unavailable);
        const std::optional<SpeechRecognitionModel> model = SpeechRecognitionModel::supporting(localeIdentifier);
        if (!model) throw CompanionVoiceInputError(Code::unsupportedLocale);
        check(run);
        // The language models are installed with the system's packages: nothing to download.
        events(CompanionVoiceInputEvent::preparing("Preparing the microphone…"));
        // Kept local until capture is about to start, so an error before then destroys it without
        // engine_ ever being set.
        std::unique_ptr<CompanionVoiceAudioCapturing> engine = makeEngine_();
        const std::optional<CompanionVoiceAudioFormat> inputFormat = engine->inputFormat();
        // The negated range also rejects a NaN rate, which fails both comparisons. 48,000 Hz
        // stereo passes; 7,999 Hz or 9 channels does not.
        if (!inputFormat || !(inputFormat->sampleRate >= 8'000 && inputFormat->sampleRate <= 192'000) ||
            inputFormat->channelCount < 1 || inputFormat->channelCount > 8) {
            throw CompanionVoiceInputError(Code::audioUnavailable);
        }
        const CompanionVoiceAudioFormat bestFormat = CompanionVoiceAudioFormat::recognizerFormat();

        // The analysis thread loads the model, then decodes the input stream until it ends.
        rawContinuation_ = std::make_shared<CompanionVoiceRawChunkStream>();
        inputContinuation_ = std::make_shared<CompanionVoiceAnalyzerInputStream>();
        analyzer_ = std::make_shared<Worker>();
        {
            // Local copies for the job, which must not read the driver's members from its own
            // thread.
            auto analyzer = analyzer_;
            auto input = inputContinuation_;
            auto prepared = OneShotReply<bool>::await([&](OneShotReply<bool> reply) {
                startBlockingWork([model = *model, analyzer, input, reply, weak, run] {
                    const auto post = [weak, run](std::function<void(NativeCompanionVoiceInputDriver&)> work) {
                        postToMainThread([weak, work] {
                            if (auto alive = weak.lock(); alive && alive->driver) work(*alive->driver);
                        });
                    };
                    std::unique_ptr<PocketSphinxRecognizer> recognizer;
                    try {
                        recognizer = std::make_unique<PocketSphinxRecognizer>(model);
                    } catch (...) {
                        // The load error reaches start through the reply, so the Worker ends
                        // without one; otherwise it would count as a decoding failure too.
                        reply.fail(std::current_exception());
                        postToMainThread([analyzer] { analyzer->end(nullptr); });
                        return;
                    }
                    reply.resolve(true);
                    std::exception_ptr failure;
                    try {
                        for (;;) {
                            std::optional<CompanionVoiceAudioBufferPointer> buffer;
                            // The input's own error is the conversion's to report; it only ends this.
                            try {
                                buffer = input->next();
                            } catch (...) {
                                break;
                            }
                            // Checked after next because a finished stream still hands out what it
                            // had buffered, up to 16 elements, which a cancelled run must not
                            // decode.
                            if (analyzer->cancelled) break;
                            if (!buffer) {
                                if (auto final = recognizer->finish()) {
                                    post([run, final = *final](auto& driver) { driver.receiveResult(run, final); });
                                }
                                break;
                            }
                            // Relies on the recogniser's format: mono 16-bit samples in one plane
                            // that has data, so frames equal samples. For example, 1,600 frames
                            // are 3,200 bytes, or 0.1 s at 16 kHz.
                            const auto& data = *(*buffer)->planes.front().data;
                            for (const auto& result : recognizer->process(reinterpret_cast<const std::int16_t*>(data.data()),
                                                                          (*buffer)->frameLength)) {
                                post([run, result](auto& driver) { driver.receiveResult(run, result); });
                            }
                        }
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    // After every result it posted, so that a finish waiting for it has them all.
                    postToMainThread([weak, run, analyzer, failure] {
                        analyzer->end(failure);
                        auto alive = weak.lock();
                        if (failure && alive && alive->driver) {
                            alive->driver->emitIfCurrent(
                                run,
                                CompanionVoiceInputEvent::failed("Speech recognition stopped: " +
                                                                 exceptionText(failure, "an unknown error occurred.")));
                        }
                    });
                });
            });
            co_await prepared;
        }
        check(run);

        // Throws when the device format cannot be converted. The analysis job is already waiting
        // for input by now; the cancel in the catch block below finishes its stream and so lets it
        // end.
        auto converter = std::make_shared<CompanionVoiceAudioConverter>(*inputFormat, bestFormat);
        conversionTask_ = std::make_shared<Worker>();
        {
            auto conversion = conversionTask_;
            auto raw = rawContinuation_;
            auto input = inputContinuation_;
            startBlockingWork([conversion, raw, input, converter, weak, run] {
                std::exception_ptr failure;
                try {
                    const auto activity = [weak, run](CompanionVoiceAudioActivityMeter::Activity reading) {
                        postToMainThread([weak, run, reading] {
                            if (auto alive = weak.lock(); alive && alive->driver) {
                                alive->driver->emitIfCurrent(run, CompanionVoiceInputEvent::audioActivity(reading.rms, reading.duration));
                            }
                        });
                    };
                    // The loop finishes the input stream itself, normally or with an error, and
                    // that is what lets the analysis job end.
                    runCompanionVoiceConversionLoop(*raw, *converter, *input, activity, conversion->cancelled);
                } catch (...) {
                    failure = std::current_exception();
                }
                // The conversion monitor: a failure of the current run ends the recording.
                postToMainThread([weak, run, conversion, failure] {
                    conversion->end(failure);
                    auto alive = weak.lock();
                    if (failure && alive && alive->driver) {
                        // A cancelled loop also arrives here with an error, but cancel has already
                        // cleared runID_, so no event comes of it.
                        alive->driver->emitIfCurrent(
                            run, CompanionVoiceInputEvent::failed(
                                     "Voice input stopped: " + exceptionText(failure, "an unknown error occurred.")));
                    }
                });
            });
        }
        check(run);

        engine_ = std::move(engine);
        const auto raw = rawContinuation_;
        // The last argument ends the raw stream with microphoneDenied. The conversion loop
        // rethrows that, so it surfaces as a failed event and as the error of a waiting finish.
        engine_->installTap(tapBufferFrames, CompanionVoiceAudioCallbacks::makeTap(raw), [raw] {
            raw->finish(std::make_exception_ptr(CompanionVoiceInputError(Code::microphoneDenied)));
        });
        tapInstalled_ = true;

        configurationGate_ = std::make_shared<CompanionVoiceCaptureGate>();
        // Only compared with the current engine, never dereferenced, since the engine may be gone
        // when the change is handled.
        const CompanionVoiceAudioCapturing* recordingEngine = engine_.get();
        const auto gate = configurationGate_;
        engine_->setConfigurationChangeHandler(CompanionVoiceAudioCallbacks::makeConfigurationObserver(
            gate, [weak, run, gate, recordingEngine] {
                auto alive = weak.lock();
                if (!alive || !alive->driver) return;
                NativeCompanionVoiceInputDriver& driver = *alive->driver;
                if (driver.runID_ != run || !gate->isActive() || driver.engine_.get() != recordingEngine) return;
                driver.emitIfCurrent(run, CompanionVoiceInputEvent::failed(std::string(configurationChangedMessage)));
            }));

        co_await engine_->start();
        check(run);
        // Opened last, so device changes reported while the engine is still starting are ignored.
        gate->setActive(true);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // If another start or a cancel has taken over, the members no longer belong to this run,
        // and cancelling here would tear down the newer one.
        if (runID_ == run) cancel();
        std::rethrow_exception(failure);
    }
}

// Final texts accumulate, and a partial one is only shown behind them. With "open " finalised, a
// partial "the do" gives "open the do"; a final "the door" then stores "open the door". No
// separator is added.
void NativeCompanionVoiceInputDriver::receiveResult(const UUID& run, const PocketSphinxRecognizer::Result& result) {
    if (runID_ != run) return;
    if (result.isFinal) {
        finalizedText_ += result.text;
        emitIfCurrent(run, CompanionVoiceInputEvent::transcript(finalizedText_));
    } else {
        emitIfCurrent(run, CompanionVoiceInputEvent::transcript(finalizedText_ + result.text));
    }
}

QCoro::Task<void> NativeCompanionVoiceInputDriver::finish() {
    if (!runID_ || !analyzer_) throw TaskCancelled();
    const UUID run = *runID_;
    // The microphone stops before the raw stream is finished, because a finished stream refuses
    // further buffers.
    stopMicrophone();
    if (rawContinuation_) rawContinuation_->finish();
    // Conversion is awaited first: its end closes the analysis input, and its error would
    // otherwise be lost, as the analysis job treats an input error as a plain end. The local copy
    // keeps the Worker alive if cancel resets the member.
    if (const std::shared_ptr<Worker> conversion = conversionTask_) co_await conversion->wait();
    check(run);
    // The analysis ends after its last result has reached the main thread.
    const std::shared_ptr<Worker> analyzer = analyzer_;
    co_await analyzer->wait();
    check(run);
    // Has to follow the last result, because it clears the handler and the accumulated text.
    releaseCompletedRun();
}

void NativeCompanionVoiceInputDriver::cancel() {
    // Cleared first, so results and events already queued for the main thread are dropped.
    // Finishing the streams then wakes jobs blocked in next, and the flags stop them from working
    // through what is still buffered.
    runID_.reset();
    stopMicrophone();
    if (rawContinuation_) rawContinuation_->finish();
    if (inputContinuation_) inputContinuation_->finish();
    for (const auto& worker : {conversionTask_, analyzer_}) {
        if (worker) worker->cancelled = true;
    }
    releaseCompletedRun();
}

// Does nothing to an absent engine, so finish and cancel can both call it in any state.
void NativeCompanionVoiceInputDriver::stopMicrophone() {
    clearConfigurationObservation();
    if (engine_) {
        engine_->stop();
        if (tapInstalled_) engine_->removeTap();
    }
    tapInstalled_ = false;
    engine_.reset();
}

// Drops only the driver's references; jobs still winding down keep their streams and Workers
// through their own.
void NativeCompanionVoiceInputDriver::releaseCompletedRun() {
    clearConfigurationObservation();
    runID_.reset();
    events_ = nullptr;
    analyzer_.reset();
    rawContinuation_.reset();
    inputContinuation_.reset();
    conversionTask_.reset();
    finalizedText_.clear();
}

void NativeCompanionVoiceInputDriver::clearConfigurationObservation() {
    // A change report already queued holds its own reference to the gate, so it must be closed,
    // not just released.
    if (configurationGate_) configurationGate_->setActive(false);
    configurationGate_.reset();
    if (engine_) engine_->setConfigurationChangeHandler(nullptr);
}

}  // namespace ploven

#pragma once

// A scripted speech driver and a reader on a temporary defaults file, for the read-aloud tests.

#include "PLOVENFaldimere/Reader/ReaderService.hpp"
#include "PLOVENFaldimere/Reader/ReaderVoiceAvailabilityCenter.hpp"

#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ploven::readerTesting {

// Speaks nothing: it records what it is asked and reports an utterance's end when the test says so.
class FakeReaderSpeechDriver final : public ReaderSpeechDriving {
public:
    std::vector<ReaderVoice> installed;
    std::vector<ReaderSpeechRequest> requests;
    int stops = 0;
    int pauses = 0;
    int resumes = 0;
    bool speaking = false;
    bool pauseAnswer = true;
    bool resumeAnswer = true;
    // Reports each request as failed from inside speak(), as a missing exact voice does.
    bool failInsideSpeak = false;
    // Present: nothing could be heard, for this reason.
    std::optional<std::string> unavailable;

    std::vector<ReaderVoice> voices() const override { return installed; }
    void speak(const ReaderSpeechRequest& request) override {
        requests.push_back(request);
        speaking = true;
        if (failInsideSpeak) report(request.utteranceID, false);
    }
    void stop() override {
        ++stops;
        speaking = false;
    }
    bool pause() override {
        ++pauses;
        return pauseAnswer;
    }
    bool resume() override {
        ++resumes;
        return resumeAnswer;
    }
    bool isSpeaking() const override { return speaking; }
    std::optional<std::string> unavailableReason() const override { return unavailable; }

    // Ends the last request handed over.
    void finishLast(bool successfully = true) {
        speaking = false;
        report(requests.back().utteranceID, successfully);
    }
    void report(const UUID& id, bool successfully) {
        if (delegate() != nullptr) delegate()->readerSpeechDriverDidFinish(*this, id, successfully);
    }
    std::vector<std::string> spokenTexts() const {
        std::vector<std::string> texts;
        for (const auto& request : requests) texts.push_back(request.text);
        return texts;
    }
};

inline ReaderVoice voice(std::string identifier, std::string name, std::string language,
                         ReaderVoiceQuality quality = ReaderVoiceQuality::standard) {
    return {std::move(identifier), std::move(name), std::move(language), quality};
}

// The defaults file stays, so that a second reader reads what the first one wrote.
struct ReaderFixture {
    QTemporaryDir folder;
    std::filesystem::path file = std::filesystem::path(folder.path().toStdString()) / "defaults.conf";
    UserDefaults store{file};
    ReaderVoiceAvailabilityCenter center;
    std::shared_ptr<FakeReaderSpeechDriver> driver = std::make_shared<FakeReaderSpeechDriver>();

    std::unique_ptr<ReaderService> makeReader(std::string locale = "en_GB") {
        return std::make_unique<ReaderService>(driver, std::make_shared<UserDefaults>(file), std::move(locale), center);
    }
};

}  // namespace ploven::readerTesting

#pragma once

// On-device speech recognition with PocketSphinx: the installed language models, and a decoder that
// turns 16 kHz mono 16-bit audio into text. While the speaker talks it offers the utterance's current
// (volatile) hypothesis; when they pause it closes the utterance with its final text and starts the
// next. Results after the first final one begin with a blank, so that appending each final text to
// the ones before reads as one transcript.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct ps_decoder_s;
struct cmd_ln_s;

namespace ploven {

struct SpeechRecognitionModel {
    // Language and region joined by a hyphen: "en-US".
    std::string localeIdentifier;
    std::filesystem::path acousticModel;
    std::filesystem::path languageModel;
    std::filesystem::path dictionary;

    // Where the models are looked for: $PLOVEN_SPEECH_MODEL_DIR when set, else PocketSphinx's folder.
    static std::filesystem::path modelFolder();
    // Every complete model in the folder, sorted by locale identifier.
    static std::vector<SpeechRecognitionModel> installed();
    // The installed model for a locale: the same language and region, or for a bare language ("en")
    // the first of that language; case and "_" or "-" do not matter.
    static std::optional<SpeechRecognitionModel> supporting(const std::string& localeIdentifier);
};

// One decoder; not thread-safe, used by one thread at a time.
class PocketSphinxRecognizer {
public:
    struct Result {
        std::string text;
        bool isFinal = false;
        friend bool operator==(const Result&, const Result&) = default;
    };

    // Loads the model, which takes a moment; throws std::runtime_error when it cannot.
    explicit PocketSphinxRecognizer(const SpeechRecognitionModel& model);
    ~PocketSphinxRecognizer();
    PocketSphinxRecognizer(const PocketSphinxRecognizer&) = delete;
    PocketSphinxRecognizer& operator=(const PocketSphinxRecognizer&) = delete;

    // The results this audio brings: a changed hypothesis, and the final text of an utterance the
    // speaker ended by pausing. Throws std::runtime_error when decoding fails.
    std::vector<Result> process(const std::int16_t* samples, std::size_t count);
    // Closes the current utterance: its final result when it holds words.
    std::optional<Result> finish();

private:
    std::optional<Result> endUtterance();
    std::string withSeparator(const char* hypothesis) const;

    cmd_ln_s* config_ = nullptr;
    ps_decoder_s* decoder_ = nullptr;
    bool wasInSpeech_ = false;
    bool hasFinalText_ = false;
    std::string hypothesis_;
};

}  // namespace ploven

#include "PLOVENFaldimere/VoiceInput/PocketSphinxRecognizer.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace ploven {

namespace {

namespace fs = std::filesystem;

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string uppered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

// "en-us", "en_US" → language "en", region "US".
std::pair<std::string, std::string> localeParts(const std::string& identifier) {
    const auto separator = identifier.find_first_of("-_");
    if (separator == std::string::npos) return {lowered(identifier), {}};
    return {lowered(identifier.substr(0, separator)), uppered(identifier.substr(separator + 1))};
}

// A model folder "en-us" holds the acoustic model "en-us/", the language model "en-us.lm.bin" and a
// dictionary "*.dict".
std::optional<SpeechRecognitionModel> modelIn(const fs::path& folder) {
    const std::string name = folder.filename().string();
    const auto [language, region] = localeParts(name);
    if (language.size() < 2 || region.empty()) return std::nullopt;
    SpeechRecognitionModel model{language + "-" + region, folder / name, folder / (name + ".lm.bin"), {}};
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".dict") model.dictionary = entry.path();
    }
    if (model.dictionary.empty() || !fs::is_directory(model.acousticModel, error) ||
        !fs::is_regular_file(model.languageModel, error)) {
        return std::nullopt;
    }
    return model;
}

// PocketSphinx logs every step to standard error unless told once not to.
void silenceLogging() {
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

}  // namespace

fs::path SpeechRecognitionModel::modelFolder() {
    if (const char* folder = std::getenv("PLOVEN_SPEECH_MODEL_DIR"); folder != nullptr && *folder != '\0') return folder;
    return "/usr/share/pocketsphinx/model";
}

std::vector<SpeechRecognitionModel> SpeechRecognitionModel::installed() {
    std::vector<SpeechRecognitionModel> models;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(modelFolder(), error)) {
        if (!entry.is_directory(error)) continue;
        if (auto model = modelIn(entry.path())) models.push_back(std::move(*model));
    }
    std::sort(models.begin(), models.end(),
              [](const auto& a, const auto& b) { return a.localeIdentifier < b.localeIdentifier; });
    return models;
}

std::optional<SpeechRecognitionModel> SpeechRecognitionModel::supporting(const std::string& localeIdentifier) {
    const auto [language, region] = localeParts(localeIdentifier);
    std::optional<SpeechRecognitionModel> sameLanguage;
    for (auto& model : installed()) {
        const auto [modelLanguage, modelRegion] = localeParts(model.localeIdentifier);
        if (modelLanguage != language) continue;
        if (modelRegion == region) return model;
        if (region.empty() && !sameLanguage) sameLanguage = model;
    }
    return sameLanguage;
}

PocketSphinxRecognizer::PocketSphinxRecognizer(const SpeechRecognitionModel& model) {
    silenceLogging();
    const std::string hmm = model.acousticModel.string();
    const std::string lm = model.languageModel.string();
    const std::string dict = model.dictionary.string();
    // Capping the active models and word exits per frame keeps decoding well ahead of speech on one core
    // (about a fifth of real time) for little loss of accuracy.
    config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(), "-maxhmmpf",
                          "3000", "-maxwpf", "5", nullptr);
    if (config_ != nullptr) decoder_ = ps_init(config_);
    if (decoder_ == nullptr || ps_start_utt(decoder_) < 0) {
        if (decoder_ != nullptr) ps_free(decoder_);
        if (config_ != nullptr) cmd_ln_free_r(config_);
        throw std::runtime_error("The speech recognition model for " + model.localeIdentifier + " could not be loaded.");
    }
}

PocketSphinxRecognizer::~PocketSphinxRecognizer() {
    ps_free(decoder_);
    cmd_ln_free_r(config_);
}

std::string PocketSphinxRecognizer::withSeparator(const char* hypothesis) const {
    const std::string text = hypothesis != nullptr ? hypothesis : "";
    return hasFinalText_ && !text.empty() ? " " + text : text;
}

std::vector<PocketSphinxRecognizer::Result> PocketSphinxRecognizer::process(const std::int16_t* samples, std::size_t count) {
    if (ps_process_raw(decoder_, samples, count, FALSE, FALSE) < 0) {
        throw std::runtime_error("The speech recognizer could not decode the audio.");
    }
    std::vector<Result> results;
    const bool inSpeech = ps_get_in_speech(decoder_) != 0;
    std::int32_t score = 0;
    const std::string hypothesis = withSeparator(ps_get_hyp(decoder_, &score));
    if (!hypothesis.empty() && hypothesis != hypothesis_) {
        hypothesis_ = hypothesis;
        results.push_back({hypothesis, false});
    }
    // The speaker paused: this utterance is over.
    if (wasInSpeech_ && !inSpeech) {
        if (auto final = endUtterance()) results.push_back(std::move(*final));
        if (ps_start_utt(decoder_) < 0) throw std::runtime_error("The speech recognizer could not continue.");
    }
    wasInSpeech_ = inSpeech;
    return results;
}

std::optional<PocketSphinxRecognizer::Result> PocketSphinxRecognizer::finish() {
    auto final = endUtterance();
    ps_start_utt(decoder_);
    return final;
}

std::optional<PocketSphinxRecognizer::Result> PocketSphinxRecognizer::endUtterance() {
    ps_end_utt(decoder_);
    std::int32_t score = 0;
    const std::string text = withSeparator(ps_get_hyp(decoder_, &score));
    hypothesis_.clear();
    wasInSpeech_ = false;
    if (text.empty()) return std::nullopt;
    hasFinalText_ = true;
    return Result{text, true};
}

}  // namespace ploven

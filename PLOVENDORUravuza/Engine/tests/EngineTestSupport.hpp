/*
 * Builds the inputs the engine's tests share, most of them on disk. An InstalledModels object has
 * to exist before a model or attachment is written and has to outlive its use, because it sets and
 * clears the data root the paths are built from. The catalogue records and the installation
 * records use the same repository and revision, so an installed model agrees with its approval,
 * and the request helpers then address it by ID and revision.
 */
#pragma once

// Installed tiny random-weight Llama models for the engine's tests: a data root of their own, model folders
// with installation records, the approved catalogue records, and a memory log captured line by line.

#include "Libraries/LM/tests/TinyCheckpoint.hpp"
#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENDORUravuza/Engine/EngineModelInput.hpp"
#include "PLOVENDORUravuza/Engine/EngineModelStore.hpp"
#include "PLOVENDORUravuza/Engine/TensorRuntimeEngine.hpp"
#include "Platform/Media/ImageCodec.hpp"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

namespace ploven::engineTestSupport {

inline const std::string tinyRevision(40, 'a');
inline const std::string tinyRepository = "tests/tiny-llama";

// A chat template that renders every message, and one that drops system messages.
inline const std::string roleTemplate =
    "{% for m in messages %}<{{ m.role }}>{{ m.content }}{% endfor %}{% if add_generation_prompt %}<a>{% endif %}";
inline const std::string userOnlyTemplate =
    "{% for m in messages %}{% if m.role == 'user' %}{{ m.content }}{% endif %}{% endfor %}";

// Repository and revision equal those that install records, so a test that wants a mismatch must
// change one side itself. Only text is accepted unless other modalities are passed.
inline CuratedModel approvedModel(const std::string& id,
                                  std::vector<PLOVENModelInputModality> modalities = {PLOVENModelInputModality::text}) {
    CuratedModel model;
    model.id = id;
    model.repository = tinyRepository;
    model.revision = tinyRevision;
    model.contextWindowTokens = 128;
    model.inputModalities = std::move(modalities);
    return model;
}

// Lines of the engine's memory log, as written.
class CapturedLog {
public:
    // The sink keeps a reference to the stream, so the stream is declared before the logger. The
    // logger is shared, and whoever holds it must stop writing before this object is destroyed;
    // tests declare the log ahead of the engine for that reason.
    CapturedLog()
        : logger_(std::make_shared<spdlog::logger>("engine-tests",
                                                   std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_))) {
        // The pattern leaves the bare message, without time, level or logger name, so tests can
        // compare whole lines. Records below info are dropped.
        logger_->set_pattern("%v");
        logger_->set_level(spdlog::level::info);
    }
    const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }
    // Works on a copy of the text, so it can be called repeatedly and leaves the log as it is.
    // Call it while no other thread is logging: the sink's mutex covers its writes and not this
    // read.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream input(stream_.str());
        for (std::string line; std::getline(input, line);) result.push_back(line);
        return result;
    }
    // How many lines begin with `prefix`.
    std::size_t count(const std::string& prefix) const {
        std::size_t found = 0;
        // A search backwards from position 0 can match only at the start of the line, so it gives
        // 0 for a prefix and npos for anything else.
        for (const auto& line : lines()) found += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return found;
    }
    // Drops the text so far; the logger goes on writing to the same stream.
    void clear() { stream_.str({}); }

private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::logger> logger_;
};

// A data root of the test's own, with tiny models installed under it on request.
class InstalledModels {
public:
    // The root folder is already built when this body runs, and the destructor lifts the override
    // before the folder member is destroyed. The override is shared state, so two of these objects
    // alive at once would replace each other's root.
    InstalledModels() { Locations::overrideDataRoot(root_.path()); }
    ~InstalledModels() { Locations::overrideDataRoot(std::nullopt); }

    const std::filesystem::path& root() const { return root_.path(); }

    // The model folder with its installation record; `chatTemplate` empty keeps the tokenizer without one.
    std::filesystem::path install(const std::string& id, const std::string& chatTemplate = roleTemplate) {
        const std::filesystem::path folder = EngineModelStore::modelFolder(id);
        std::filesystem::create_directories(folder);
        lm::testing::HostTensors tensors = lm::testing::randomTensors(lm::testing::tinyLlama, 11);
        lm::testing::writeTinyCheckpoint(folder, lm::testing::tinyLlama, tensors, false);
        if (!chatTemplate.empty()) {
            lm::testing::writeJSON(folder / "tokenizer_config.json",
                                   {{"eos_token", "<eos>"}, {"chat_template", chatTemplate}});
        }
        writeRecord(id, {{"schemaVersion", 1}, {"modelID", id}, {"repository", tinyRepository}, {"revision", tinyRevision}});
        return folder;
    }
    // Called after install it writes to the same path, so a test can put another record in place
    // of the matching one.
    void writeRecord(const std::string& id, const nlohmann::json& record) {
        lm::testing::writeJSON(EngineModelStore::modelFolder(id) / EngineModelStore::installationRecordName, record);
    }

private:
    lm::testing::TemporaryFolder root_;
};

// A request of a fresh id and session.
inline GenerationRequest generationRequest(const std::string& modelID, const std::string& revision, std::string prompt,
                                           std::int64_t maxTokens) {
    GenerationRequest generation;
    generation.requestID = UUID::random();
    generation.modelID = modelID;
    generation.revision = revision;
    generation.prompt = std::move(prompt);
    generation.sessionID = UUID::random();
    generation.maxTokens = maxTokens;
    return generation;
}

// The preflight of `generation`: the same request, model, input and options.
inline PreflightMeasurementRequest preflightOf(const GenerationRequest& generation) {
    // Copied field by field: a new request field that shapes the input has to be added here too,
    // or the preflight would measure something other than what is generated. The token maximum is
    // not carried over.
    PreflightMeasurementRequest preflight;
    preflight.requestID = generation.requestID;
    preflight.modelID = generation.modelID;
    preflight.revision = generation.revision;
    preflight.prompt = generation.prompt;
    preflight.media = generation.media;
    preflight.sessionID = generation.sessionID;
    preflight.reasoningContract = generation.reasoningContract;
    preflight.modelThinkingEnabled = generation.modelThinkingEnabled;
    preflight.zuvozEvor = generation.zuvozEvor;
    preflight.instructions = generation.instructions;
    return preflight;
}

// A 144 × 96 PNG written as a managed attachment of `sessionID`.
inline RuntimeMediaReference pictureAttachment(const UUID& sessionID) {
    platform::RGBImage image{144, 96, {}};
    // The pattern varies from pixel to pixel and is the same in each run: pixel 500 gets red 500 %
    // 251 = 249, green 500 / 97 = 5 and blue 90. The loop appends three bytes for each of the
    // 13824 pixels, the size that the width and height call for.
    for (int i = 0; i < image.width * image.height; ++i) {
        image.pixels.insert(image.pixels.end(), {std::uint8_t(i % 251), std::uint8_t(i / 97 % 256), 90});
    }
    const std::vector<std::uint8_t> bytes = platform::encodePNG(image);
    RuntimeMediaReference reference;
    reference.attachmentID = UUID::random();
    reference.kind = PLOVENMediaKind::image;
    reference.managedRelativePath = reference.attachmentID.uuidString() + "/picture.png";
    reference.mediaType = "image/png";
    // Size and digest describe the encoded PNG and not the pixels, because the file is what gets
    // checked.
    reference.byteCount = bytes.size();
    reference.sha256 = SHA256::hex(bytes);
    reference.metadata.pixelWidth = image.width;
    reference.metadata.pixelHeight = image.height;
    const std::filesystem::path path =
        EngineModelInput::sessionAttachmentFolder(sessionID) / reference.managedRelativePath;
    std::filesystem::create_directories(path.parent_path());
    lm::testing::writeText(path, std::string(bytes.begin(), bytes.end()));
    return reference;
}

inline std::unordered_map<std::string, CuratedModel> approved(const std::vector<CuratedModel>& models) {
    std::unordered_map<std::string, CuratedModel> byID;
    // Of two models with the same ID the first stays, since emplace does not replace an entry.
    for (const auto& model : models) byID.emplace(model.id, model);
    return byID;
}

}  // namespace ploven::engineTestSupport

#pragma once

// What the preparation tests share: the runtime tests' small checkpoint with a wider context and a
// tokenizer whose chat template writes the vision placeholders, media files written to a temporary folder
// and handed on as open verified files, and a scripted host.

#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENManagedMediaVerificationError.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashExecutor.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashHostFake.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/tests/ZuvozEvorRuntimeTestSupport.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/ZuvozEvorVisionError44.hpp"
#include "Platform/Media/ImageCodec.hpp"

#include <fcntl.h>

#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace ploven::flashPreparation {

inline constexpr std::int64_t contextLimit = 4096;

// Characters are tokens 0 to 94 (space to tilde), "\n" is 96; the template's markers are the model's own ids.
inline void writeTemplateTokenizer(const std::filesystem::path& folder) {
    Json vocab = Json::object();
    for (int c = ' '; c <= '~'; ++c) vocab[std::string(1, static_cast<char>(c))] = c - ' ';
    vocab["\n"] = 96;
    Json added = Json::array();
    const std::vector<std::pair<std::string, int>> specials{
        {"<eos>", 95},           {"<|im_start|>", 248045},  {"<|im_end|>", 248046}, {"<|vision_start|>", 248053},
        {"<|vision_end|>", 248054}, {"<|image_pad|>", 248056}, {"<|video_pad|>", 248057},
        // Past the vocabulary: a template that writes it renders an invalid prompt.
        {"<|beyond|>", 248400}};
    for (const auto& [content, id] : specials) added.push_back(Json{{"id", id}, {"content", content}, {"special", true}});
    std::ofstream(folder / "tokenizer.json")
        << Json{{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", Json::array()}}}, {"added_tokens", added}}.dump();
    const std::string chatTemplate =
        "{%- for m in messages -%}<|im_start|>{{ m.role }}:"
        "{%- if m.content is string -%}"
        "{%- if m.content == '<beyond>' -%}<|beyond|>{%- else -%}{{ m.content }}{%- endif -%}"
        "{%- else -%}{%- for item in m.content -%}"
        "{%- if item.type == 'image' -%}<|vision_start|><|image_pad|><|vision_end|>"
        "{%- elif item.type == 'video' -%}<|vision_start|><|video_pad|><|vision_end|>"
        "{%- else -%}{{ item.text }}{%- endif -%}"
        "{%- endfor -%}{%- endif -%}<|im_end|>{%- endfor -%}"
        "{%- if tools -%}tools:{{ tools | length }}{%- endif -%}"
        "{%- if add_generation_prompt -%}<|im_start|>assistant:{%- endif -%}";
    std::ofstream(folder / "tokenizer_config.json") << Json{{"eos_token", "<eos>"}, {"chat_template", chatTemplate}}.dump();
}

// One folder for all preparation tests; preparation reads its configuration, tokenizer and preprocessor
// files only.
inline const zuvozEvorRuntimeTest::TinyCheckpoint& checkpoint() {
    static const zuvozEvorRuntimeTest::TinyCheckpoint instance(
        [](zuvozEvorRuntimeTest::TinyCheckpoint& c) { writeTemplateTokenizer(c.folder.path()); },
        [](Json& text) { text["max_position_embeddings"] = contextLimit; });
    return instance;
}

inline const VoviduZuvozEvorRuntime42& runtime() {
    static const std::unique_ptr<VoviduZuvozEvorRuntime42> instance = checkpoint().runtime();
    return *instance;
}

// A picture whose pixels are the colour of nothing in particular, as PNG.
inline std::vector<std::uint8_t> pngPicture(int width, int height) {
    platform::RGBImage image{.width = width, .height = height, .pixels = {}};
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 37 % 251);
    return platform::encodePNG(image);
}

inline std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Media files in a folder of their own, each handed on as the open file a verification would leave.
class MediaFolder {
public:
    MediaFolder() : path_(std::filesystem::temp_directory_path() / ("flash-preparation-" + UUID::random().uuidString())) {
        std::filesystem::create_directories(path_);
    }
    ~MediaFolder() { std::filesystem::remove_all(path_); }
    MediaFolder(const MediaFolder&) = delete;
    MediaFolder& operator=(const MediaFolder&) = delete;

    std::filesystem::path path(const std::string& name) const { return path_ / name; }

    PLOVENFlashMedia add(PLOVENMediaKind kind, const std::string& name, const std::vector<std::uint8_t>& bytes,
                         std::optional<PLOVENPDFProcessingPlan> plan = std::nullopt) {
        const std::filesystem::path file = path_ / name;
        write(file, bytes);
        const UUID id = UUID::random();
        RuntimeMediaReference reference{.attachmentID = id,
                                        .kind = kind,
                                        .managedRelativePath = id.uuidString() + "/" + name,
                                        .mediaType = "application/octet-stream",
                                        .byteCount = bytes.size(),
                                        .sha256 = SHA256::hex(bytes),
                                        .metadata = {},
                                        .pdfProcessingPlan = std::move(plan)};
        auto descriptor = std::make_shared<FileDescriptor>(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (descriptor->get() < 0) throw std::system_error(errno, std::generic_category(), file.string());
        return {.reference = std::move(reference), .url = file, .descriptor = std::move(descriptor)};
    }

    // Rewrites the file in place, as an application writing through the path would.
    static void write(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

private:
    std::filesystem::path path_;
};

// What a preparation throws, as one comparable text: a Flash reason code, a vision error's case, a
// verification refusal, "cancelled", or "" when it succeeds.
inline std::string outcome(const std::function<void()>& action) {
    try {
        action();
    } catch (const PLOVENFlashError& error) {
        return error.code();
    } catch (const ZuvozEvorVisionError44& error) {
        return std::string(ZuvozEvorVisionError44::name(error.code()));
    } catch (const PLOVENManagedMediaVerificationError& error) {
        return error.code() == PLOVENManagedMediaVerificationError::Code::digestMismatch ? "digestMismatch"
                                                                                          : "invalidReference";
    } catch (const RuntimeContractError& error) {
        return "RuntimeContractError";
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::operation_canceled) return "cancelled";
        throw;
    }
    return "";
}

// Preparation with everything but the turn itself defaulted: the community checkpoint's chat template, a
// calm host on a fake clock.
struct Preparation {
    flashhost::FakeHost host;
    PLOVENFlashHostEnvironment environment = host.environment();
    bool standardQwen4 = false;
    std::optional<RuntimeZuvozEvorRequest> configuration;
    std::optional<bool> thinking;
    std::optional<std::string> instructions;
    PLOVENFlashCancellation cancellation;
    std::vector<RuntimeRequestProgress> reports;
    std::function<void(const RuntimeRequestProgress&)> onReport;

    PLOVENFlashExecutor::Prepared run(const std::string& prompt, const std::vector<PLOVENFlashMedia>& media = {}) {
        return PLOVENFlashExecutor::prepare(
            runtime(), standardQwen4, prompt, media, configuration, thinking, instructions, &cancellation,
            [this](const RuntimeRequestProgress& progress) {
                reports.push_back(progress);
                if (onReport) onReport(progress);
            },
            environment);
    }

    std::string refusal(const std::string& prompt, const std::vector<PLOVENFlashMedia>& media = {}) {
        return outcome([&] { run(prompt, media); });
    }
};

// The tokenizer's own rendering of `messages` for `request`, for comparison.
inline std::vector<int> rendered(const std::vector<Json>& messages, const PLOVENFlashRequest& request) {
    return runtime().tokenizer().applyChatTemplate(Json(messages), std::nullopt, request.templateContext(), true);
}

}  // namespace ploven::flashPreparation

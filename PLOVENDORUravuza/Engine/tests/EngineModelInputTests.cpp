#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENDORUravuza/Engine/EngineError.hpp"
#include "PLOVENDORUravuza/Engine/tests/EngineTestSupport.hpp"
#include "Platform/Media/ImageCodec.hpp"

#include <gtest/gtest.h>

namespace ploven::engineModelInputTests {

using namespace EngineModelInput;
using Code = EngineError::Code;
using Modality = PLOVENModelInputModality;

const std::set<Modality> everything{Modality::text, Modality::document, Modality::image, Modality::audio,
                                    Modality::video};

TEST(EngineModelInput, TemplateContextByModelAndSettings) {
    PLOVENReasoningOutputContract gemma;
    gemma.runtimeAdapter = PLOVENReasoningRuntimeAdapter::gemmaThoughtChannel;
    PLOVENReasoningOutputContract nemotronContract;
    nemotronContract.runtimeAdapter = PLOVENReasoningRuntimeAdapter::nemotronThinking;
    const std::string nemotron(EngineAllocatorLimits::nemotronModelID);
    const struct {
        std::string modelID;
        std::optional<PLOVENReasoningOutputContract> contract;
        std::optional<bool> thinking;
        std::optional<bool> enableThinking;  // absent: no context
        bool refused;
    } cases[] = {
        {nemotron, std::nullopt, std::nullopt, false, false},
        {nemotron, std::nullopt, true, true, false},
        {nemotron, nemotronContract, false, false, false},
        {nemotron, gemma, std::nullopt, std::nullopt, true},
        {"CM-OTHER", gemma, std::nullopt, true, false},
        {"CM-OTHER", std::nullopt, std::nullopt, std::nullopt, false},
        {"CM-OTHER", gemma, false, std::nullopt, true},
    };
    for (const auto& c : cases) {
        try {
            const auto context = templateContext(c.modelID, c.contract, c.thinking);
            EXPECT_FALSE(c.refused) << c.modelID;
            ASSERT_EQ(context.has_value(), c.enableThinking.has_value()) << c.modelID;
            if (context) {
                EXPECT_EQ((*context)["enable_thinking"].get<bool>(), *c.enableThinking) << c.modelID;
            }
        } catch (const EngineError& error) {
            EXPECT_TRUE(c.refused) << c.modelID;
            EXPECT_EQ(error.code(), Code::unsupportedModelIdentity);
        }
    }
    EXPECT_NE(personaKey("m", "r", nlohmann::ordered_json{{"enable_thinking", false}}), personaKey("m", "r", std::nullopt));
}

struct MediaFixture : ::testing::Test {
    engineTestSupport::InstalledModels store;
    UUID sessionID = UUID::random();
    std::filesystem::path folder = sessionAttachmentFolder(sessionID);

    // A managed file with a reference that matches it.
    RuntimeMediaReference managed(const std::vector<std::uint8_t>& bytes, PLOVENMediaKind kind = PLOVENMediaKind::image,
                                  std::optional<std::int64_t> duration = std::nullopt) {
        RuntimeMediaReference reference;
        reference.attachmentID = UUID::random();
        reference.kind = kind;
        reference.managedRelativePath = reference.attachmentID.uuidString() + "/file.bin";
        reference.mediaType = "application/octet-stream";
        reference.byteCount = bytes.size();
        reference.sha256 = SHA256::hex(bytes);
        PLOVENMediaMetadata& metadata = reference.metadata;
        if (kind == PLOVENMediaKind::image || kind == PLOVENMediaKind::video) {
            metadata.pixelWidth = 2;
            metadata.pixelHeight = 2;
        }
        if (kind == PLOVENMediaKind::audio || kind == PLOVENMediaKind::video) metadata.durationMilliseconds = duration;
        if (kind == PLOVENMediaKind::audio) {
            metadata.sampleRateHz = 16000;
            metadata.channelCount = 1;
        }
        if (kind == PLOVENMediaKind::video) metadata.nominalFrameRate = 30;
        if (kind == PLOVENMediaKind::pdf) reference.mediaType = "application/pdf";
        write(reference, bytes);
        return reference;
    }
    void write(const RuntimeMediaReference& reference, const std::vector<std::uint8_t>& bytes) {
        const auto path = folder / reference.managedRelativePath;
        std::filesystem::create_directories(path.parent_path());
        lm::testing::writeText(path, std::string(bytes.begin(), bytes.end()));
    }
    std::filesystem::path path(const RuntimeMediaReference& reference) const { return folder / reference.managedRelativePath; }

    void expectRefused(const std::vector<RuntimeMediaReference>& references, Code code, const std::string& label,
                       const std::set<Modality>& modalities = everything, const std::string& modality = {}) {
        try {
            resolveMediaReferences(references, sessionID, modalities);
            ADD_FAILURE() << label << ": resolved";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.code(), code) << label << ": " << error.what();
            EXPECT_EQ(error.modality(), modality) << label;
        }
    }
};

const std::vector<std::uint8_t> someBytes{1, 2, 3, 4, 5, 6};

TEST_F(MediaFixture, VerifiedBytesAreTheOnesHandedOn) {
    EXPECT_TRUE(resolveMediaReferences({}, sessionID, {}).empty());
    const platform::RGBImage image{3, 2, std::vector<std::uint8_t>(18, 200)};
    const std::vector<std::uint8_t> png = platform::encodePNG(image);
    const RuntimeMediaReference reference = managed(png);
    const auto resolved = resolveMediaReferences({reference}, sessionID, everything);
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0].bytes, png);
    EXPECT_EQ(resolved[0].url, path(reference));
    // A file swapped after the check does not reach the model.
    write(reference, platform::encodePNG(platform::RGBImage{5, 5, std::vector<std::uint8_t>(75, 0)}));
    const MediaLists lists = mediaLists(resolved);
    ASSERT_EQ(lists.images.size(), 1u);
    EXPECT_EQ(std::get<tensor::Array>(lists.images[0]).shape(), (tensor::Shape{2, 3, 3}));
}

TEST_F(MediaFixture, LinksSizesAndDigestsAreChecked) {
    const auto linkedFile = managed(someBytes);
    const auto outside = store.root() / "outside.bin";
    lm::testing::writeText(outside, std::string(someBytes.begin(), someBytes.end()));
    std::filesystem::remove(path(linkedFile));
    std::filesystem::create_symlink(outside, path(linkedFile));
    expectRefused({linkedFile}, Code::invalidMediaReference, "file is a link");

    const auto linkedFolder = managed(someBytes);
    const auto elsewhere = store.root() / "elsewhere";
    std::filesystem::rename(path(linkedFolder).parent_path(), elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, path(linkedFolder).parent_path());
    expectRefused({linkedFolder}, Code::invalidMediaReference, "folder is a link");

    auto longer = managed(someBytes);
    longer.byteCount += 1;
    expectRefused({longer}, Code::invalidMediaReference, "size differs");

    const auto changed = managed(someBytes);
    write(changed, {6, 5, 4, 3, 2, 1});
    expectRefused({changed}, Code::mediaIntegrityMismatch, "content changed");

    auto invalid = managed(someBytes);
    invalid.sha256 = "not a digest";
    expectRefused({changed, invalid}, Code::invalidMediaReference, "every reference validated first");
}

TEST_F(MediaFixture, ModalitiesAndDurations) {
    const auto image = managed(someBytes);
    const auto pdf = managed(someBytes, PLOVENMediaKind::pdf);
    expectRefused({image}, Code::unsupportedInputModality, "no modalities", {}, "image");
    expectRefused({pdf}, Code::unsupportedInputModality, "pdf without documents", {Modality::text}, "pdf");
    expectRefused({pdf}, Code::unsupportedInputModality, "pdf with documents", everything, "PDF");
    const struct {
        PLOVENMediaKind kind;
        std::optional<std::int64_t> duration;
        bool passes;
    } durations[] = {{PLOVENMediaKind::audio, 30000, true},  {PLOVENMediaKind::audio, 30001, false},
                     {PLOVENMediaKind::audio, std::nullopt, false}, {PLOVENMediaKind::video, 60000, true},
                     {PLOVENMediaKind::video, 60001, false}};
    for (const auto& d : durations) {
        auto reference = managed(someBytes, d.kind, d.duration);
        const std::string label = std::to_string(d.duration.value_or(-1));
        if (d.passes) {
            EXPECT_EQ(resolveMediaReferences({reference}, sessionID, everything).size(), 1u) << label;
        } else {
            expectRefused({reference}, Code::invalidMediaReference, label);
        }
    }
}

}  // namespace ploven::engineModelInputTests

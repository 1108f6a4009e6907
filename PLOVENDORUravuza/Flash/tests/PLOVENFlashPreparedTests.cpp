#include "PLOVENDORUravuza/Flash/PLOVENFlashExecutor.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ploven {
namespace {

// bfloat16 pixels of two frames of H × W.
ZuvozEvorVisionInput44 pixels(std::int64_t height, std::int64_t width) {
    return {tensor::Array::empty({1, 2, height, width, 3}, tensor::Dtype::bfloat16), {1, height / 16, width / 16}};
}

RuntimeMediaReference reference(std::string path, std::string type, std::optional<PLOVENPDFProcessingPlan> plan = {}) {
    RuntimeMediaReference media;
    media.managedRelativePath = std::move(path);
    media.mediaType = std::move(type);
    media.pdfProcessingPlan = std::move(plan);
    return media;
}

PLOVENPDFProcessingPlan plan(std::size_t textPages, std::size_t imagePages) {
    PLOVENPDFProcessingPlan plan;
    plan.textPageNumbers.assign(textPages, 1);
    plan.imagePageNumbers.assign(imagePages, 2);
    return plan;
}

TEST(PLOVENFlashPrepared, RetentionChargeCountsTokensConfigurationPixelsAndReferences) {
    const std::string path = "0A1B2C3D-0000-4000-8000-000000000001/photo.png";  // 46 bytes
    const RuntimeZuvozEvorRequest configuration(R"({"enableThinking":true})", true);
    const auto configurationBytes = configuration.configurationJSON.size();
    struct Case {
        std::string name;
        std::size_t tokens;
        std::optional<RuntimeZuvozEvorRequest> configuration;
        std::vector<ZuvozEvorVisionInput44> inputs;
        std::vector<RuntimeMediaReference> media;
        std::uint64_t expected;
    };
    const std::vector<Case> cases{
        {"nothing", 0, std::nullopt, {}, {}, 0},
        {"tokens only", 10, std::nullopt, {}, {}, 640},
        {"tokens and configuration", 10, configuration, {}, {}, 640 + 64 * configurationBytes},
        {"one image", 3, std::nullopt, {pixels(64, 32)}, {reference(path, "image/png")},
         192 + 2 * 64 * 32 * 3 * 2 + 512 + 46 + 9},
        {"two inputs, no references", 0, std::nullopt, {pixels(32, 32), pixels(32, 64)}, {},
         2 * 32 * 32 * 3 * 2 + 2 * 32 * 64 * 3 * 2},
        {"pdf with its page plan", 0, std::nullopt, {},
         {reference(path, "application/pdf", plan(3, 2))}, 512 + 46 + 15 + 8 * 5},
        {"pdf with an empty plan", 0, std::nullopt, {}, {reference(path, "application/pdf", plan(0, 0))},
         512 + 46 + 15},
        {"reference without path or type", 0, std::nullopt, {}, {reference("", "")}, 512},
    };
    for (const Case& c : cases) {
        PLOVENFlashExecutor::Prepared prepared;
        prepared.tokens.assign(c.tokens, 7);
        prepared.mediaInputs = c.inputs;
        EXPECT_EQ(prepared.retentionCharge(c.configuration, c.media), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace ploven

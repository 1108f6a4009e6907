/*
 * Runs GenerateParameters::validate() over two tables of small edits. Each edit starts from a
 * default-constructed object, so a refusal can be traced to the fields that its row sets. Rows of
 * the first table must throw an error naming the field, and rows of the second must pass.
 */
#include "Libraries/LM/GenerateParameters.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace lm::generate_parameters_tests {

TEST(GenerateParametersTests, EveryFieldOutOfRangeIsRefusedByName) {
    using Mode = tensor::QuantizationMode;
    struct Case {
        const char* field;
        std::function<void(GenerateParameters&)> change;
    };
    // The two quantization rows set valid-looking bits with a mode that does not fit them. Both
    // expect the error under kvBits, even where the group size is what differs: nvfp4 with 4 bits
    // is refused at group size 32 and accepted at 16 below.
    const std::vector<Case> refused = {
        {"maxTokens", [](GenerateParameters& p) { p.maxTokens = -1; }},
        {"maxKVSize", [](GenerateParameters& p) { p.maxKVSize = 0; }},
        {"kvBits", [](GenerateParameters& p) { p.kvBits = 7; }},
        {"kvGroupSize", [](GenerateParameters& p) { p.kvGroupSize = 48; }},
        {"kvBits", [](GenerateParameters& p) { p.kvBits = 8, p.kvQuantizationMode = Mode::mxfp4; }},
        {"kvBits", [](GenerateParameters& p) { p.kvBits = 4, p.kvGroupSize = 32, p.kvQuantizationMode = Mode::nvfp4; }},
        {"quantizedKVStart", [](GenerateParameters& p) { p.quantizedKVStart = -1; }},
        {"temperature", [](GenerateParameters& p) { p.temperature = -0.1f; }},
        {"topP", [](GenerateParameters& p) { p.topP = 0; }},
        {"topK", [](GenerateParameters& p) { p.topK = -1; }},
        {"minP", [](GenerateParameters& p) { p.minP = 1.5f; }},
        {"repetitionPenalty", [](GenerateParameters& p) { p.repetitionPenalty = 0; }},
        {"repetitionContextSize", [](GenerateParameters& p) { p.repetitionContextSize = 0; }},
        {"prefillStepSize", [](GenerateParameters& p) { p.prefillStepSize = 0; }},
    };
    for (const Case& c : refused) {
        GenerateParameters parameters;
        c.change(parameters);
        try {
            parameters.validate();
            ADD_FAILURE() << c.field << " was accepted";
        } catch (const std::invalid_argument& error) {
            // The message is searched for the qualified name, such as GenerateParameters.topP, so
            // its remaining wording may change freely.
            EXPECT_NE(std::string(error.what()).find(std::string("GenerateParameters.") + c.field), std::string::npos)
                << error.what();
        }
    }
    // These rows pin the inclusive ends of ranges: temperature 0, maxTokens 0 and minP 1 are
    // valid.
    const std::vector<std::function<void(GenerateParameters&)>> accepted = {
        [](GenerateParameters&) {},
        [](GenerateParameters& p) { p.kvBits = 4, p.kvGroupSize = 16, p.kvQuantizationMode = Mode::nvfp4; },
        [](GenerateParameters& p) { p.kvBits = 8, p.kvGroupSize = 32, p.kvQuantizationMode = Mode::mxfp8; },
        [](GenerateParameters& p) { p.temperature = 0, p.maxTokens = 0, p.minP = 1; },
    };
    for (const auto& change : accepted) {
        GenerateParameters parameters;
        change(parameters);
        EXPECT_NO_THROW(parameters.validate());
    }
}

} // namespace lm::generate_parameters_tests

/*
 * Pins down three mappings that callers see: engine error codes to runtime error codes, errors to
 * their exact sentences, and kernel pressure readings to events. The cases are mostly tables
 * walked by a loop, each row traced so that a failure names its row. Nothing is loaded or started;
 * errors are built directly and readings are passed as text.
 */
#include "PLOVENDORUravuza/Engine/EngineError.hpp"
#include "PLOVENDORUravuza/Service/MemoryPressureSource.hpp"
#include "PLOVENDORUravuza/Service/RuntimeServiceError.hpp"

#include <gtest/gtest.h>

namespace ploven::engineErrorTests {

namespace {

using Code = EngineError::Code;

TEST(EngineErrorTests, EveryCaseMapsToItsRuntimeErrorCode) {
    // Several engine codes share one runtime code, so the mapping cannot be reversed: a missing
    // installation record and a model that is not loaded both become modelLoadFailed.
    const std::pair<Code, RuntimeErrorCode> table[] = {
        {Code::unsupportedModelIdentity, RuntimeErrorCode::invalidModelIdentity},
        {Code::installationRecordMissing, RuntimeErrorCode::modelLoadFailed},
        {Code::installationRecordInvalid, RuntimeErrorCode::invalidModelIdentity},
        {Code::revisionMismatch, RuntimeErrorCode::invalidModelIdentity},
        {Code::modelNotLoaded, RuntimeErrorCode::modelLoadFailed},
        {Code::modelIdentityRequired, RuntimeErrorCode::modelLoadFailed},
        {Code::generationAlreadyActive, RuntimeErrorCode::modelLoadFailed},
        {Code::requestMemoryProfileUnavailable, RuntimeErrorCode::modelLoadFailed},
        {Code::completionMetadataMissing, RuntimeErrorCode::generationFailed},
        {Code::repetitiveOutputDetected, RuntimeErrorCode::repetitiveOutputDetected},
        {Code::incrementalMemoryUnavailable, RuntimeErrorCode::insufficientMemory},
        {Code::allocatorConfigurationInvalid, RuntimeErrorCode::insufficientMemory},
        {Code::invalidMediaReference, RuntimeErrorCode::invalidMediaReference},
        {Code::mediaIntegrityMismatch, RuntimeErrorCode::mediaIntegrityMismatch},
        {Code::modelContextExceeded, RuntimeErrorCode::outputBudgetFailed},
    };
    for (const auto& [code, expected] : table) {
        // Adds the code's name to a failure, which would otherwise point at the same line for
        // every row.
        SCOPED_TRACE(std::string(enumText(code)));
        const EngineError error(code);
        EXPECT_EQ(error.runtimeErrorCode(), expected);
        EXPECT_FALSE(std::string(error.what()).empty());
    }
    // Tested apart from the table because it is built from a text, here "PDF", that must appear in
    // its sentence.
    const EngineError modality = EngineError::unsupportedInputModality("PDF");
    EXPECT_EQ(modality.runtimeErrorCode(), RuntimeErrorCode::unsupportedModality);
    EXPECT_STREQ(modality.what(),
                 "The selected Local model cannot process PDF input through PLOVEN's verified tensor library path.");
    EXPECT_STREQ(EngineError(Code::allocatorConfigurationInvalid).what(),
                 "PLOVEN could not establish a safe tensor library worker-memory limit.");
}

// Compares whole sentences, so a change of wording in the service must be made here too.
TEST(EngineErrorTests, ServiceErrorSentencesNameTheRecordsFigures) {
    EXPECT_STREQ(RuntimeServiceError::memoryCommitFailed().what(),
                 "Local memory admission could not commit the load reservation.");
    EXPECT_STREQ(RuntimeServiceError::fallbackConfigurationRejected().what(),
                 "The protected fallback identity or memory envelope could not be configured safely.");
}

TEST(EngineErrorTests, PressureReadingsMapToEvents) {
    struct Case {
        const char* reading;
        std::optional<MemoryPressureEvent> expected;
    };
    // The warning and critical rows with both lines differ only in their avg10 values, 12.50 and
    // 1.00 against 30.00 and 7.25, so the ten-second averages decide between them. The rows fix
    // these points, not the exact limits. Empty or unreadable text must give no event, which is
    // different from normal.
    const Case cases[] = {
        {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
         MemoryPressureEvent::normal},
        {"some avg10=12.50 avg60=1.00 avg300=0.00 total=9\nfull avg10=1.00 avg60=0.00 avg300=0.00 total=1\n",
         MemoryPressureEvent::warning},
        {"some avg10=30.00 avg60=1.00 avg300=0.00 total=9\nfull avg10=7.25 avg60=0.00 avg300=0.00 total=1\n",
         MemoryPressureEvent::critical},
        // Kernels before the "full" line.
        {"some avg10=11.00 avg60=0.00 avg300=0.00 total=0\n", MemoryPressureEvent::warning},
        {"", std::nullopt},
        {"some avg10=x\n", std::nullopt},
    };
    for (const Case& c : cases) {
        // The reading itself is the label of the row; for the empty one the trace is blank.
        SCOPED_TRACE(c.reading);
        EXPECT_EQ(PSIMemoryPressureSource::eventFromReading(c.reading), c.expected);
    }
}

}  // namespace

}  // namespace ploven::engineErrorTests

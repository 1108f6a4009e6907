/*
 * Exercises the decisions a model download makes without a network: how an answer's head is
 * judged, how long a retry should wait, which URL is asked for and what the error sentences say.
 * Responses are built by hand and passed to static functions of the transfer, which report
 * refusals as a stored exception or a thrown install error. Two of the tests run tables of cases,
 * with a trace naming the row that failed.
 */
#include "PLOVENFaldimere/ModelInstallation/ManagedModelFileTransfer.hpp"
#include "PLOVENFaldimere/ModelInstallation/ManagedModelInstallError.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ploven::managedModelFileTransferTests {

using Disposition = ManagedModelChunkedDownloader::ResponseDisposition;
using Response = ManagedModelChunkedDownloader::Response;
using InstallCode = ManagedModelInstallError::Code;

// Header names are given in lower case throughout these tests, the spelling under which the rules
// find them.
Response response(long status, std::map<std::string, std::string> headers = {}) {
    return Response{.statusCode = status, .headers = std::move(headers)};
}

// Unpacks the stored exception so it can be compared by value. A disposition that does not reject
// gives no error, and an exception of another type escapes and fails the test.
std::optional<ManagedModelInstallError> rejection(const Disposition& disposition) {
    if (disposition.kind != Disposition::Kind::reject) return std::nullopt;
    try {
        std::rethrow_exception(disposition.error);
    } catch (const ManagedModelInstallError& error) {
        return error;
    }
}

TEST(ManagedModelFileTransferTests, TheResponseRuleAppendsRestartsOrRefuses) {
    const auto invalid = ManagedModelInstallError(InstallCode::invalidResponse);
    const auto tooLong = ManagedModelInstallError::sizeMismatch("model.bin");
    const CuratedModelFile file{.path = "model.bin", .sizeBytes = 4194304, .sha256 = ""};
    // The range is inclusive, so it covers 4194303 - 1048576 + 1 = 3145728 bytes. A content length
    // of 3145728 therefore fits exactly, and 3145729 is one byte too many.
    const auto ranged = [](std::string length) {
        return response(206, {{"content-range", "bytes 1048576-4194303/4194304"}, {"content-length", std::move(length)}});
    };
    struct Case {
        Response response;
        std::int64_t offset;
        Disposition::Kind kind;
        std::optional<ManagedModelInstallError> error;
    };
    // A plain 200 carries the whole file, so at a non-zero offset it means restart, and its length
    // is measured against the full 4194304 bytes. A 206 must begin exactly at the offset: 10485760
    // shares its leading digits with 1048576 and is still refused. A length that is no number is
    // ignored, and a 503 stays recoverable whatever length it declares.
    const std::vector<Case> cases{
        {response(200), 0, Disposition::Kind::append, std::nullopt},
        {response(200), 1048576, Disposition::Kind::restart, std::nullopt},
        {response(206, {{"content-range", "bytes 1048576-4194303/4194304"}}), 1048576, Disposition::Kind::append,
         std::nullopt},
        {response(206, {{"content-range", "bytes 0-4194303/4194304"}}), 1048576, Disposition::Kind::reject, invalid},
        {response(206, {{"content-range", "bytes 10485760-4194303/4194304"}}), 1048576, Disposition::Kind::reject,
         invalid},
        {response(206), 1048576, Disposition::Kind::reject, invalid},
        {response(206, {{"content-range", "bytes 0-9/10"}}), 0, Disposition::Kind::reject, invalid},
        {response(404), 0, Disposition::Kind::reject, invalid},
        {response(416), 5, Disposition::Kind::reject, invalid},
        {response(503, {{"retry-after", "120"}}), 5, Disposition::Kind::reject,
         ManagedModelInstallError::recoverableNetwork("The model server returned HTTP 503.", 120.0)},
        {response(408), 0, Disposition::Kind::reject,
         ManagedModelInstallError::recoverableNetwork("The model server returned HTTP 408.")},
        // A body longer than the approved file has room for is refused at its head.
        {response(200, {{"content-length", "4194304"}}), 0, Disposition::Kind::append, std::nullopt},
        {response(200, {{"content-length", "4194305"}}), 0, Disposition::Kind::reject, tooLong},
        {response(200, {{"content-length", "4194304"}}), 1048576, Disposition::Kind::restart, std::nullopt},
        {response(200, {{"content-length", "68157440"}}), 1048576, Disposition::Kind::reject, tooLong},
        {ranged("3145728"), 1048576, Disposition::Kind::append, std::nullopt},
        {ranged("3145729"), 1048576, Disposition::Kind::reject, tooLong},
        {ranged("many"), 1048576, Disposition::Kind::append, std::nullopt},
        {response(503, {{"content-length", "99999999"}}), 0, Disposition::Kind::reject,
         ManagedModelInstallError::recoverableNetwork("The model server returned HTTP 503.")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::to_string(testCase.response.statusCode) + " at " + std::to_string(testCase.offset));
        const auto disposition = ManagedModelFileTransfer::judgeResponse(testCase.response, testCase.offset, file);
        EXPECT_EQ(disposition.kind, testCase.kind);
        // Both sides are empty for append and restart, so this also checks that a rejection
        // carries the right error.
        EXPECT_EQ(rejection(disposition), testCase.error);
    }
}

TEST(ManagedModelFileTransferTests, RetryAfterReadsSecondsOrAnHTTPDateWithinAnHour) {
    // 2026-12-17T10:00:00Z
    const Date now = Date::fromUnixSeconds(1797501600);
    struct Case {
        std::optional<std::string> header;
        std::optional<double> delay;
    };
    // Seconds and dates are both held between 0 and 3600: 86400 becomes 3600, and a date one
    // minute before `now` becomes 0. A negative number, a plain word or a zone other than GMT
    // gives no delay at all. The three accepted date spellings are those HTTP allows.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt},
        {"120", 120.0},
        {"0", 0.0},
        {"86400", 3600.0},
        {"-5", std::nullopt},
        {"soon", std::nullopt},
        {"Thu, 17 Dec 2026 10:02:00 GMT", 120.0},
        {"Thursday, 17-Dec-26 10:00:30 GMT", 30.0},
        {"Thu Dec 17 10:00:45 2026", 45.0},
        {"Thu, 17 Dec 2026 09:59:00 GMT", 0.0},
        {"Thu, 17 Dec 2026 10:02:00 CET", std::nullopt},
    };
    for (const auto& [header, delay] : cases) {
        SCOPED_TRACE(header.value_or("(none)"));
        Response answer = response(503);
        // Set only when present, so the first row tests a missing header and not an empty one.
        if (header) answer.headers["retry-after"] = *header;
        EXPECT_EQ(ManagedModelFileTransfer::retryAfterSeconds(answer, now), delay);
    }
}

TEST(ManagedModelFileTransferTests, DownloadURLsEncodeEveryPartOfThePath) {
    CuratedModel model;
    model.id = "CM-TEST";
    model.repository = "owner/name";
    const ManagedModelTransferSession session;
    // Without a base URL the address is built from the public hub, the repository and the
    // revision.
    const auto url = [&](const std::string& path) {
        return ManagedModelFileTransfer::downloadURL(session, std::nullopt, {.path = path, .sizeBytes = 1, .sha256 = ""},
                                                     model, "abc123");
    };
    EXPECT_EQ(url("weights/model-00001-of-00002.safetensors"),
              "https://huggingface.co/owner/name/resolve/abc123/weights/model-00001-of-00002.safetensors?download=true");
    EXPECT_EQ(url("my file;1.bin"), "https://huggingface.co/owner/name/resolve/abc123/my%20file%3B1.bin?download=true");
    // Encoding works on the UTF-8 bytes, so é becomes %C3%A9. The question mark and hash must be
    // encoded too, or they would end the path early.
    EXPECT_EQ(url("caf\xc3\xa9?#.bin"), "https://huggingface.co/owner/name/resolve/abc123/caf%C3%A9%3F%23.bin?download=true");
    EXPECT_THROW(url("../etc/passwd"), ManagedModelInstallError);

    // With a base URL the model's id replaces repository and revision, and no download query is
    // added. Slashes inside the path stay separators.
    EXPECT_EQ(ManagedModelFileTransfer::downloadURL(session, std::string("https://127.0.0.1:8443/fixtures/"),
                                                    {.path = "a b/c.bin", .sizeBytes = 1, .sha256 = ""}, model, "abc123"),
              "https://127.0.0.1:8443/fixtures/CM-TEST/a%20b/c.bin");
    // A base without HTTPS is refused even on loopback.
    EXPECT_THROW(ManagedModelFileTransfer::downloadURL(session, std::string("http://127.0.0.1/"),
                                                       {.path = "c.bin", .sizeBytes = 1, .sha256 = ""}, model, "abc123"),
                 ManagedModelInstallError);
}

TEST(ManagedModelFileTransferTests, InstallErrorSentencesCarryTheirPayloadAndCompareByDelay) {
    EXPECT_STREQ(ManagedModelInstallError::recoverableNetwork("The network connection is unavailable.").what(),
                 "The model download was interrupted and will resume automatically. The network connection is "
                 "unavailable.");
    EXPECT_STREQ(ManagedModelInstallError::sizeMismatch("a/b.bin").what(),
                 "Downloaded size did not match the approved manifest for a/b.bin.");
    // A delay of zero is not the same as no delay: the first is an answer from the server, the
    // second means none was given.
    EXPECT_NE(ManagedModelInstallError::recoverableNetwork("x", 0.0), ManagedModelInstallError::recoverableNetwork("x"));
    EXPECT_EQ(ManagedModelInstallError::recoverableNetwork("x", 2.0), ManagedModelInstallError::recoverableNetwork("x", 2.0));
}

}  // namespace ploven::managedModelFileTransferTests

// The redacted diagnostic bundle: the metadata's fill-in and JSON form, the writer's folder and files,
// and the validator over a table of damaged bundles.
#include "PLOVENFaldimere/Export/PLOVENDiagnosticBundleService.hpp"
#include "PLOVENFaldimere/Export/PLOVENDiagnosticBundleValidator.hpp"

#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/tests/AttachmentFileTestSupport.hpp"

#include <QString>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace ploven::diagnosticBundleTests {
namespace {

namespace fs = std::filesystem;
using Problems = std::vector<std::string>;
using testing::TemporaryFolder;

// 2024-05-01T12:34:56.250Z
const Date generatedAt = Date::fromUnixSeconds(1714566896.25);
constexpr std::string_view stampedName = "PLOVEN-Diagnostics-20240501T123456250Z";

std::string contents(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

void overwrite(const fs::path& file, std::string_view bytes) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Json manifestOf(const fs::path& bundle) { return parseJSON(contents(bundle / "manifest.json")); }

// Records the three files' sizes and digests again, so that a changed file shows only its own problem.
void restamp(const fs::path& bundle) {
    Json manifest = manifestOf(bundle);
    for (Json& entry : manifest["files"]) {
        const std::string bytes = contents(bundle / entry["relativePath"].get<std::string>());
        entry["bytes"] = static_cast<std::int64_t>(bytes.size());
        entry["sha256"] = SHA256::hex(bytes);
    }
    overwrite(bundle / "manifest.json", manifest.dump(2));
}

void editJSON(const fs::path& file, const std::function<void(Json&)>& edit) {
    Json json = parseJSON(contents(file));
    edit(json);
    overwrite(file, json.dump(2));
}

TEST(PLOVENDiagnosticMetadataTests, CurrentFillsFromTheInformationDictionaryWithFallbacks) {
    const PLOVENDiagnosticMetadata bare = PLOVENDiagnosticMetadata::current(generatedAt, PLOVENBundleInfo{});
    EXPECT_EQ(bare.applicationName, "PLOVEN Faldimere");
    EXPECT_EQ(bare.applicationVersion, "UNKNOWN");
    EXPECT_EQ(bare.applicationBuild, "UNKNOWN");
    // A number where text belongs counts as missing.
    const PLOVENBundleInfo numeric{{{"CFBundleDisplayName", 7LL}, {"CFBundleShortVersionString", 2LL}, {"CFBundleVersion", 3LL}}};
    EXPECT_EQ(PLOVENDiagnosticMetadata::current(generatedAt, numeric).applicationVersion, "UNKNOWN");
    EXPECT_EQ(PLOVENDiagnosticMetadata::current(generatedAt, numeric).applicationName, "PLOVEN Faldimere");
    const PLOVENBundleInfo named{
        {{"CFBundleDisplayName", std::string("P")}, {"CFBundleShortVersionString", std::string("2.5")}, {"CFBundleVersion", std::string("41")}}};
    const PLOVENDiagnosticMetadata filled = PLOVENDiagnosticMetadata::current(generatedAt, named);
    EXPECT_EQ(std::tie(filled.applicationName, filled.applicationVersion, filled.applicationBuild),
              std::make_tuple(std::string("P"), std::string("2.5"), std::string("41")));

    // The build's own architecture, not a fixed one; the contract and policy versions it carries.
    EXPECT_EQ(bare.architecture, QSysInfo::buildCpuArchitecture().toStdString());
    EXPECT_FALSE(bare.operatingSystemVersion.empty());
    EXPECT_EQ(bare.runtimeProtocolVersion, 14);
    EXPECT_EQ(bare.sessionModelVersion, "PLOVENModelV10");
    EXPECT_EQ(bare.sessionSchemaVersion, 10);
    EXPECT_EQ(bare.memoryPolicyVersion, 3);
    EXPECT_EQ(bare.schedulerPolicyVersion, 1);
    EXPECT_EQ(bare.generatedAtUTC, "2024-05-01T12:34:56.250Z");
    EXPECT_EQ(bare.privacyBoundary, "NO_USER_CONTENT");
    EXPECT_EQ(bare, PLOVENDiagnosticMetadata::current(generatedAt, PLOVENBundleInfo{}));
    EXPECT_EQ(PLOVENDiagnosticMetadata::current(Date::fromUnixSeconds(1714521600), {}).generatedAtUTC,
              "2024-05-01T00:00:00.000Z");
}

TEST(PLOVENDiagnosticMetadataTests, DecodingNeedsEveryKeyWithItsTypeAndChecksNoValue) {
    const PLOVENDiagnosticMetadata metadata = PLOVENDiagnosticMetadata::current(generatedAt, {});
    EXPECT_EQ(PLOVENDiagnosticMetadata::fromJSON(metadata.toJSON()), metadata);

    Json extra = metadata.toJSON();
    extra["unknown"] = 1;
    EXPECT_EQ(PLOVENDiagnosticMetadata::fromJSON(extra), metadata);
    Json otherBoundary = metadata.toJSON();
    otherBoundary["privacyBoundary"] = "EVERYTHING";
    otherBoundary["memoryPolicyVersion"] = -4;
    EXPECT_EQ(PLOVENDiagnosticMetadata::fromJSON(otherBoundary).privacyBoundary, "EVERYTHING");

    for (const auto& [key, value] : std::vector<std::pair<std::string, Json>>{
             {"privacyBoundary", nullptr}, {"runtimeProtocolVersion", "14"}, {"runtimeProtocolVersion", 14.5},
             {"sessionSchemaVersion", true}, {"architecture", 64}, {"generatedAtUTC", Json::array()}}) {
        Json json = metadata.toJSON();
        if (value.is_null()) {
            json.erase(key);
        } else {
            json[key] = value;
        }
        EXPECT_THROW(PLOVENDiagnosticMetadata::fromJSON(json), std::invalid_argument) << key << " = " << value.dump();
    }
}

class PLOVENDiagnosticBundleTests : public ::testing::Test {
protected:
    fs::path write(std::optional<PLOVENDiagnosticMetadata> metadata = std::nullopt) {
        return PLOVENDiagnosticBundleService{}.exportBundle(folder_.path(), generatedAt, std::move(metadata)).bundleDirectory;
    }

    TemporaryFolder folder_{"diagnostic-bundle"};
};

TEST_F(PLOVENDiagnosticBundleTests, AWrittenBundleHoldsFourFilesItsManifestDescribesExactly) {
    const PLOVENDiagnosticBundleResult result =
        PLOVENDiagnosticBundleService{}.exportBundle(folder_.path(), generatedAt, std::nullopt);
    EXPECT_EQ(result.bundleDirectory, folder_.path() / stampedName);
    EXPECT_EQ(result.manifestURL, result.bundleDirectory / "manifest.json");
    EXPECT_TRUE(PLOVENDiagnosticBundleValidator::validateBundle(result.bundleDirectory).empty());

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(result.bundleDirectory)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"diagnostic-bundle.schema.json", "diagnostics.json", "manifest.json",
                                               "redaction-report.json"}));

    const Json manifest = manifestOf(result.bundleDirectory);
    EXPECT_EQ(manifest["schema"], "ploven.diagnostic-bundle.v1");
    std::vector<std::string> listed;
    for (const Json& entry : manifest["files"]) {
        const std::string name = entry["relativePath"];
        listed.push_back(name);
        const std::string bytes = contents(result.bundleDirectory / name);
        EXPECT_GE(entry["bytes"].get<std::int64_t>(), 1);
        EXPECT_EQ(entry["bytes"].get<std::int64_t>(), static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(entry["sha256"], SHA256::hex(bytes));
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"diagnostics.json", "redaction-report.json", "diagnostic-bundle.schema.json"}));
    EXPECT_EQ(contents(result.schemaURL), PLOVENDiagnosticBundleValidator::schemaV1Data());
    EXPECT_FALSE(PLOVENDiagnosticBundleValidator::schemaV1Data().ends_with('\n'));

    // Sorted keys; one instant in all three files.
    const std::string diagnostics = contents(result.diagnosticsURL);
    EXPECT_LT(diagnostics.find("\"metadata\""), diagnostics.find("\"schema\""));
    const Json record = parseJSON(diagnostics);
    EXPECT_EQ(record["metadata"]["generatedAtUTC"], "2024-05-01T12:34:56.250Z");
    EXPECT_EQ(parseJSON(contents(result.redactionReportURL))["generatedAtUTC"], "2024-05-01T12:34:56.250Z");
    EXPECT_EQ(manifest["generatedAtUTC"], "2024-05-01T12:34:56.250Z");
    const Json report = parseJSON(contents(result.redactionReportURL));
    EXPECT_EQ(report["includedCategories"].size(), 9u);
    EXPECT_EQ(report["excludedCategories"].size(), 8u);
    // The store this program keeps its Sessions in, not another platform's object store.
    EXPECT_EQ(report["excludedCategories"][7], "Session database records, store paths and implementation identifiers");
}

TEST_F(PLOVENDiagnosticBundleTests, GivenMetadataIsWrittenUnchangedWithSlashesUnescaped) {
    PLOVENDiagnosticMetadata metadata = PLOVENDiagnosticMetadata::current(Date::fromUnixSeconds(0), {});
    metadata.operatingSystemVersion = "Debian GNU/Linux 12";
    const fs::path bundle = write(metadata);
    const std::string diagnostics = contents(bundle / "diagnostics.json");
    EXPECT_NE(diagnostics.find("Debian GNU/Linux 12"), std::string::npos);
    EXPECT_EQ(diagnostics.find("\\/"), std::string::npos);
    EXPECT_EQ(parseJSON(diagnostics)["metadata"]["generatedAtUTC"], "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(manifestOf(bundle)["generatedAtUTC"], "2024-05-01T12:34:56.250Z");
}

TEST_F(PLOVENDiagnosticBundleTests, TakenNamesGetTheNextNumberAndABadDestinationCreatesNothing) {
    fs::create_directory(folder_.path() / stampedName);
    overwrite(folder_.path() / (std::string(stampedName) + "-2"), "a file");
    EXPECT_EQ(write().filename(), std::string(stampedName) + "-3");

    for (const fs::path& destination : {folder_.path() / "missing", folder_.path() / (std::string(stampedName) + "-2")}) {
        try {
            PLOVENDiagnosticBundleService{}.exportBundle(destination, generatedAt);
            ADD_FAILURE() << "exported into " << destination;
        } catch (const PLOVENDiagnosticBundleError& error) {
            EXPECT_EQ(error.kind(), PLOVENDiagnosticBundleError::Kind::destinationIsNotDirectory);
            EXPECT_STREQ(error.what(), "The selected diagnostic destination is not a directory.");
        }
    }
    EXPECT_FALSE(fs::exists(folder_.path() / "missing"));
}

TEST_F(PLOVENDiagnosticBundleTests, ABundleThatFailsItsOwnCheckDoesNotStayUnderAValidName) {
    PLOVENDiagnosticMetadata metadata = PLOVENDiagnosticMetadata::current(generatedAt, {});
    metadata.privacyBoundary = "EVERYTHING";
    try {
        write(metadata);
        ADD_FAILURE() << "a bundle with another privacy boundary was reported as written";
    } catch (const PLOVENDiagnosticBundleError& error) {
        EXPECT_EQ(error.kind(), PLOVENDiagnosticBundleError::Kind::invalidBundle);
        EXPECT_EQ(error.problems(), Problems{"The diagnostic privacy boundary is invalid."});
        EXPECT_STREQ(error.what(),
                     "PLOVEN could not verify the redacted diagnostic bundle: The diagnostic privacy boundary is invalid.");
    }
    EXPECT_FALSE(fs::exists(folder_.path() / stampedName));
    const fs::path setAside = folder_.path() / (std::string(stampedName) + "-INVALID");
    EXPECT_TRUE(fs::exists(setAside / "manifest.json"));
    EXPECT_TRUE(fs::exists(setAside / "diagnostics.json"));
}

TEST_F(PLOVENDiagnosticBundleTests, NothingOfTheUsersFilesOrPathsLeavesInTheBundle) {
    // A home folder and a chosen folder whose names are secrets, and a file beside them.
    const std::string secret = "Secret-Prompt-9f4c2e";
    const fs::path home = folder_.path() / secret;
    fs::create_directories(home / "Chosen");
    overwrite(home / "notes.txt", "the user's prompt: " + secret);
    const char* previousHome = std::getenv("HOME");
    const std::string savedHome = previousHome ? previousHome : "";
    ::setenv("HOME", home.c_str(), 1);
    const fs::path bundle = PLOVENDiagnosticBundleService{}.exportBundle(home / "Chosen", generatedAt).bundleDirectory;
    ::setenv("HOME", savedHome.c_str(), 1);

    for (const auto& entry : fs::directory_iterator(bundle)) {
        const std::string text = contents(entry.path());
        EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
        EXPECT_EQ(text.find(folder_.path().string()), std::string::npos) << entry.path();
        EXPECT_EQ(text.find("\"/"), std::string::npos) << "an absolute path in " << entry.path();
    }
}

struct Damage {
    const char* name;
    std::function<void(const fs::path& bundle)> apply;
    Problems expected;
};

std::function<void(const fs::path&)> editManifest(std::function<void(Json&)> edit) {
    return [edit = std::move(edit)](const fs::path& bundle) { editJSON(bundle / "manifest.json", edit); };
}

std::function<void(const fs::path&)> renameEntry(std::size_t index, std::string name) {
    return editManifest([index, name = std::move(name)](Json& manifest) { manifest["files"][index]["relativePath"] = name; });
}

const std::string notPortable = "A diagnostic path is not a portable filename: ";

TEST_F(PLOVENDiagnosticBundleTests, TheValidatorFindsEachDamageInCheckOrder) {
    const std::vector<Damage> damages{
        {"no manifest", [](const fs::path& b) { fs::remove(b / "manifest.json"); }, {"manifest.json is missing or invalid."}},
        {"a manifest that is not JSON", [](const fs::path& b) { overwrite(b / "manifest.json", "{"); },
         {"manifest.json is missing or invalid."}},
        {"another manifest tag, whatever else",
         [](const fs::path& b) {
             editJSON(b / "manifest.json", [](Json& m) { m["schema"] = "ploven.diagnostic-bundle.v2"; });
             fs::remove(b / "diagnostics.json");
         },
         {"The diagnostic manifest schema identifier is invalid."}},
        {"hidden bookkeeping files",
         [](const fs::path& b) {
             overwrite(b / ".DS_Store", "x");
             fs::create_directory(b / ".Trash");
             overwrite(b / ".Trash" / "old.json", "x");
         },
         {}},
        {"the manifest lists itself",
         editManifest([](Json& m) {
             m["files"].push_back({{"relativePath", "manifest.json"}, {"bytes", 1}, {"sha256", std::string(64, '0')}});
         }),
         {"The diagnostic manifest does not contain the exact required files.",
          "A diagnostic byte count does not match: manifest.json", "A diagnostic SHA-256 does not match: manifest.json"}},
        {"one file twice and the schema left out", editManifest([](Json& m) { m["files"][2] = m["files"][0]; }),
         {"The diagnostic manifest does not contain the exact required files."}},
        {"a folder before the name", renameEntry(0, "sub/diagnostics.json"),
         {"The diagnostic manifest does not contain the exact required files.", notPortable + "sub/diagnostics.json"}},
        {"two dots and a slash", renameEntry(0, "../diagnostics.json"),
         {"The diagnostic manifest does not contain the exact required files.", notPortable + "../diagnostics.json"}},
        {"a backslash", renameEntry(1, "a\\redaction-report.json"),
         {"The diagnostic manifest does not contain the exact required files.", notPortable + "a\\redaction-report.json"}},
        {"an empty name", renameEntry(2, ""),
         {"The diagnostic manifest does not contain the exact required files.", notPortable}},
        {"the parent folder by name", renameEntry(2, ".."),
         {"The diagnostic manifest does not contain the exact required files.",
          "A recorded diagnostic file is missing or unsafe: .."}},
        {"a required file replaced by a link to an identical copy",
         [](const fs::path& b) {
             fs::rename(b / "diagnostic-bundle.schema.json", b / ".copy");
             fs::create_symlink(".copy", b / "diagnostic-bundle.schema.json");
         },
         // Links are never followed, not for the identity check either.
         {"A recorded diagnostic file is missing or unsafe: diagnostic-bundle.schema.json",
          "The diagnostic JSON Schema does not decode."}},
        {"a changed size", [](const fs::path& b) { overwrite(b / "redaction-report.json", contents(b / "redaction-report.json") + " "); },
         {"A diagnostic byte count does not match: redaction-report.json",
          "A diagnostic SHA-256 does not match: redaction-report.json"}},
        {"a digest in upper case",
         editManifest([](Json& m) {
             std::string digest = m["files"][1]["sha256"];
             std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return std::toupper(c); });
             m["files"][1]["sha256"] = digest;
         }),
         {"A diagnostic SHA-256 does not match: redaction-report.json"}},
        {"an extra file, one in a sub-folder and an empty sub-folder",
         [](const fs::path& b) {
             overwrite(b / "extra.txt", "x");
             fs::create_directories(b / "sub");
             overwrite(b / "sub" / "x.txt", "x");
             fs::create_directories(b / "empty");
         },
         {"The diagnostic bundle contains an unrecorded file: extra.txt",
          "The diagnostic bundle contains an unrecorded file: sub/x.txt"}},
        {"a redaction report with a flag set",
         [](const fs::path& b) {
             editJSON(b / "redaction-report.json", [](Json& r) { r["credentialsIncluded"] = true; });
             restamp(b);
         },
         {"The diagnostic redaction boundary is invalid."}},
        {"a redaction report with other categories",
         [](const fs::path& b) {
             editJSON(b / "redaction-report.json", [](Json& r) { r["includedCategories"] = Json::array({"x"}); });
             restamp(b);
         },
         {}},
        {"a record with another tag",
         [](const fs::path& b) {
             editJSON(b / "diagnostics.json", [](Json& r) { r["schema"] = "ploven.redacted-diagnostics.v0"; });
             restamp(b);
         },
         {"The diagnostic privacy boundary is invalid."}},
        {"a record without its metadata's boundary",
         [](const fs::path& b) {
             editJSON(b / "diagnostics.json", [](Json& r) { r["metadata"].erase("privacyBoundary"); });
             restamp(b);
         },
         {"diagnostics.json does not decode."}},
        {"a schema of another identity",
         [](const fs::path& b) {
             editJSON(b / "diagnostic-bundle.schema.json", [](Json& s) { s["$id"] = "https://example.com/other.json"; });
             restamp(b);
         },
         {"The diagnostic JSON Schema identity is invalid."}},
        {"a schema that is an array",
         [](const fs::path& b) {
             overwrite(b / "diagnostic-bundle.schema.json", "[]");
             restamp(b);
         },
         {"The diagnostic JSON Schema does not decode."}},
        {"several at once",
         [](const fs::path& b) {
             editJSON(b / "redaction-report.json", [](Json& r) { r["rawMemoryIncluded"] = true; });
             overwrite(b / "extra.txt", "x");
         },
         {"A diagnostic byte count does not match: redaction-report.json",
          "A diagnostic SHA-256 does not match: redaction-report.json", "The diagnostic redaction boundary is invalid.",
          "The diagnostic bundle contains an unrecorded file: extra.txt"}},
    };
    for (const Damage& damage : damages) {
        TemporaryFolder folder("diagnostic-damage");
        const fs::path bundle = PLOVENDiagnosticBundleService{}.exportBundle(folder.path(), generatedAt).bundleDirectory;
        damage.apply(bundle);
        EXPECT_EQ(PLOVENDiagnosticBundleValidator::validateBundle(bundle), damage.expected) << damage.name;
    }
    EXPECT_EQ(PLOVENDiagnosticBundleValidator::validateBundle(folder_.path()), Problems{"manifest.json is missing or invalid."});
}

TEST_F(PLOVENDiagnosticBundleTests, TheValidatorNeverReadsPastItsBoundNorWaitsOnAPipe) {
    const fs::path bundle = write();
    // A file far larger than any bundle's, recorded with its own size: compared, never read.
    const std::string large(PLOVENDiagnosticBundleValidator::maximumFileBytes + 1, ' ');
    overwrite(bundle / "diagnostics.json", large);
    restamp(bundle);
    EXPECT_EQ(PLOVENDiagnosticBundleValidator::validateBundle(bundle),
              (Problems{"A diagnostic SHA-256 does not match: diagnostics.json", "diagnostics.json does not decode."}));

    // A named pipe in a required file's place is refused at once instead of blocking the check.
    fs::remove(bundle / "redaction-report.json");
    folder_.makeFIFO(bundle.lexically_relative(folder_.path()) / "redaction-report.json");
    const Problems problems = PLOVENDiagnosticBundleValidator::validateBundle(bundle);
    EXPECT_NE(std::find(problems.begin(), problems.end(),
                        "A recorded diagnostic file is missing or unsafe: redaction-report.json"),
              problems.end());
    EXPECT_NE(std::find(problems.begin(), problems.end(), "redaction-report.json does not decode."), problems.end());
}

}  // namespace
}  // namespace ploven::diagnosticBundleTests

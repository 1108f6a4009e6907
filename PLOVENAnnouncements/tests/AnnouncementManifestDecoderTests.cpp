#include "PLOVENAnnouncements/AnnouncementDecodingError.hpp"
#include "PLOVENAnnouncements/AnnouncementManifestDecoder.hpp"
#include "PLOVENAnnouncements/AppVersion.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace ploven::announcementManifestDecoderTests {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

Json validItem() {
    return Json::parse(R"({"id":"launch-note","revision":2,"publishedAt":"2026-03-01T10:00:00Z","title":"Hello"})");
}

Json validMedia() {
    return Json::parse(R"({"path":"/media/2026/launch.png","mimeType":"image/png","byteLength":1000,
                           "sha256":"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"})");
}

Json validDocument() {
    Json document = Json::parse(R"({"schemaVersion":1,"feedRevision":7,"generatedAt":"2026-03-01T09:00:00Z","items":[]})");
    document["items"].push_back(validItem());
    return document;
}

// The description of the error decoding `text` gives, or "decoded".
std::string textOutcome(std::string_view text) {
    try {
        AnnouncementManifestDecoder::decode(bytes(text));
    } catch (const AnnouncementDecodingError& error) {
        return error.what();
    }
    return "decoded";
}

std::string outcome(const Json& document) { return textOutcome(document.dump()); }

struct Case {
    const char* expected;
    std::function<void(Json&)> change;
};

void runCases(const std::vector<Case>& cases) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Json document = validDocument();
        cases[i].change(document);
        EXPECT_EQ(outcome(document), cases[i].expected) << "case " << i << ": " << document.dump().substr(0, 300);
    }
}

Json& item(Json& document) { return document["items"][0]; }

}  // namespace

TEST(AnnouncementManifestDecoder, DecodesEveryFieldOfAValidDocument) {
    Json document = validDocument();
    Json& first = item(document);
    first["expiresAt"] = "2026-04-01T10:00:00Z";
    first["minimumAppVersion"] = "01.2";
    first["channels"] = Json::array({"live", "beta", "live"});
    first["editions"] = nullptr;
    first["priority"] = "high";
    first["message"] = "Body \u00e9";
    first["image"] = validMedia();
    first["image"]["sha256"] = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
    first["image"]["altText"] = "";
    first["video"] = nullptr;
    first["link"] = Json::parse(R"({"label":"Read more","url":"HTTPS://example.com/news?x=1"})");
    document["items"].push_back(Json::parse(R"({"id":"launch-note","revision":3,"publishedAt":"2026-03-01T10:00:00Z","message":"m","title":""})"));
    const std::string text = document.dump(4);

    const AnnouncementManifest manifest = AnnouncementManifestDecoder::decode(bytes(text));
    EXPECT_EQ(manifest.schemaVersion, 1);
    EXPECT_EQ(manifest.feedRevision, 7);
    EXPECT_EQ(manifest.generatedAt, *Date::parseISO8601("2026-03-01T09:00:00Z"));
    EXPECT_FALSE(manifest.signature.has_value());
    EXPECT_EQ(manifest.rawData, bytes(text));
    ASSERT_EQ(manifest.items.size(), 2u);
    const AnnouncementItem& a = manifest.items[0];
    EXPECT_EQ(a.identity, (AnnouncementIdentity{"launch-note", 2}));
    EXPECT_EQ(a.expiresAt, Date::parseISO8601("2026-04-01T10:00:00Z"));
    EXPECT_EQ(a.minimumAppVersion, "01.2");
    EXPECT_EQ(a.channels, (std::vector<std::string>{"live", "beta", "live"}));
    EXPECT_TRUE(a.editions.empty());
    EXPECT_EQ(a.priority, AnnouncementPriority::high);
    EXPECT_EQ(a.title, "Hello");
    EXPECT_EQ(a.message, "Body \u00e9");
    ASSERT_TRUE(a.image.has_value());
    EXPECT_EQ(a.image->sha256, "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    EXPECT_EQ(a.image->altText, "");
    EXPECT_FALSE(a.video.has_value());
    ASSERT_TRUE(a.link.has_value());
    EXPECT_EQ(a.link->destinationHost(), "example.com");
    const AnnouncementItem& b = manifest.items[1];
    EXPECT_EQ(b.priority, AnnouncementPriority::normal);
    EXPECT_FALSE(b.title.has_value()) << "an empty title counts as absent";
    EXPECT_FALSE(b.expiresAt.has_value());
}

TEST(AnnouncementManifestDecoder, RefusesTheDocumentAsAWholeInOrder) {
    EXPECT_EQ(textOutcome(std::string(524289, ' ')), "feed exceeds 524288 bytes (524289)");
    std::string exactly = validDocument().dump();
    exactly.append(524288 - exactly.size(), ' ');
    EXPECT_EQ(textOutcome(exactly), "decoded");
    for (const char* malformed : {"\"text\"", "42", "", "{", "{\"a\":1,}", "[1] [2]", "{\"a\":\"\xff\"}"}) {
        EXPECT_EQ(textOutcome(malformed), "malformed JSON") << malformed;
    }
    EXPECT_EQ(textOutcome(std::string("{\"a\":1}\0", 8)), "malformed JSON");
    EXPECT_EQ(textOutcome("[]"), "top-level JSON value must be an object");
    EXPECT_EQ(textOutcome(R"({"schemaVersion":2,"extra":1})"), "manifest.extra is not allowed");
    runCases({
        {"schemaVersion must be 1", [](Json& d) { d["schemaVersion"] = 2; }},
        {"schemaVersion must be 1", [](Json& d) { d.erase("schemaVersion"); }},
        {"schemaVersion must be 1", [](Json& d) { d["schemaVersion"] = 1.0; }},
        {"schemaVersion must be 1", [](Json& d) { d["schemaVersion"] = true; }},
        {"feedRevision must be a positive integer", [](Json& d) { d["feedRevision"] = 0; }},
        {"feedRevision must be a positive integer", [](Json& d) { d["feedRevision"] = "7"; }},
        {"feedRevision must be a positive integer", [](Json& d) { d["feedRevision"] = 9223372036854775808ULL; }},
        {"generatedAt must be an ISO 8601 UTC date string", [](Json& d) { d["generatedAt"] = "2026-03-01T10:00:00+00:00"; }},
        {"generatedAt must be an ISO 8601 UTC date string", [](Json& d) { d.erase("generatedAt"); }},
        {"generatedAt must be an ISO 8601 UTC date string", [](Json& d) { d["generatedAt"] = "2026-02-30T10:00:00Z"; }},
        {"items must be an array", [](Json& d) { d.erase("items"); }},
        {"items must be an array", [](Json& d) { d["items"] = Json::object(); }},
        {"decoded", [](Json& d) { d["items"] = Json::array(); }},
        {"items exceeds 100", [](Json& d) { d["items"] = Json::array(); for (int i = 0; i < 101; ++i) d["items"].push_back(1); }},
        {"items[1] must be an object", [](Json& d) { d["items"].push_back(Json::array()); }},
        {"duplicate identity launch-note#2", [](Json& d) { d["items"].push_back(validItem()); }},
        {"decoded", [](Json& d) { d["items"].push_back(validItem()); d["items"][1]["revision"] = 1; }},
        {"signature must be an object", [](Json& d) { d["signature"] = nullptr; }},
        {"signature.kid is not allowed", [](Json& d) { d["signature"] = {{"kid", 1}, {"algorithm", "RSA"}}; }},
        {"signature.algorithm must be Ed25519", [](Json& d) { d["signature"] = {{"algorithm", "ed25519"}}; }},
        {"signature.keyID invalid", [](Json& d) { d["signature"] = {{"algorithm", "Ed25519"}, {"keyID", ""}}; }},
        {"signature.keyID invalid", [](Json& d) { d["signature"] = {{"algorithm", "Ed25519"}, {"keyID", std::string(65, 'k')}}; }},
    });
}

TEST(AnnouncementManifestDecoder, SignatureValuesAreSixtyFourBytesOfStrictBase64) {
    const std::string sixtyFour(86, 'A');  // 64 bytes: 86 characters and "=="
    const auto withValue = [](const std::string& value) {
        Json document = validDocument();
        document["signature"] = {{"algorithm", "Ed25519"}, {"keyID", "feed-key"}, {"value", value}};
        return outcome(document);
    };
    EXPECT_EQ(withValue(sixtyFour + "=="), "decoded");
    for (const std::string& bad : {std::string(84, 'A'),              // 63 bytes
                                   std::string(88, 'A'),              // 66 bytes
                                   sixtyFour,                         // padding left out
                                   sixtyFour.substr(0, 40) + "\n" + sixtyFour.substr(40, 45) + "==",
                                   sixtyFour.substr(0, 85) + "-=="}) {
        EXPECT_EQ(withValue(bad), "signature.value must be a 64-byte base64 Ed25519 signature") << bad;
    }
}

TEST(AnnouncementManifestDecoder, RefusesABadItemFieldNamingItsPath) {
    runCases({
        {"items[0].colour is not allowed", [](Json& d) { item(d)["colour"] = "red"; item(d)["id"] = 3; }},
        {"items[0].id must be 1...120 characters of [A-Za-z0-9._-]", [](Json& d) { item(d)["id"] = std::string(121, 'a'); }},
        {"items[0].id must be 1...120 characters of [A-Za-z0-9._-]", [](Json& d) { item(d)["id"] = "a b"; }},
        {"items[0].id must be 1...120 characters of [A-Za-z0-9._-]", [](Json& d) { item(d)["id"] = "caf\u00e9"; }},
        {"items[0].id must be 1...120 characters of [A-Za-z0-9._-]", [](Json& d) { item(d)["id"] = ""; }},
        {"decoded", [](Json& d) { item(d)["id"] = "a.b-c_9"; }},
        {"items[0].revision must be a positive integer", [](Json& d) { item(d)["revision"] = 0; }},
        {"items[0].revision must be a positive integer", [](Json& d) { item(d)["revision"] = 2.5; }},
        {"items[0].publishedAt must be an ISO 8601 UTC date string", [](Json& d) { item(d)["publishedAt"] = 5; }},
        {"items[0].expiresAt must be after publishedAt", [](Json& d) { item(d)["expiresAt"] = "2026-03-01T10:00:00Z"; }},
        {"decoded", [](Json& d) { item(d)["expiresAt"] = "2026-03-01T10:00:01Z"; }},
        {"decoded", [](Json& d) { item(d)["expiresAt"] = nullptr; }},
        {"items[0].expiresAt must be an ISO 8601 UTC date string", [](Json& d) { item(d)["expiresAt"] = "soon"; }},
        {"items[0].minimumAppVersion must be a dotted numeric version string", [](Json& d) { item(d)["minimumAppVersion"] = "1.x"; }},
        {"items[0].minimumAppVersion must be a dotted numeric version string", [](Json& d) { item(d)["minimumAppVersion"] = 2; }},
        {"items[0].channels must be a non-empty array of short strings", [](Json& d) { item(d)["channels"] = Json::array(); }},
        {"items[0].channels must be a non-empty array of short strings", [](Json& d) { item(d)["channels"] = Json::array({std::string(41, 'c')}); }},
        {"items[0].channels must be a non-empty array of short strings", [](Json& d) { item(d)["channels"] = Json::array({""}); }},
        {"items[0].channels must be a non-empty array of short strings", [](Json& d) { item(d)["channels"] = "live"; }},
        {"items[0].channels must be a non-empty array of short strings", [](Json& d) {
             item(d)["channels"] = Json::array();
             for (int i = 0; i < 17; ++i) item(d)["channels"].push_back("c" + std::to_string(i));
         }},
        {"items[0].editions must be a non-empty array of short strings", [](Json& d) { item(d)["editions"] = Json::array({1}); }},
        {"items[0].priority invalid", [](Json& d) { item(d)["priority"] = "urgent"; }},
        {"items[0].priority invalid", [](Json& d) { item(d)["priority"] = 1; }},
        {"items[0].title must be a string of at most 200 characters", [](Json& d) { item(d)["title"] = std::string(201, 't'); }},
        // 200 characters of several bytes each are still 200 characters.
        {"decoded", [](Json& d) { std::string t; for (int i = 0; i < 200; ++i) t += "e\u0301"; item(d)["title"] = t; }},
        {"items[0].message must be a string of at most 20000 UTF-8 bytes", [](Json& d) { item(d)["message"] = std::string(19995, 'x') + "\u00e9\u00e9\u00e9"; }},
        {"decoded", [](Json& d) { item(d)["message"] = std::string(19994, 'x') + "\u00e9\u00e9\u00e9"; }},
        {"items[0]: at least one of title, message, image, video is required", [](Json& d) { item(d)["title"] = ""; }},
        {"items[0]: image and video are mutually exclusive", [](Json& d) { item(d)["image"] = validMedia(); item(d)["video"] = validMedia(); }},
        // Both are decoded before their exclusion is judged.
        {"items[0].video.sha256 must be 64 hex characters", [](Json& d) {
             item(d)["image"] = validMedia();
             item(d)["video"] = validMedia();
             item(d)["video"]["sha256"] = "xyz";
         }},
        {"items[0].link must be an object", [](Json& d) { item(d)["link"] = "https://example.com"; }},
        {"items[0].link.target is not allowed", [](Json& d) { item(d)["link"] = {{"target", "_blank"}}; }},
        {"items[0].link.label must be 1...80 characters", [](Json& d) { item(d)["link"] = {{"label", std::string(81, 'l')}, {"url", "https://a.example"}}; }},
    });
}

TEST(AnnouncementManifestDecoder, LinkAddressesAreHTTPSWithAHostAndNoCredentials) {
    for (const auto& [url, accepted] : std::vector<std::pair<std::string, bool>>{
             {"https://example.com/a", true},
             {"HTTPS://Example.com", true},
             {"http://example.com", false},
             {"https:///path", false},
             {"https://user@example.com", false},
             {"https://user:secret@example.com", false},
             {"example.com/path", false},
             {"https://exa mple.com", false},
             {"javascript:alert(1)", false}}) {
        Json document = validDocument();
        item(document)["link"] = {{"label", "More"}, {"url", url}};
        EXPECT_EQ(outcome(document), accepted ? "decoded" : "items[0].link.url must be an https URL without credentials") << url;
    }
}

TEST(AnnouncementManifestDecoder, MediaNamesAFileUnderTheMediaFolderWithItsLengthAndDigest) {
    const std::string badPath =
        "items[0].image.path must be a relative path under /media/ without query, fragment, scheme or traversal";
    const auto imageWith = [](const std::string& key, const Json& value) {
        Json document = validDocument();
        item(document)["image"] = validMedia();
        item(document)["image"][key] = value;
        return outcome(document);
    };
    for (const char* path : {"/media/../x.png", "/media//x.png", "/media/x.png?v=1", "/media/x.png#top", "/images/x.png",
                             "media/x.png", "/media/a:b.png", "/media/%2e%2e/x.png", "/media/..%2fx.png", "/media/a\\b.png",
                             "/media/a\nb.png"}) {
        EXPECT_EQ(imageWith("path", path), badPath) << path;
    }
    EXPECT_EQ(imageWith("path", "/media/" + std::string(194, 'p')), badPath);
    EXPECT_EQ(imageWith("path", "/media/" + std::string(193, 'p')), "decoded");
    EXPECT_EQ(imageWith("path", "/media/2026/launch.png"), "decoded");
    EXPECT_EQ(imageWith("width", 3), "items[0].image.width is not allowed");
    EXPECT_EQ(imageWith("mimeType", ""), "items[0].image.mimeType required");
    EXPECT_EQ(imageWith("byteLength", 5242881), "items[0].image.byteLength must be 1...5242880");
    EXPECT_EQ(imageWith("byteLength", 0), "items[0].image.byteLength must be 1...5242880");
    EXPECT_EQ(imageWith("sha256", std::string(63, 'a')), "items[0].image.sha256 must be 64 hex characters");
    EXPECT_EQ(imageWith("altText", std::string(501, 'a')), "items[0].image.altText must be a string of at most 500 characters");

    Json document = validDocument();
    item(document)["video"] = validMedia();
    item(document)["video"]["byteLength"] = 5242881;
    EXPECT_EQ(outcome(document), "decoded") << "a video may be larger than an image";
    item(document)["video"]["byteLength"] = 52428801;
    EXPECT_EQ(outcome(document), "items[0].video.byteLength must be 1...52428800");
    item(document)["video"] = 3;
    EXPECT_EQ(outcome(document), "items[0].video must be an object or null");
}

TEST(AnnouncementManifestDecoder, RefusesAKeyWrittenTwiceAtAnyDepth) {
    const std::string item = R"({"id":"a","revision":1,"publishedAt":"2026-03-01T10:00:00Z","title":"x"})";
    const std::string head = R"({"schemaVersion":1,"feedRevision":1,"generatedAt":"2026-03-01T10:00:00Z",)";
    EXPECT_EQ(textOutcome(head + R"("items":[)" + item + "]}"), "decoded");
    for (const std::string& twice : {
             head + R"("feedRevision":2,"items":[]})",
             head + R"("items":[{"id":"a","revision":1,"publishedAt":"2026-03-01T10:00:00Z","title":"x","title":"y"}]})",
             head + R"("items":[{"id":"a","revision":1,"publishedAt":"2026-03-01T10:00:00Z","title":"x",)"
                    R"("link":{"label":"a","url":"https://a.example","url":"https://b.example"}}]})",
             // The same key spelt with an escape is the same key.
             head + R"("items":[{"id":"a","revision":1,"publishedAt":"2026-03-01T10:00:00Z","title":"x","titl\u0065":"y"}]})",
         }) {
        EXPECT_EQ(textOutcome(twice), "malformed JSON") << twice;
    }
    // The same key in sibling objects is no duplicate.
    EXPECT_EQ(textOutcome(head + R"("items":[)" + item + "," + R"({"id":"a","revision":2,"publishedAt":"2026-03-01T10:00:00Z","title":"x"}]})"),
              "decoded");
}

TEST(AnnouncementManifestDecoder, IntegersAreExactToTheEndOfTheSixtyFourBitRange) {
    // 2^53 + 1 does not survive a double.
    Json document = validDocument();
    const std::string text = R"({"schemaVersion":1,"feedRevision":9007199254740993,"generatedAt":"2026-03-01T10:00:00Z","items":[]})";
    EXPECT_EQ(AnnouncementManifestDecoder::decode(bytes(text)).feedRevision, 9007199254740993);
    const std::string largest = R"({"schemaVersion":1,"feedRevision":9223372036854775807,"generatedAt":"2026-03-01T10:00:00Z","items":[]})";
    EXPECT_EQ(AnnouncementManifestDecoder::decode(bytes(largest)).feedRevision, 9223372036854775807);
    for (const char* revision : {"1e2", "100.0", "9223372036854775808", "99999999999999999999999"}) {
        const std::string refused = std::string(R"({"schemaVersion":1,"feedRevision":)") + revision +
                                    R"(,"generatedAt":"2026-03-01T10:00:00Z","items":[]})";
        EXPECT_EQ(textOutcome(refused), "feedRevision must be a positive integer") << revision;
    }
}

TEST(AppVersion, ParsesDottedNumbersAndOrdersThemByComponent) {
    for (const char* good : {"1", "1.2.3.4", "01.2", "0", "+1", "-0"}) EXPECT_TRUE(AppVersion::parse(good).has_value()) << good;
    for (const char* bad : {"", "1.2.3.4.5", "1.x", "1..2", "1.", ".1", "v1", "-1", "+-0", "1.2 ", "99999999999999999999"}) {
        EXPECT_FALSE(AppVersion::parse(bad).has_value()) << bad;
    }
    const auto v = [](const char* text) { return *AppVersion::parse(text); };
    EXPECT_EQ(v("01.2").text(), "1.2");
    EXPECT_EQ(v("1.2"), v("1.2.0"));
    EXPECT_GT(v("1.10"), v("1.9"));
    EXPECT_LT(v("2"), v("2.0.1"));
    EXPECT_LE(v("2"), v("2.0"));
    EXPECT_GE(v("3"), v("2.99.99.99"));
}

}  // namespace ploven::announcementManifestDecoderTests

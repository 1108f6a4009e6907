/*
 * Turns the bytes of a feed document into an AnnouncementManifest or throws at the first rule
 * broken. The decode method checks the size, parses, and walks the top-level members; each item
 * then passes through decodeItem, which hands media, link and list members to their own helpers.
 * Small readers return null or no value for a member of the wrong type, and the caller turns that
 * into an error carrying the member's path. The key sets are the only shared data and are not
 * changed once built.
 */
#include "PLOVENAnnouncements/AnnouncementManifestDecoder.hpp"

#include "PLOVENAnnouncements/AnnouncementAddress.hpp"
#include "PLOVENAnnouncements/AnnouncementBase64.hpp"
#include "PLOVENAnnouncements/AnnouncementDecodingError.hpp"
#include "PLOVENAnnouncements/AnnouncementJSON.hpp"
#include "PLOVENAnnouncements/AppVersion.hpp"
#include "PLOVENCore/Foundation/Text.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <unordered_set>

namespace ploven {

namespace {

using KeySet = std::unordered_set<std::string_view>;

// The views point at string literals, which live as long as the program, and the static is built
// once, on first use.
const KeySet& topLevelKeys() {
    static const KeySet keys{"schemaVersion", "feedRevision", "generatedAt", "items", "signature"};
    return keys;
}
const KeySet& itemKeys() {
    static const KeySet keys{"id",       "revision", "publishedAt", "expiresAt", "minimumAppVersion",
                             "channels", "editions", "priority",    "title",     "message",
                             "image",    "video",    "link"};
    return keys;
}
const KeySet& mediaKeys() {
    static const KeySet keys{"path", "mimeType", "byteLength", "sha256", "altText"};
    return keys;
}
const KeySet& linkKeys() {
    static const KeySet keys{"label", "url"};
    return keys;
}
const KeySet& signatureKeys() {
    static const KeySet keys{"algorithm", "keyID", "value"};
    return keys;
}

// Being noreturn, it lets callers dereference a pointer or optional right after the check that
// calls it.
[[noreturn]] void fail(const std::string& message) { throw AnnouncementDecodingError::invalid(message); }

// Any key outside the set throws, even when its value is null, so a new feed field must be added
// to the matching key set before a document may carry it.
void rejectUnknown(const Json& object, const KeySet& allowed, const std::string& context) {
    for (const auto& member : object.items()) {
        if (!allowed.contains(member.key())) fail(context + "." + member.key() + " is not allowed");
    }
}

// The member's value, or none when it is absent or null.
const Json* member(const Json& object, std::string_view key) {
    // Null and absent look the same to callers. A required member fails on both, and an optional
    // one is left out on both.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

// Accepts a null pointer so that it can wrap member() directly. The result points into the Json
// value and is valid only while that value lives.
const std::string* text(const Json* value) { return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr; }

// Gives no value for an absent member as well as for one that is not an exact integer, so one test
// at the caller covers both.
std::optional<std::int64_t> integer(const Json* value) { return value == nullptr ? std::nullopt : exactInteger(*value); }

// An absent, null, non-string or unparsable value ends in the same error, so an optional date must
// be tested for presence before this is called.
Date date(const Json* value, const std::string& keyText) {
    const std::string* written = text(value);
    std::optional<Date> parsed;
    // The final Z is required here, so a time written with an offset such as +00:00 is refused
    // although it names the same instant. The empty test comes before back(), which is undefined
    // on an empty string.
    if (written != nullptr && !written->empty() && written->back() == 'Z') parsed = Date::parseISO8601(*written);
    if (!parsed) fail(keyText + " must be an ISO 8601 UTC date string");
    return *parsed;
}

// An absent or null list gives an empty vector, which means no restriction. A written [] is
// refused, so a list that restricts nothing has to be left out or null.
std::vector<std::string> stringList(const Json* value, const std::string& keyText) {
    if (value == nullptr) return {};
    const auto bad = [&] { fail(keyText + " must be a non-empty array of short strings"); };
    // 1 to 16 entries; the count is checked before any entry is copied.
    if (!value->is_array() || value->empty() || value->size() > 16) bad();
    std::vector<std::string> entries;
    for (const Json& entry : *value) {
        const std::string* written = text(&entry);
        if (written == nullptr || written->empty() || characterCount(*written) > 40) bad();
        entries.push_back(*written);
    }
    return entries;
}

// The cast is needed because std::isxdigit is undefined for negative values other than EOF, which
// a signed char can hold.
bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Serves both image and video; the caller passes the byte limit, and a `path` that already ends in
// the member's name, such as "items[3].image".
std::optional<AnnouncementMedia> media(const Json* value, const std::string& path, std::int64_t limit) {
    if (value == nullptr) return std::nullopt;
    if (!value->is_object()) fail(path + " must be an object or null");
    rejectUnknown(*value, mediaKeys(), path);
    AnnouncementMedia result;

    const std::string* filePath = text(member(*value, "path"));
    // Checked against the default prefix "/media/"; AnnouncementMediaLoader checks the path again
    // with its endpoint's prefix before it builds a file name.
    if (filePath == nullptr || !isAcceptableMediaPath(*filePath)) {
        fail(path + ".path must be a relative path under " + std::string(AnnouncementLimits::mediaPathPrefix) +
             " without query, fragment, scheme or traversal");
    }
    result.path = *filePath;

    const std::string* mimeType = text(member(*value, "mimeType"));
    if (mimeType == nullptr || mimeType->empty() || characterCount(*mimeType) > 100) fail(path + ".mimeType required");
    result.mimeType = *mimeType;

    const auto byteLength = integer(member(*value, "byteLength"));
    // The upper bound is inclusive: an image of 5242880 bytes passes and one of 5242881 fails.
    // Zero is refused, so a media entry cannot declare an empty file.
    if (!byteLength || *byteLength < 1 || *byteLength > limit) fail(path + ".byteLength must be 1..." + std::to_string(limit));
    result.byteLength = *byteLength;

    const std::string* digest = text(member(*value, "sha256"));
    if (digest == nullptr || digest->size() != 64 || !std::all_of(digest->begin(), digest->end(), isHexDigit)) {
        fail(path + ".sha256 must be 64 hex characters");
    }
    // Upper-case digits are accepted but stored in lower case, because
    // AnnouncementMediaLoader::verify compares the digest as plain text.
    result.sha256 = *digest;
    std::transform(result.sha256.begin(), result.sha256.end(), result.sha256.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    // Unlike title and message, a written empty altText is kept as an empty string; only absent or
    // null leaves it unset.
    if (const Json* altText = member(*value, "altText")) {
        const std::string* written = text(altText);
        if (written == nullptr || characterCount(*written) > 500) fail(path + ".altText must be a string of at most 500 characters");
        result.altText = *written;
    }
    return result;
}

// Takes the item's path and adds ".link" itself, unlike media().
std::optional<AnnouncementLink> link(const Json* value, const std::string& path) {
    if (value == nullptr) return std::nullopt;
    if (!value->is_object()) fail(path + ".link must be an object");
    rejectUnknown(*value, linkKeys(), path + ".link");
    const std::string* label = text(member(*value, "label"));
    if (label == nullptr || label->empty() || characterCount(*label) > AnnouncementLimits::maximumLinkLabelCharacters) {
        fail(path + ".link.label must be 1...80 characters");
    }
    const std::string* url = text(member(*value, "url"));
    // A missing url and an unparsable one both leave `address` empty, so the next test handles
    // them together.
    const auto address = url == nullptr ? std::nullopt : parseAbsoluteAddress(*url);
    if (!address || address->scheme != "https" || address->host.empty() || address->hasCredentials) {
        fail(path + ".link.url must be an https URL without credentials");
    }
    return AnnouncementLink{.label = *label, .url = *url};
}

// Compares ASCII ranges directly, so the result does not depend on the locale. "#" is not among
// the characters, which keeps the separator in storageKey() unambiguous.
bool isIDCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// A text that may be absent, null or empty (all three: none), else at most the bound.
std::optional<std::string> optionalText(const Json* value, bool (*fits)(const std::string&), const std::string& error) {
    // `fits` is a plain function pointer, so the lambdas passed for it cannot capture anything.
    if (value == nullptr) return std::nullopt;
    const std::string* written = text(value);
    if (written == nullptr || !fits(*written)) fail(error);
    // Turning "" into none matters to decodeItem: an item whose title and message are both "" and
    // that has no media is refused as having no content.
    if (written->empty()) return std::nullopt;
    return *written;
}

// Expects `object` to be a JSON object, which decode checks before the call. The members are
// checked in a fixed order, so a document with several faults reports the earliest in that order,
// not in the order written.
AnnouncementItem decodeItem(const Json& object, const std::string& path) {
    rejectUnknown(object, itemKeys(), path);
    AnnouncementItem item;

    const std::string* id = text(member(object, "id"));
    // size() counts bytes, which equals characters here because the next test admits ASCII only.
    if (id == nullptr || id->empty() || id->size() > AnnouncementLimits::maximumIDCharacters ||
        !std::all_of(id->begin(), id->end(), isIDCharacter)) {
        fail(path + ".id must be 1...120 characters of [A-Za-z0-9._-]");
    }
    item.identity.id = *id;

    const auto revision = integer(member(object, "revision"));
    if (!revision || *revision < 1) fail(path + ".revision must be a positive integer");
    item.identity.revision = *revision;

    item.publishedAt = date(member(object, "publishedAt"), path + ".publishedAt");
    if (const Json* expiresAt = member(object, "expiresAt")) {
        item.expiresAt = date(expiresAt, path + ".expiresAt");
        // Equal times fail too: an announcement has to be current for some time.
        if (!(*item.expiresAt > item.publishedAt)) fail(path + ".expiresAt must be after publishedAt");
    }

    if (const Json* minimum = member(object, "minimumAppVersion")) {
        const std::string* written = text(minimum);
        // The version is parsed only to check it; the text is what gets stored, so a reader has to
        // parse it again.
        if (written == nullptr || !AppVersion::parse(*written)) fail(path + ".minimumAppVersion must be a dotted numeric version string");
        item.minimumAppVersion = *written;
    }

    item.channels = stringList(member(object, "channels"), path + ".channels");
    item.editions = stringList(member(object, "editions"), path + ".editions");

    // Without this member the priority stays at normal, the default of AnnouncementItem.
    if (const Json* priority = member(object, "priority")) {
        const std::string* written = text(priority);
        const auto parsed = written == nullptr ? std::nullopt : enumFromText<AnnouncementPriority>(*written);
        if (!parsed) fail(path + ".priority invalid");
        item.priority = *parsed;
    }

    item.title = optionalText(
        member(object, "title"),
        [](const std::string& t) { return characterCount(t) <= AnnouncementLimits::maximumTitleCharacters; },
        path + ".title must be a string of at most 200 characters");
    // Measured in bytes, not characters as the title is: "é" takes two of the 20000.
    item.message = optionalText(
        member(object, "message"), [](const std::string& t) { return t.size() <= AnnouncementLimits::maximumMessageBytes; },
        path + ".message must be a string of at most 20000 UTF-8 bytes");

    item.image = media(member(object, "image"), path + ".image", AnnouncementLimits::maximumImageBytes);
    item.video = media(member(object, "video"), path + ".video", AnnouncementLimits::maximumVideoBytes);
    // Both entries are fully decoded before this test, so a fault inside either one is reported
    // first.
    if (item.image && item.video) fail(path + ": image and video are mutually exclusive");
    if (!item.title && !item.message && !item.image && !item.video) {
        fail(path + ": at least one of title, message, image, video is required");
    }

    item.link = link(member(object, "link"), path);
    return item;
}

// Checks only the form of the signature; nothing here verifies it against the document.
AnnouncementSignature signature(const Json& value) {
    if (!value.is_object()) fail("signature must be an object");
    rejectUnknown(value, signatureKeys(), "signature");
    const std::string* algorithm = text(member(value, "algorithm"));
    if (algorithm == nullptr || *algorithm != "Ed25519") fail("signature.algorithm must be Ed25519");
    const std::string* keyID = text(member(value, "keyID"));
    if (keyID == nullptr || keyID->empty() || characterCount(*keyID) > 64) fail("signature.keyID invalid");
    const std::string* written = text(member(value, "value"));
    const auto bytes = written == nullptr ? std::nullopt : decodeStrictBase64(*written);
    // The exact size is also what keeps the copy below within the 64-byte array.
    if (!bytes || bytes->size() != 64) fail("signature.value must be a 64-byte base64 Ed25519 signature");
    AnnouncementSignature result;
    result.algorithm = *algorithm;
    result.keyID = *keyID;
    std::copy(bytes->begin(), bytes->end(), result.value.begin());
    return result;
}

}  // namespace

AnnouncementManifest AnnouncementManifestDecoder::decode(std::span<const std::uint8_t> data) {
    // Tested before parsing, so the work and memory spent on a document are bounded; exactly
    // 524288 bytes still pass.
    if (data.size() > AnnouncementLimits::maximumFeedBytes) throw AnnouncementDecodingError::oversized(data.size());
    const std::string_view document(reinterpret_cast<const char*>(data.data()), data.size());
    Json root;
    try {
        root = parseAnnouncementJSON(document);
    } catch (const JSONDecodingError&) {
        // The parser's own message is dropped, so a duplicate key or excessive nesting also
        // appears as malformed JSON.
        fail("malformed JSON");
    }
    // A bare number, string or null at the top counts as malformed, while an array goes on to the
    // separate notAnObject error.
    if (!root.is_structured()) fail("malformed JSON");
    if (!root.is_object()) throw AnnouncementDecodingError::notAnObject();
    rejectUnknown(root, topLevelKeys(), "manifest");

    AnnouncementManifest manifest;
    const auto schemaVersion = integer(member(root, "schemaVersion"));
    // An empty optional is unequal to any value, so a missing version fails here as well. The
    // manifest's own field needs no assignment, since it defaults to this same constant.
    if (schemaVersion != AnnouncementLimits::schemaVersion) {
        fail("schemaVersion must be " + std::to_string(AnnouncementLimits::schemaVersion));
    }
    const auto feedRevision = integer(member(root, "feedRevision"));
    if (!feedRevision || *feedRevision < 1) fail("feedRevision must be a positive integer");
    manifest.feedRevision = *feedRevision;
    manifest.generatedAt = date(member(root, "generatedAt"), "generatedAt");

    const Json* items = member(root, "items");
    if (items == nullptr || !items->is_array()) fail("items must be an array");
    if (items->size() > AnnouncementLimits::maximumItems) fail("items exceeds " + std::to_string(AnnouncementLimits::maximumItems));
    // Holds id and revision pairs: "welcome" at revisions 1 and 2 may both appear, but revision 1
    // twice is refused.
    std::unordered_set<AnnouncementIdentity> seen;
    for (std::size_t i = 0; i < items->size(); ++i) {
        const std::string path = "items[" + std::to_string(i) + "]";
        const Json& element = (*items)[i];
        if (!element.is_object()) fail(path + " must be an object");
        AnnouncementItem item = decodeItem(element, path);
        // The set keeps its own copy of the identity, so the item can be moved from on the next
        // line.
        if (!seen.insert(item.identity).second) fail("duplicate identity " + item.identity.storageKey());
        manifest.items.push_back(std::move(item));
    }

    // Looked up with find rather than member(), so that "signature": null is refused as not an
    // object instead of passing as an unsigned feed.
    if (const auto found = root.find("signature"); found != root.end()) manifest.signature = signature(*found);
    // Copied because the span does not own its bytes, and the manifest may outlive the caller's
    // buffer.
    manifest.rawData.assign(data.begin(), data.end());
    return manifest;
}

}  // namespace ploven

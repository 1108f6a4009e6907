/*
 * Runs the feed transport against a local HTTPS server and checks both what a fetch returns and
 * what the server saw of it. A test first sets the route to be answered, then calls fetched, which
 * flattens a result or a transport error into one string, and may then read the recorded requests.
 * The server is shared through a static accessor, so the route has to be in place before each
 * fetch that depends on it. Address forming and entity-tag syntax are checked without the server.
 */
#include "PLOVENAnnouncements/AnnouncementTransport.hpp"
#include "PLOVENAnnouncements/tests/LocalFeedServerTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::announcementTransportTests {
namespace {

using localFeedTesting::route;

const std::pair<std::string, std::string> json{"Content-Type", "application/json"};

AnnouncementMedia mediaAt(std::string path) { return {.path = std::move(path), .mimeType = "image/png", .byteLength = 1, .sha256 = {}, .altText = {}}; }

class AnnouncementTransportTest : public localFeedTesting::LocalFeedServerTest {
protected:
    static void serve(const Json& feedRoute) { server().setRoutes({{"/feed-v1.json", feedRoute}}); }

    // Builds a new transport for each call, with the timeout in seconds and the body limit in
    // bytes; 524288 is 512 KiB. With trustsServer false no certificate authority is passed, so the
    // server's certificate has nothing to vouch for it.
    static AnnouncementTransport transport(double timeout = 10, std::size_t maximumBytes = 524288, bool trustsServer = true) {
        return AnnouncementTransport({.baseURL = server().baseURL(), .feedPath = "/feed-v1.json", .mediaPathPrefix = "/media/"},
                                     timeout, maximumBytes,
                                     trustsServer ? std::optional(server().certificateAuthority()) : std::nullopt);
    }

    // The result's description: "feed <body> <etag>", "notModified <etag>" or the error's text.
    static std::string fetched(const std::optional<std::string>& ifNoneMatch = std::nullopt, double timeout = 10) {
        // Only transport errors become text. Any other exception leaves the helper and fails the
        // test.
        try {
            const AnnouncementFetchResult result = transport(timeout).fetchFeed(ifNoneMatch);
            // Spelled out so that a missing tag reads differently from an empty one.
            const std::string etag = result.etag.value_or("(none)");
            if (result.kind == AnnouncementFetchResult::Kind::notModified) return "notModified " + etag;
            return "feed " + std::string(result.data.begin(), result.data.end()) + " " + etag;
        } catch (const AnnouncementTransportError& error) {
            return error.what();
        }
    }
};

}  // namespace

TEST(AnnouncementFeedEndpoint, FormsFeedAndMediaAddressesBelowTheBase) {
    const AnnouncementFeedEndpoint& active = AnnouncementFeedEndpoint::active();
    EXPECT_EQ(active.feedPath, "/feed-v1.json");
    EXPECT_EQ(active.mediaPathPrefix, "/media/");
    // Compared with the endpoint's own base, so the test holds for whichever host is active.
    EXPECT_EQ(active.feedURL(), active.baseURL + "/feed-v1.json");
    EXPECT_TRUE(active.baseURL.starts_with("https://")) << active.baseURL;

    const AnnouncementFeedEndpoint endpoint{.baseURL = "https://feed.example", .feedPath = "/feed-v1.json", .mediaPathPrefix = "/media/"};
    EXPECT_EQ(endpoint.host(), "feed.example");
    EXPECT_EQ(endpoint.mediaURL(mediaAt("/media/a.png")), "https://feed.example/media/a.png");
    // A space is escaped as %20, while the slashes that separate the segments stay as they are.
    EXPECT_EQ(endpoint.mediaURL(mediaAt("/media/2026/a b.png")), "https://feed.example/media/2026/a%20b.png");
    // Each of these breaks the path rules in its own way: outside the prefix, a dot segment, no
    // leading slash, an escape already present, backslashes, an empty segment, a query, a
    // fragment, and the characters @ and :. The answer is no address at all rather than a repaired
    // one.
    for (const char* refused : {"/img/a.png", "/media/../a.png", "media/a.png", "/media/%2e%2e/a.png", "/media/a\\..\\b",
                                "/media//evil.example/a.png", "/media/a.png?x", "/media/a.png#x", "/media/a@b:c"}) {
        EXPECT_EQ(endpoint.mediaURL(mediaAt(refused)), std::nullopt) << refused;
    }
    const AnnouncementFeedEndpoint plain{.baseURL = "http://feed.example", .feedPath = "/feed-v1.json", .mediaPathPrefix = "/media/"};
    EXPECT_EQ(plain.mediaURL(mediaAt("/media/a.png")), std::nullopt) << "only https";
}

TEST(AnnouncementTransport, EntityTagsAreQuotedVisibleASCIIOfAtMost256Bytes) {
    // The limit counts the quotes: 254 letters and two quotes make 256 and pass, while 255 letters
    // make 257 and fail below. An empty tag between quotes is valid, and so is the W/ prefix.
    for (const std::string& valid : {std::string("\"v1\""), std::string("W/\"v1\""), std::string("\"\""),
                                     "\"" + std::string(254, 'a') + "\""}) {
        EXPECT_TRUE(isValidEntityTag(valid)) << valid;
    }
    // Besides missing quotes, a space, a line break, a quote inside the tag and bytes above ASCII
    // each make it invalid.
    for (const std::string& invalid : {std::string(""), std::string("v1"), std::string("\"v1"), std::string("\"v 1\""),
                                       std::string("\"v1\"\r\nCookie: a=b"), std::string("\"a\"b\""), std::string("\"caf\xc3\xa9\""),
                                       "\"" + std::string(255, 'a') + "\""}) {
        EXPECT_FALSE(isValidEntityTag(invalid)) << invalid;
    }
}

TEST_F(AnnouncementTransportTest, FetchesTheFeedWithItsEntityTagAndNothingThatCarriesOver) {
    // The answer sets a cookie and a tag, and the feed is fetched twice. Had either been
    // remembered outside the caller's hands, the second request would carry a cookie or
    // if-none-match header.
    serve(route(200, {json, {"ETag", "\"r7\""}, {"Set-Cookie", "session=1; Path=/"}}, "{\"a\":1}"));
    EXPECT_EQ(fetched(), "feed {\"a\":1} \"r7\"");
    EXPECT_EQ(fetched(), "feed {\"a\":1} \"r7\"");
    const auto requests = server().requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.path, "/feed-v1.json");
        EXPECT_EQ(request.headers.at("accept"), "application/json");
        EXPECT_EQ(request.headers.at("user-agent"), "PLOVEN-Announcements/1");
        EXPECT_EQ(request.headers.count("if-none-match"), 0u);
        EXPECT_EQ(request.headers.count("cookie"), 0u);
    }

    // A tag taken from an answer loses its W/ prefix.
    serve(route(200, {json, {"ETag", "W/\"weak\""}}, "{}"));
    EXPECT_EQ(fetched(), "feed {} \"weak\"");
    serve(route(200, {json}, "{}"));
    EXPECT_EQ(fetched(), "feed {} (none)");
    // A tag that could not be sent back is not kept either.
    for (const char* invalid : {"unquoted", "\"caf\xc3\xa9\"", "W/weak"}) {
        serve(route(200, {json, {"ETag", invalid}}, "{}"));
        EXPECT_EQ(fetched(), "feed {} (none)") << invalid;
    }
    // An invalid tag in a 304 answer counts as none, so the tag that was sent is kept.
    serve(route(304, {{"ETag", "unquoted"}}));
    EXPECT_EQ(fetched("\"r7\""), "notModified \"r7\"");
}

TEST_F(AnnouncementTransportTest, SendsBackOnlyAValidEntityTag) {
    serve(route(304));
    EXPECT_EQ(fetched("\"r7\""), "notModified \"r7\"");
    // A tag the caller passes in is sent and handed back as it stands, with its W/ prefix.
    EXPECT_EQ(fetched("W/\"r8\""), "notModified W/\"r8\"");
    // An invalid tag does not stop the fetch: the request goes out without the header, and the 304
    // then has no tag to fall back on.
    for (const std::string& invalid : {std::string(""), std::string("r7"), "\"" + std::string(300, 'x') + "\""}) {
        EXPECT_EQ(fetched(invalid), "notModified (none)") << invalid;
    }
    const auto requests = server().requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].headers.at("if-none-match"), "\"r7\"");
    EXPECT_EQ(requests[1].headers.at("if-none-match"), "W/\"r8\"");
    for (std::size_t i = 2; i < requests.size(); ++i) EXPECT_EQ(requests[i].headers.count("if-none-match"), 0u) << i;

    // A tag with a line break in it would have started a header of its own.
    serve(route(200, {json}, "{}"));
    EXPECT_EQ(fetched("\"r7\"\r\nX-Injected: 1"), "feed {} (none)");
    // Index 0 is the request just made, as setting new routes is expected to start a new request
    // log.
    EXPECT_EQ(server().requests().at(0).headers.count("x-injected"), 0u);
}

TEST_F(AnnouncementTransportTest, NotModifiedKeepsTheAnswersTagOrTheOneSent) {
    // The answer's tag wins over the one sent, again without its W/ prefix.
    serve(route(304, {{"ETag", "W/\"r9\""}}));
    EXPECT_EQ(fetched("\"r7\""), "notModified \"r9\"");
    serve(route(304));
    EXPECT_EQ(fetched("\"r7\""), "notModified \"r7\"");
    // With no tag on either side the result has none, and the 304 is still reported as not
    // modified.
    EXPECT_EQ(fetched(), "notModified (none)");
}

TEST_F(AnnouncementTransportTest, RefusesRedirectsAndOtherStatuses) {
    // The target holds a valid feed, so following the redirect would show as "feed {} (none)" and
    // as a second request. Status 300 is treated like the others.
    for (const int status : {301, 302, 303, 307, 308, 300}) {
        server().setRoutes({{"/feed-v1.json", route(status, {{"Location", server().baseURL() + "/other.json"}})},
                            {"/other.json", route(200, {json}, "{}")}});
        EXPECT_EQ(fetched(), "redirect rejected") << status;
        EXPECT_EQ(server().requests().size(), 1u) << "no second request after " << status;
    }
    // Only 200 brings a feed: 201 and 204 are successes in HTTP, yet they are reported by number
    // just like 404 and 500.
    for (const int status : {404, 500, 204, 201}) {
        serve(route(status, {json}));
        EXPECT_EQ(fetched(), "HTTP " + std::to_string(status));
    }
}

TEST_F(AnnouncementTransportTest, RequiresTheJSONContentType) {
    // The comparison ignores case and looks only at how the value begins, so a charset parameter
    // passes and so does a longer subtype.
    for (const char* accepted : {"application/json; charset=utf-8", "Application/JSON", "APPLICATION/JSON;CHARSET=UTF-8",
                                 "application/jsonish"}) {
        serve(route(200, {{"Content-Type", accepted}}, "{}"));
        EXPECT_EQ(fetched(), "feed {} (none)") << accepted;
    }
    serve(route(200, {{"Content-Type", "Text/Plain"}}, "{}"));
    // The message quotes the header as the server wrote it. A missing header gives an empty value,
    // which is why the text below ends in a space.
    EXPECT_EQ(fetched(), "unexpected content type Text/Plain");
    serve(route(200, {}, "{}"));
    EXPECT_EQ(fetched(), "unexpected content type ");
}

TEST_F(AnnouncementTransportTest, StopsReadingOnceTheBodyPassesTheLimit) {
    // Describes a body by its size and lets the server produce it. With announced false the server
    // leaves out the length, so the transport can find the excess only by counting while it reads.
    const auto sized = [](std::size_t bytes, const std::string& type, bool announced) {
        Json feed = route(200, {{"Content-Type", type}});
        feed["bodyBytes"] = bytes;
        if (!announced) feed["contentLength"] = false;
        return feed;
    };
    // Exactly the limit is still accepted. Only the length of the result is compared, 5 + 524288 +
    // 7 = 524300 characters, so a failure does not print half a megabyte.
    serve(sized(524288, "application/json", true));
    EXPECT_EQ(fetched().size(), std::string("feed ").size() + 524288 + std::string(" (none)").size());
    serve(sized(524289, "application/json", true));
    EXPECT_EQ(fetched(), "response exceeds limit (524289 bytes)");
    // A body of 40 MB without a length: reading stops one byte past the limit.
    serve(sized(40'000'000, "application/json", false));
    EXPECT_EQ(fetched(), "response exceeds limit (524289 bytes)");
    // This answer breaks both rules, so the error that comes back shows which check runs first.
    serve(sized(600000, "text/html", true));
    EXPECT_EQ(fetched(), "unexpected content type text/html") << "the type is judged before the length";
}

TEST_F(AnnouncementTransportTest, TimesOutASilentOrATrickleBody) {
    // The server falls silent part way through the seven-byte body, and the one-second timeout has
    // to end the fetch.
    Json stalled = route(200, {json}, "{\"a\":1}");
    stalled["stallAfter"] = 3;
    serve(stalled);
    const std::string silent = fetched(std::nullopt, 1);
    EXPECT_NE(silent.find("timed out"), std::string::npos) << silent;

    // A byte every 0.2 s is never idle for a second, but the whole fetch is bounded by two.
    Json trickle = route(200, {json}, std::string(200, ' '));
    trickle["dripInterval"] = 0.2;
    serve(trickle);
    const std::string slow = fetched(std::nullopt, 1);
    EXPECT_NE(slow.find("timed out"), std::string::npos) << slow;
}

TEST_F(AnnouncementTransportTest, RefusesAServerItsAuthoritiesDoNotVouchFor) {
    serve(route(200, {json}, "{}"));
    try {
        transport(10, 524288, false).fetchFeed(std::nullopt);
        ADD_FAILURE() << "fetched without the test authority";
    } catch (const AnnouncementTransportError& error) {
        EXPECT_EQ(error.kind(), AnnouncementTransportError::Kind::network);
        EXPECT_NE(std::string(error.what()).find("certificate"), std::string::npos) << error.what();
    }
    // The connection fails during the TLS handshake, before any HTTP request is sent, so the
    // server has recorded none.
    EXPECT_TRUE(server().requests().empty());
    // The same route succeeds once the authority is given, which shows that trust alone caused the
    // refusal.
    EXPECT_EQ(fetched(), "feed {} (none)");
}

}  // namespace ploven::announcementTransportTests

#include "PLOVENAnnouncements/AnnouncementMediaLoader.hpp"
#include "PLOVENAnnouncements/tests/LocalFeedServerTestSupport.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace ploven::announcementMediaLoaderTests {
namespace {

using localFeedTesting::route;

const std::string picture = "picture bytes " + std::string(22, '#');  // 36 bytes

AnnouncementMedia media(const std::string& path = "/media/2026/launch.png", const std::string& bytes = picture) {
    return {.path = path, .mimeType = "image/png", .byteLength = static_cast<std::int64_t>(bytes.size()),
            .sha256 = SHA256::hex(bytes), .altText = std::nullopt};
}

mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

std::string contents(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// A fetcher that serves one answer and counts its calls.
class ScriptedFetcher final : public AnnouncementMediaFetching {
public:
    AnnouncementMediaDownload answer;
    std::vector<std::string> urls;

    AnnouncementMediaDownload fetch(const std::string& url, std::int64_t) override {
        urls.push_back(url);
        return answer;
    }
};

const AnnouncementFeedEndpoint endpoint{.baseURL = "https://feed.example", .feedPath = "/feed-v1.json", .mediaPathPrefix = "/media/"};

std::string failure(const AnnouncementMediaLoader& loader, const AnnouncementMedia& item) {
    try {
        loader.load(item);
    } catch (const AnnouncementMediaError& error) {
        return error.what();
    }
    return "loaded";
}

}  // namespace

TEST(AnnouncementMediaLoader, ServesAVerifiedCachedFileAndReplacesOneThatNoLongerMatches) {
    const testing::TemporaryFolder folder("announcement-media");
    const auto fetcher = std::make_shared<ScriptedFetcher>();
    fetcher->answer = {.data = {picture.begin(), picture.end()}, .contentType = "image/png", .finalHost = "feed.example"};
    const AnnouncementMediaLoader loader(endpoint, AnnouncementMediaLoader::defaultCache(folder.path()), fetcher);
    const std::filesystem::path target = folder.path() / "PLOVEN/Announcements/MediaCache/2026/launch.png";
    EXPECT_EQ(loader.cachedFile(media()), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(loader.cacheDirectory())) << "the loader creates nothing until it stores";

    EXPECT_EQ(loader.load(media()), target);
    EXPECT_EQ(fetcher->urls, std::vector<std::string>{"https://feed.example/media/2026/launch.png"});
    EXPECT_EQ(contents(target), picture);
    EXPECT_EQ(loader.cachedFile(media()), target);
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(modeOf(loader.cacheDirectory()), 0700u);
    EXPECT_EQ(modeOf(target.parent_path()), 0700u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1) << "no temporary file is left";

    EXPECT_EQ(loader.load(media()), target);
    EXPECT_EQ(fetcher->urls.size(), 1u) << "a verified cached file needs no download";

    for (const std::string& damaged : {std::string(picture).replace(5, 1, "X"), picture + "!", picture.substr(1),
                                       std::string(3'000'000, 'x')}) {
        std::ofstream(target, std::ios::binary | std::ios::trunc) << damaged;
        const std::size_t before = fetcher->urls.size();
        EXPECT_EQ(loader.load(media()), target);
        EXPECT_EQ(fetcher->urls.size(), before + 1) << damaged.size();
        EXPECT_EQ(contents(target), picture);
    }

    // A cache entry that is no regular file is neither read (a pipe would block for ever) nor trusted.
    std::filesystem::remove(target);
    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    EXPECT_EQ(loader.load(media()), target);
    EXPECT_EQ(contents(target), picture);

    loader.clearCache();
    EXPECT_FALSE(std::filesystem::exists(loader.cacheDirectory()));
    EXPECT_EQ(loader.cachedFile(media()), std::nullopt);
    EXPECT_NO_THROW(loader.clearCache());
}

TEST(AnnouncementMediaLoader, StoresNothingThatFailsAContentCheck) {
    const testing::TemporaryFolder folder("announcement-media");
    const auto fetcher = std::make_shared<ScriptedFetcher>();
    const AnnouncementMediaLoader loader(endpoint, folder.path() / "MediaCache", fetcher);
    const auto served = [&](const std::string& bytes, const std::string& type, std::optional<std::string> host = "feed.example") {
        fetcher->answer = {.data = {bytes.begin(), bytes.end()}, .contentType = type, .finalHost = std::move(host)};
        return failure(loader, media());
    };
    EXPECT_EQ(served(picture, "Image/PNG ; charset=utf-8"), "loaded");
    loader.clearCache();
    EXPECT_EQ(served(picture, "image/png", std::nullopt), "loaded") << "an unknown final host passes";
    loader.clearCache();

    EXPECT_EQ(served(picture, "image/jpeg"), "served type image/jpeg does not match declared image/png");
    EXPECT_EQ(served(picture, ""), "served type  does not match declared image/png");
    EXPECT_EQ(served(picture, "image/png", "evil.example"), "redirect rejected");
    EXPECT_EQ(served(picture.substr(1), "image/png"), "served 35 bytes, manifest declares 36");
    EXPECT_EQ(served(std::string(picture).replace(0, 1, "x"), "image/png"), "content hash does not match the signed manifest");
    EXPECT_FALSE(std::filesystem::exists(loader.cacheDirectory())) << "nothing was stored";

    AnnouncementMedia declaredInCapitals = media();
    declaredInCapitals.mimeType = "IMAGE/PNG";
    fetcher->answer.data = {picture.begin(), picture.end()};
    EXPECT_EQ(failure(loader, declaredInCapitals), "loaded");
    EXPECT_EQ(AnnouncementMediaLoader::verify({picture.begin(), picture.end()}, media()), std::nullopt);
}

TEST(AnnouncementMediaLoader, RefusesAPathOutsideTheCacheFolderWithoutAnyDownload) {
    const testing::TemporaryFolder folder("announcement-media");
    const auto fetcher = std::make_shared<ScriptedFetcher>();
    const AnnouncementMediaLoader loader(endpoint, folder.path() / "MediaCache", fetcher);
    // A manifest built in memory can carry any path: the loader checks it again.
    for (const char* path : {"/media/../escape.png", "/media/%2e%2e/escape.png", "/media/..%2Fescape.png", "/media/a\\..\\b",
                             "/media/", "/media/.", "/media/./", "/media/sub/", "/images/a.png", "media/a.png", "/media//etc/passwd"}) {
        EXPECT_EQ(loader.cachedFile(media(path)), std::nullopt) << path;
        EXPECT_EQ(failure(loader, media(path)), "media path could not be resolved against the feed endpoint") << path;
    }
    EXPECT_TRUE(fetcher->urls.empty());
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "escape.png"));
}

class URLSessionMediaFetcherTest : public localFeedTesting::LocalFeedServerTest {
protected:
    // Loads `item` from the server answering its path with `answer`: "loaded" or the error's text.
    static std::string loaded(const Json& answer, const AnnouncementMedia& item = media()) {
        server().setRoutes({{item.path, answer}});
        const testing::TemporaryFolder folder("announcement-media");
        const AnnouncementMediaLoader loader(
            {.baseURL = server().baseURL(), .feedPath = "/feed-v1.json", .mediaPathPrefix = "/media/"}, folder.path() / "MediaCache",
            std::make_shared<URLSessionMediaFetcher>(10, server().certificateAuthority()));
        return failure(loader, item);
    }
};

TEST_F(URLSessionMediaFetcherTest, DownloadsOnlyAPlainOKAnswer) {
    EXPECT_EQ(loaded(route(200, {{"Content-Type", "image/png"}}, picture)), "loaded");
    const auto requests = server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.at("user-agent"), "PLOVEN-Announcements/1");
    EXPECT_EQ(requests[0].headers.count("cookie"), 0u);

    EXPECT_EQ(loaded(route(302, {{"Location", server().baseURL() + "/media/other.png"}})), "redirect rejected");
    EXPECT_EQ(server().requests().size(), 1u) << "no second request";
    EXPECT_EQ(loaded(route(304)), "redirect rejected");
    EXPECT_EQ(loaded(route(404, {{"Content-Type", "text/plain"}}, "missing")), "HTTP 404");
    EXPECT_EQ(loaded(route(204)), "HTTP 204");
}

TEST_F(URLSessionMediaFetcherTest, StopsAtTheDeclaredLength) {
    AnnouncementMedia thousand = media("/media/big.png", std::string(1000, 'a'));
    Json announced = route(200, {{"Content-Type", "image/png"}});
    announced["bodyBytes"] = 2000;
    EXPECT_EQ(loaded(announced, thousand), "served 2000 bytes, manifest declares 1000");

    Json unannounced = announced;
    unannounced["contentLength"] = false;
    unannounced["bodyBytes"] = 30'000'000;
    EXPECT_EQ(loaded(unannounced, thousand), "served 1001 bytes, manifest declares 1000");

    Json shorter = announced;
    shorter["bodyBytes"] = 999;
    EXPECT_EQ(loaded(shorter, thousand), "served 999 bytes, manifest declares 1000");

    Json exact = announced;
    exact["bodyBytes"] = 1000;
    EXPECT_EQ(loaded(exact, thousand), "loaded");
    thousand.sha256 = SHA256::hex(std::string(1000, 'b'));
    EXPECT_EQ(loaded(exact, thousand), "content hash does not match the signed manifest");
}

TEST_F(URLSessionMediaFetcherTest, FailsAsANetworkErrorWhenTheServerIsNotTrusted) {
    server().setRoutes({{"/media/a.png", route(200, {{"Content-Type", "image/png"}}, picture)}});
    try {
        URLSessionMediaFetcher(10).fetch(server().baseURL() + "/media/a.png", 100);
        ADD_FAILURE() << "fetched without the test authority";
    } catch (const AnnouncementMediaError& error) {
        EXPECT_EQ(error.kind(), AnnouncementMediaError::Kind::network) << error.what();
    }
}

}  // namespace ploven::announcementMediaLoaderTests

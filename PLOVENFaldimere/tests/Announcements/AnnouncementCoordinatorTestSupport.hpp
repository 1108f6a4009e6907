/*
 * Builds an announcement coordinator whose inputs a test controls, together with the signed feeds
 * it reads. A test describes items, has the fixture turn them into JSON and sign it, wraps the
 * result as a fetch answer and queues it on the transport before the coordinator asks for it. The
 * coordinator gets the same transport and media fetcher objects that the fixture exposes, so a
 * test can script answers and inspect the recorded requests while the coordinator exists. Consent,
 * priority and time are read from the fixture through callbacks, so the fixture must outlive each
 * coordinator it makes.
 */
#pragma once

// A coordinator over a temporary folder and defaults file, a feed transport that answers from a
// script (and can hold an answer back until the test releases it), a signing key the verifier trusts,
// a settable clock and settable consent and higher-priority answers.

#include "PLOVENAnnouncements/tests/AnnouncementSigningTestSupport.hpp"
#include "PLOVENFaldimere/Announcements/PLOVENAnnouncementCoordinator.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"

#include <QTemporaryDir>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace ploven::announcementCoordinatorTesting {

using announcementSigningTesting::SigningKey;

inline const AnnouncementFeedEndpoint endpoint{.baseURL = "https://feed.example", .feedPath = "/feed-v1.json", .mediaPathPrefix = "/media/"};
inline const std::string keyID = "test-feed-key-00001";

class ScriptedFeedTransport final : public AnnouncementFeedFetching {
public:
    using Answer = std::variant<AnnouncementFetchResult, AnnouncementTransportError>;

    void enqueue(Answer answer) {
        const std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
    }
    // Answers wait until `release()` while held.
    void hold() {
        const std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            // The flag changes under the mutex, so a fetch between testing it and going to sleep
            // cannot miss the wake-up.
            const std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    std::vector<std::optional<std::string>> requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

    AnnouncementFetchResult fetchFeed(const std::optional<std::string>& ifNoneMatch) override {
        std::unique_lock lock(mutex_);
        // Recorded before the wait, so a test can see that a fetch has begun while its answer is
        // still held.
        requests_.push_back(ifNoneMatch);
        // Waiting gives up the mutex, so another thread can still enqueue or release. There is no
        // timeout: a held fetch blocks its thread until release().
        changed_.wait(lock, [this] { return !held_; });
        // Checked after the wait, so an answer queued during the hold still counts. An empty queue
        // ends as a network error, not as a hang.
        if (answers_.empty()) throw AnnouncementTransportError::network("no scripted answer");
        Answer answer = std::move(answers_.front());
        answers_.pop_front();
        if (auto* error = std::get_if<AnnouncementTransportError>(&answer)) throw *error;
        return std::get<AnnouncementFetchResult>(answer);
    }

private:
    // Guards the queue, the request log and the held flag; mutable so that the const requests()
    // can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Answer> answers_;
    std::vector<std::optional<std::string>> requests_;
    bool held_ = false;
};

class ScriptedMediaFetcher final : public AnnouncementMediaFetching {
public:
    std::vector<std::string> urls;
    AnnouncementMediaDownload answer;

    // The numeric argument is ignored, and the same answer is returned however often it is called.
    AnnouncementMediaDownload fetch(const std::string& url, std::int64_t) override {
        urls.push_back(url);
        return answer;
    }
};

struct FeedItem {
    std::string id;
    // Empty: "Title <id>".
    std::string title;
    std::int64_t revision = 1;
    std::string publishedAt = "2026-03-01T10:00:00Z";
    std::string extra;  // further members, each followed by a comma
};

class CoordinatorFixture {
public:
    // root() reads folder_ here, so folder_ must stay declared before defaults_.
    CoordinatorFixture() : folder_(), defaults_(std::make_shared<UserDefaults>(root() / "defaults.conf")) {}

    std::filesystem::path root() const { return std::filesystem::path(folder_.path().toStdString()); }
    std::filesystem::path storage() const { return root() / "Announcements"; }
    const std::shared_ptr<UserDefaults>& defaults() const { return defaults_; }

    bool consent = true;
    bool higherPriority = false;
    // With the default dates this is 26 hours after an item's publishedAt and 27 after the feed's
    // generatedAt.
    Date clock = Date::parseISO8601("2026-03-02T12:00:00Z").value();
    std::shared_ptr<ScriptedFeedTransport> transport = std::make_shared<ScriptedFeedTransport>();
    std::shared_ptr<ScriptedMediaFetcher> media = std::make_shared<ScriptedMediaFetcher>();
    SigningKey key;

    // Repeated calls share the defaults, storage folder, transport and key, so a second
    // coordinator starts from whatever the first left there.
    std::unique_ptr<PLOVENAnnouncementCoordinator> make(std::chrono::milliseconds startupDelay = std::chrono::milliseconds(20)) {
        PLOVENAnnouncementCoordinator::Environment environment{
            .consentRecorded = [this] { return consent; },
            .higherPriorityFlowActive = [this] { return higherPriority; },
            .now = [this] { return clock; }};
        return std::make_unique<PLOVENAnnouncementCoordinator>(
            std::move(environment), defaults_, storage(), endpoint, AnnouncementVerifier({key.trustedKey(keyID)}),
            AnnouncementAudience{.appVersion = AppVersion::parse("1.5").value(), .edition = "standard", .channel = "live"}, transport,
            PLOVENAnnouncementCoordinator::Options{.mediaFetcher = media, .startupDelay = startupDelay});
    }

    // A signed feed document of the given revision and items.
    std::string feed(std::int64_t feedRevision, const std::vector<FeedItem>& items) const {
        return key.signedDocument(unsignedFeed(feedRevision, items), keyID);
    }

    // Values are pasted in without JSON escaping, so a quote or backslash in a title must arrive
    // already escaped. No items gives "items":[]; an item with id "a" and no title is named "Title
    // a".
    static std::string unsignedFeed(std::int64_t feedRevision, const std::vector<FeedItem>& items) {
        std::string text = "{\"schemaVersion\":1,\"feedRevision\":" + std::to_string(feedRevision) +
                           ",\"generatedAt\":\"2026-03-01T09:00:00Z\",\"items\":[";
        for (std::size_t index = 0; index < items.size(); ++index) {
            const FeedItem& item = items[index];
            if (index > 0) text += ",";
            // The extra members come first, which is why each needs its own trailing comma: "x":1,
            // yields {"x":1,"id":"a" and so on.
            text += "{" + item.extra + "\"id\":\"" + item.id + "\",\"revision\":" + std::to_string(item.revision) +
                    ",\"publishedAt\":\"" + item.publishedAt + "\",\"title\":\"" + (item.title.empty() ? "Title " + item.id : item.title) + "\"}";
        }
        return text + "]}";
    }

    static AnnouncementFetchResult answer(const std::string& body, std::optional<std::string> etag = std::nullopt) {
        return AnnouncementFetchResult::feed(announcementSigningTesting::bytes(body), std::move(etag));
    }

private:
    QTemporaryDir folder_;
    std::shared_ptr<UserDefaults> defaults_;
};

}  // namespace ploven::announcementCoordinatorTesting

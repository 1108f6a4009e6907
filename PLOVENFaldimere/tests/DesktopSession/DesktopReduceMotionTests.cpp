// The desktop's reduce-motion setting over a fake settings portal: what each answer means, the
// appearance setting before the interface one, off without an answer, and changes as they come; and
// the portal's source over a private session bus with a stand-in portal.
#include "PLOVENFaldimere/DesktopSession/DesktopReduceMotion.hpp"

#include "PLOVENFaldimere/tests/DesktopSession/SessionBusTestSupport.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"

#include <QDBusVariant>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace ploven::desktopReduceMotionTests {
namespace {

const QString appearance = QString::fromLatin1(DesktopReduceMotion::appearanceNamespace);
const QString interface = QString::fromLatin1(DesktopReduceMotion::interfaceNamespace);
const QString reducedMotion = QString::fromLatin1(DesktopReduceMotion::reducedMotionKey);
const QString enableAnimations = QString::fromLatin1(DesktopReduceMotion::enableAnimationsKey);

// Answers when the test says so, and passes on the changes the test announces.
struct FakeSource final : DesktopSettingsSource {
    // Records which namespaces the setting asked for, so a test can check the request itself.
    QStringList askedFor;
    Answer answer;
    Change changed;

    // The reply is kept and not called, which leaves the setting in its waiting state until a test
    // calls answer.
    void read(const QStringList& namespaces, Answer reply) override {
        askedFor = namespaces;
        answer = std::move(reply);
    }
    // Returning true reports that changes can be heard. The kept callback lets a test announce a
    // change at a moment of its choosing.
    bool watch(Change change) override {
        changed = std::move(change);
        return true;
    }
};

// The setting owns the source, and the pointer is only a way in for the test. It must not be used
// once setting has been reset.
struct Reading {
    FakeSource* source;
    std::unique_ptr<DesktopReduceMotion> setting;
};

Reading reading() {
    auto source = std::make_unique<FakeSource>();
    // Taken before the move, which leaves the unique pointer empty.
    FakeSource* raw = source.get();
    return {raw, std::make_unique<DesktopReduceMotion>(std::move(source))};
}

}  // namespace

TEST(DesktopReduceMotion, ReadsWhatEachSettingSays) {
    struct Case {
        const char* name;
        QString space;
        QString key;
        QVariant value;
        // Empty means that the value says nothing about motion, which differs from false, a clear
        // wish for normal motion. Only an empty answer lets another setting decide.
        std::optional<bool> says;
    };
    // The interface setting is the reverse of the result: animations off, false, means reduced
    // motion, true. Types are strict, so the text 1 and the number 0 for a boolean say nothing,
    // and neither does the unknown level 2. A value wrapped in a D-Bus variant is unwrapped first.
    const Case cases[] = {
        {"reduced", appearance, reducedMotion, QVariant(1U), true},
        {"no preference", appearance, reducedMotion, QVariant(0U), false},
        {"wrapped", appearance, reducedMotion, QVariant::fromValue(QDBusVariant(QVariant(1U))), true},
        {"an unknown level", appearance, reducedMotion, QVariant(2U), std::nullopt},
        {"a text", appearance, reducedMotion, QVariant(QStringLiteral("1")), std::nullopt},
        {"animations off", interface, enableAnimations, QVariant(false), true},
        {"animations on", interface, enableAnimations, QVariant(true), false},
        {"animations as a number", interface, enableAnimations, QVariant(0), std::nullopt},
        {"another key", appearance, QStringLiteral("color-scheme"), QVariant(1U), std::nullopt},
        {"another namespace", QStringLiteral("org.kde.kdeglobals"), reducedMotion, QVariant(1U), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(DesktopReduceMotion::reducesMotion(c.space, c.key, c.value), c.says) << c.name;
}

TEST(DesktopReduceMotion, IsOffUntilThePortalAnswersAndWhenNobodyAnswers) {
    auto [source, setting] = reading();
    // Creating the setting is enough to send the request, and both namespaces are asked for in one
    // read.
    EXPECT_EQ(source->askedFor, (QStringList{appearance, interface}));
    EXPECT_FALSE(setting->reduceMotion());
    QSignalSpy changes(setting.get(), &DesktopReduceMotion::reduceMotionChanged);
    // An empty answer means that no portal replied. The value was false and stays false, so no
    // signal may be sent.
    source->answer(std::nullopt);
    EXPECT_FALSE(setting->reduceMotion());
    EXPECT_EQ(changes.count(), 0);
}

TEST(DesktopReduceMotion, TheAppearanceSettingWinsAndChangesArriveAsTheyCome) {
    auto [source, setting] = reading();
    QSignalSpy changes(setting.get(), &DesktopReduceMotion::reduceMotionChanged);
    // Only the interface setting is present, and its animations are off. The value goes from false
    // to true and the first signal is sent.
    source->answer(DesktopSettingsSource::Settings{{interface, {{enableAnimations, false}}}});
    EXPECT_TRUE(setting->reduceMotion()) << "only the interface setting says anything";
    EXPECT_EQ(changes.count(), 1);

    // The appearance setting now says 0, no preference. It outranks the disabled animations, so
    // the value returns to false with the second signal.
    source->changed(appearance, reducedMotion, QVariant(0U));
    EXPECT_FALSE(setting->reduceMotion()) << "the appearance setting goes first";
    // Neither of these two changes alters the result: the interface setting is outranked, and the
    // colour scheme has no bearing on motion. The count has to stay at 2.
    source->changed(interface, enableAnimations, QVariant(true));
    source->changed(appearance, QStringLiteral("color-scheme"), QVariant(1U));
    EXPECT_FALSE(setting->reduceMotion());
    EXPECT_EQ(changes.count(), 2);
    // The appearance setting goes from 0 to 1, which flips the value again and sends the third
    // signal.
    source->changed(appearance, reducedMotion, QVariant(1U));
    EXPECT_TRUE(setting->reduceMotion());
    EXPECT_EQ(changes.count(), 3);
}

TEST(DesktopReduceMotion, AnAnswerAfterTheSettingWentAwayIsIgnored) {
    auto [source, setting] = reading();
    // The reply is copied because the source, and the answer it keeps, is destroyed together with
    // the setting. Calling it through source afterwards would use a dead object.
    const DesktopSettingsSource::Answer late = source->answer;
    setting.reset();
    // The test has no expectation to check. It passes if the late reply, which asks for reduced
    // motion, does not reach into the destroyed setting.
    late(DesktopSettingsSource::Settings{{appearance, {{reducedMotion, 1U}}}});
}

// The portal itself over a bus of the test's own: the first read, a change announced later, and a
// portal that is not there.
TEST(DesktopReduceMotion, ThePortalOnTheBusIsReadAndHeard) {
    using sessionBusTesting::StandInSettingsPortal;
    // The bus comes first so that it outlives the connections and sources that use it.
    sessionBusTesting::PrivateSessionBus bus;
    ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start";
    // The client and the portal use separate connections, so requests and change signals really
    // cross the bus.
    const QDBusConnection client = bus.connect(QStringLiteral("reduce-motion-client"));
    ASSERT_TRUE(client.isConnected());

    {
        // Nobody holds the portal's name: the read answers none, and motion stays.
        auto source = std::make_unique<PortalDesktopSettingsSource>(client);
        PortalDesktopSettingsSource* raw = source.get();
        // The outer optional tells whether a reply has come, the inner one whether it carried
        // settings. A single optional could not tell no reply yet from a reply without settings.
        std::optional<std::optional<DesktopSettingsSource::Settings>> answered;
        raw->read({appearance}, [&](std::optional<DesktopSettingsSource::Settings> settings) { answered = settings; });
        // Replies arrive through the event loop, so the test has to run it until the callback is
        // called. The check is fatal because the next line reads the reply.
        ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return answered.has_value(); }));
        EXPECT_FALSE(answered->has_value());
    }

    // The two settings disagree from the start: the appearance has no preference, while the
    // interface has its animations off. That makes it visible which of them wins further down.
    StandInSettingsPortal portal(bus.connect(QStringLiteral("reduce-motion-portal")),
                                 {{appearance, {{reducedMotion, 0U}, {QStringLiteral("color-scheme"), 1U}}},
                                  {interface, {{enableAnimations, false}}}});
    ASSERT_TRUE(portal.publish());
    auto source = std::make_unique<PortalDesktopSettingsSource>(client);
    std::vector<std::tuple<QString, QString, QVariant>> heard;
    // Watching starts before the portal changes anything, since a signal sent earlier would not be
    // heard.
    ASSERT_TRUE(source->watch([&](const QString& space, const QString& key, const QVariant& value) {
        heard.emplace_back(space, key, value);
    })) << "the portal's changes are heard";
    std::optional<DesktopSettingsSource::Settings> read;
    source->read({appearance, interface},
                 [&](std::optional<DesktopSettingsSource::Settings> settings) { read = settings; });
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return read.has_value(); }));
    // A plain read passes on both values as the portal holds them. Ranking them is left to the
    // setting.
    EXPECT_EQ(read->value(appearance).value(reducedMotion), QVariant(0U));
    EXPECT_EQ(read->value(interface).value(enableAnimations), QVariant(false));
    ASSERT_TRUE(portal.change(appearance, reducedMotion, 1U));
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return !heard.empty(); }));
    // The value arrives as an unsigned 1 without a D-Bus wrapper, with its namespace and key, so
    // it can be compared directly.
    EXPECT_EQ(heard.front(), std::make_tuple(appearance, reducedMotion, QVariant(1U)));

    // The setting over the same portal: it reads the reduction at start, and hears the appearance's 0
    // win over the interface's disabled animations.
    DesktopReduceMotion setting(std::make_unique<PortalDesktopSettingsSource>(client));
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return setting.reduceMotion(); }));
    // The interface still has its animations off at this point. Going back to false therefore
    // needs both the change signal and the higher rank of the appearance.
    ASSERT_TRUE(portal.change(appearance, reducedMotion, 0U));
    EXPECT_TRUE(eventLoopTesting::spinUntil([&] { return !setting.reduceMotion(); }));
}

}  // namespace ploven::desktopReduceMotionTests

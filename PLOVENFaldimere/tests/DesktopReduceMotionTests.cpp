// The desktop's reduce-motion setting over a fake settings portal: what each answer means, the
// appearance setting before the interface one, off without an answer, and changes as they come.
#include "PLOVENFaldimere/DesktopSession/DesktopReduceMotion.hpp"

#include <QDBusVariant>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace ploven::desktopReduceMotionTests {
namespace {

// Tests the setting through a fake source that keeps the two callbacks it is given, one for the
// first answer and one for later changes, and lets the test call them by hand. Their effect is
// therefore visible on the next line, without an event loop. One test covers the mapping from a
// single value to on, off or no statement; the others cover how values combine, when the change
// signal is sent and what a late answer does.
const QString appearance = QString::fromLatin1(DesktopReduceMotion::appearanceNamespace);
const QString interface = QString::fromLatin1(DesktopReduceMotion::interfaceNamespace);
const QString reducedMotion = QString::fromLatin1(DesktopReduceMotion::reducedMotionKey);
const QString enableAnimations = QString::fromLatin1(DesktopReduceMotion::enableAnimationsKey);

// Answers when the test says so, and passes on the changes the test announces.
struct FakeSource final : DesktopSettingsSource {
    QStringList askedFor;
    Answer answer;
    Change changed;

    // Only stores the reply, so a test can look at the state before any answer has come.
    void read(const QStringList& namespaces, Answer reply) override {
        askedFor = namespaces;
        answer = std::move(reply);
    }
    void watch(Change change) override { changed = std::move(change); }
};

// The setting takes over the source, so the plain pointer may be used only while the setting
// lives.
struct Reading {
    FakeSource* source;
    std::unique_ptr<DesktopReduceMotion> setting;
};

Reading reading() {
    auto source = std::make_unique<FakeSource>();
    // Taken before the move, which leaves the unique_ptr empty.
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
        std::optional<bool> says;
    };
    // No value means that the entry says nothing, which is not the same as false. The animation
    // key is inverted: animations off means reduced motion. Types must match, so the text "1" and
    // the number 0 say nothing.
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
    EXPECT_EQ(source->askedFor, (QStringList{appearance, interface}));
    EXPECT_FALSE(setting->reduceMotion());
    QSignalSpy changes(setting.get(), &DesktopReduceMotion::reduceMotionChanged);
    // No value stands for a portal that did not answer; the setting was off already, so no signal
    // is sent.
    source->answer(std::nullopt);
    EXPECT_FALSE(setting->reduceMotion());
    EXPECT_EQ(changes.count(), 0);
}

TEST(DesktopReduceMotion, TheAppearanceSettingWinsAndChangesArriveAsTheyCome) {
    auto [source, setting] = reading();
    QSignalSpy changes(setting.get(), &DesktopReduceMotion::reduceMotionChanged);
    source->answer(DesktopSettingsSource::Settings{{interface, {{enableAnimations, false}}}});
    EXPECT_TRUE(setting->reduceMotion()) << "only the interface setting says anything";
    EXPECT_EQ(changes.count(), 1);

    // 0 is a definite "no", so it overrides the animations switched off in the interface setting.
    source->changed(appearance, reducedMotion, QVariant(0U));
    EXPECT_FALSE(setting->reduceMotion()) << "the appearance setting goes first";
    source->changed(interface, enableAnimations, QVariant(true));
    source->changed(appearance, QStringLiteral("color-scheme"), QVariant(1U));
    EXPECT_FALSE(setting->reduceMotion());
    // One signal for the answer and one for the appearance change; the two later changes left the
    // result as it was.
    EXPECT_EQ(changes.count(), 2);
    source->changed(appearance, reducedMotion, QVariant(1U));
    EXPECT_TRUE(setting->reduceMotion());
    EXPECT_EQ(changes.count(), 3);
}

TEST(DesktopReduceMotion, AnAnswerAfterTheSettingWentAwayIsIgnored) {
    auto [source, setting] = reading();
    // Copied because the original is stored in the source, which the setting owns and takes with
    // it.
    const DesktopSettingsSource::Answer late = source->answer;
    setting.reset();
    // Nothing is left to compare: the test passes if this call returns without touching the
    // destroyed setting.
    late(DesktopSettingsSource::Settings{{appearance, {{reducedMotion, 1U}}}});
}

}  // namespace ploven::desktopReduceMotionTests

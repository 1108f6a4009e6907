/*
 * Checks the pause and resume control for reading aloud at two levels. First comes the pure
 * function that turns the reader's activity, the paused source, the control's own source and a
 * subject into what is shown; then the live control, attached to a reader from the fixture. The
 * second test is one sequence in which each step starts from the state the last one left:
 * unattached, idle, reading, paused, resumed, refused, reader gone.
 */
#include "PLOVENFaldimere/Speech/ReaderPauseResumeControl.hpp"
#include "PLOVENFaldimere/tests/Reader/ReaderTestSupport.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace ploven::readerPauseResumeTests {

using readerTesting::ReaderFixture;

TEST(ReaderPauseResumePresentation, ShowsOnlyForTheSourceBeingReadAndNamesItsState) {
    const auto make = [](const ReaderActivity& activity, std::optional<std::string> paused, std::optional<std::string> source,
                         std::string subject = "the reply") {
        return ReaderPauseResumePresentation::make(activity, paused, source, subject);
    };
    EXPECT_FALSE(make(ReaderActivity::idle(), std::nullopt, "A").isShown);
    EXPECT_FALSE(make(ReaderActivity::speaking("B", 1, 1, false), std::nullopt, "A").isShown);
    EXPECT_FALSE(make(ReaderActivity::speaking("A", 1, 1, false), std::nullopt, std::nullopt).isShown);
    EXPECT_EQ(make(ReaderActivity::waitingForMoreText("A"), std::nullopt, "A"),
              (ReaderPauseResumePresentation{true, false, "Pause reading the reply", "pause-fill", "Reading"}));
    // The activity is still speaking here; the paused source "A", equal to the control's own, is
    // what turns Pause into Resume.
    EXPECT_EQ(make(ReaderActivity::speaking("A", 1, 2, false), "A", "A"),
              (ReaderPauseResumePresentation{true, true, "Resume reading the reply", "play-fill", "Paused"}));
    // An empty subject is not special-cased: the title keeps its trailing space.
    EXPECT_EQ(make(ReaderActivity::speaking("A", 1, 2, false), std::nullopt, "A", "").title, "Pause reading ");
}

TEST(ReaderPauseResumeControl, PausesAndResumesTheReaderAndFollowsIt) {
    ReaderFixture fixture;
    auto reader = fixture.makeReader();
    ReaderPauseResumeControl control;
    QSignalSpy changes(&control, &ReaderPauseResumeControl::presentationChanged);
    EXPECT_FALSE(control.perform()) << "no reader";
    control.setReader(reader.get());
    control.setSourceID(QStringLiteral("A"));
    control.setSubject(QStringLiteral("the greeting"));
    EXPECT_FALSE(control.isShown());
    EXPECT_FALSE(control.perform()) << "nothing is read";

    reader->start("A", "Some text.", false);
    EXPECT_TRUE(control.isShown());
    EXPECT_EQ(control.title(), "Pause reading the greeting");
    ASSERT_TRUE(control.perform());
    EXPECT_TRUE(control.isPaused());
    EXPECT_EQ(control.symbol(), "play-fill");
    EXPECT_EQ(control.accessibilityValue(), "Paused");
    ASSERT_TRUE(control.perform());
    EXPECT_FALSE(control.isPaused());

    // A pause the reader refuses changes nothing.
    fixture.driver->pauseAnswer = false;
    EXPECT_FALSE(control.perform());
    EXPECT_FALSE(control.isPaused());

    // Counted just before the reader goes, so signals from the earlier steps cannot satisfy the
    // comparison below.
    const int before = changes.count();
    reader.reset();
    EXPECT_FALSE(control.isShown());
    EXPECT_GT(changes.count(), before);
}

}  // namespace ploven::readerPauseResumeTests

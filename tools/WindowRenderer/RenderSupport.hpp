// What every area's renders share: waiting for the event loop, grabbing a window to a PNG file and seeding
// sessions.
#pragma once

#include "PLOVENCore/SessionData/PLOVENSession.hpp"
#include "PLOVENFaldimere/Reader/ReaderSpeechDriving.hpp"

#include <QString>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QObject;
class QQuickItem;
class QQuickWindow;

namespace ploven {
class PLOVENApplicationDelegate;
}

namespace ploven::render {

// Runs the event loop until the condition holds; false after ten seconds.
bool spinUntil(const std::function<bool()>& condition);
// Lets bindings, layout and animations settle before a grab.
void settle();
// Writes <folder>/<name>.png from the window and says so on stdout.
bool render(QQuickWindow* window, const QString& folder, const char* name);
// Opens `chooser` (a PLOVENFileChooser of `window`) on `shown`, clicks `rows` of its listing once they are
// listed (each with `modifiers`, the first without), renders the window as <name>.png and closes the chooser.
bool renderFileChooser(QQuickWindow* window, QObject* chooser, const QString& shown, const std::vector<int>& rows,
                       int modifiers, const QString& folder, const char* name);
// The item or one below it with the object name, depth first; none when there is none.
QQuickItem* findItem(QQuickItem* item, const QString& name);
// A right-button click in the middle of the item, as the pointer gives it.
void rightClick(QQuickItem* item);

// Speaks nothing and never ends an utterance, so that a render shows a reading under way.
class HeldSpeechDriver final : public ReaderSpeechDriving {
public:
    std::vector<ReaderVoice> voices() const override {
        return {{"gmw/en", "English (Great Britain)", "en-GB", ReaderVoiceQuality::standard}};
    }
    void speak(const ReaderSpeechRequest&) override { speaking_ = true; }
    void stop() override { speaking_ = false; }
    bool pause() override { return true; }
    bool resume() override { return true; }
    bool isSpeaking() const override { return speaking_; }

private:
    bool speaking_ = false;
};

PLOVENSession seededSession(std::string title, double updatedAt, std::vector<std::pair<PLOVENTurnRole, std::string>> turns);

// The state an area's renders start from: an application whose agreement is accepted and whose store has
// loaded, with its workspace window shown.
struct RenderContext {
    PLOVENApplicationDelegate& delegate;
    QString folder;
};

}  // namespace ploven::render

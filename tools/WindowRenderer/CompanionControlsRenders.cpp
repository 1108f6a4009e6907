/*
 * Loads a QML scene from a string embedded here, using the application's own engine, and renders
 * it twice: first at rest, then with two hover captions showing. The scene's two desktops, each
 * 320 high, fill the 640-high window from top to bottom. C++ reaches into the scene by object name
 * alone, so the names built in the QML and those passed to the caption helper must agree. Hover is
 * switched on and not off again, which is why the picture at rest comes first.
 */
#include "tools/WindowRenderer/CompanionControlsRenders.hpp"

#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace ploven::render {

namespace {

// Two desktops, light and dark, each with every button state in a row and three bubbles above it.
constexpr char companionControlsQml[] = R"(
    import QtQuick
    import PLOVEN.Faldimere.Theme
    import PLOVEN.Faldimere.CompanionControls
    Window {
        width: 760
        height: 640
        visible: true
        PLOVENThemeEnvironment { id: themeEnvironment }
        Column {
            Repeater {
                model: ["#e9edf2", "#2a2f38"]
                delegate: Rectangle {
                    id: desktop
                    required property string modelData
                    required property int index
                    width: 760
                    height: 320
                    color: modelData
                    Row {
                        x: 16; y: 16
                        spacing: 16
                        CompanionSpeechBubble {
                            width: 200
                            environment: themeEnvironment
                            contentItem: Text { text: "Hello."; wrapMode: Text.Wrap; color: themeEnvironment.theme.primaryText }
                        }
                        CompanionSpeechBubble {
                            width: 360
                            environment: themeEnvironment
                            contentItem: Text {
                                text: "Pebble suits a calm cat, Ash a quick one, and Smokey one that likes to sit by the fire all winter long."
                                wrapMode: Text.Wrap
                                color: themeEnvironment.theme.primaryText
                            }
                        }
                        CompanionSpeechBubble {
                            width: 56
                            height: 90
                            environment: themeEnvironment
                            contentItem: Item {}
                        }
                    }
                    Row {
                        x: 16; y: 250
                        spacing: 12
                        CompanionExitApplicationButton { objectName: "exit-" + desktop.index; environment: themeEnvironment }
                        CompanionSettingsWindowButton { environment: themeEnvironment; hoverTopClearance: 8 }
                        CompanionSessionWindowButton {
                            environment: themeEnvironment
                            hoverEdge: CompanionHoverTrackingView.Leading
                            hoverTopClearance: 8
                        }
                        CompanionSessionWindowButton {
                            environment: themeEnvironment
                            attention: "The microphone is off."
                            hoverEdge: CompanionHoverTrackingView.Leading
                            hoverTopClearance: 8
                        }
                        CompanionVoiceChatButton { environment: themeEnvironment; isActive: false }
                        CompanionVoiceChatButton { environment: themeEnvironment; isActive: false; enabled: false }
                        CompanionVoiceChatButton { environment: themeEnvironment; isActive: true }
                        CompanionVoiceChatSendButton { environment: themeEnvironment }
                        CompanionVoiceChatSendButton { environment: themeEnvironment; enabled: false }
                        CompanionVoiceChatPauseButton { environment: themeEnvironment; isPaused: false }
                        CompanionVoiceChatPauseButton { objectName: "pause-" + desktop.index; environment: themeEnvironment; isPaused: true }
                    }
                }
            }
        }
    })";

// Shows the named control's hover caption as if the pointer rested on it.
bool showCompanionHoverCaption(QQuickWindow* window, const QString& control) {
    // The search name is the control's name plus a fixed ending, so "exit-0" looks for
    // "exit-0-hover-label". In the QML above the first and the last button of each desktop's row
    // carry an objectName; another button needs one before its caption can be asked for here.
    QQuickItem* caption = findItem(window->contentItem(), control + "-hover-label");
    // The parent is the item that receives the hover below, so a caption without one counts as a
    // failure just like a missing caption.
    if (caption == nullptr || caption->parentItem() == nullptr) return false;
    // setProperty finds the property by its name at run time, so renaming `hovered` in the QML
    // still compiles. The wait on the next line is what shows whether the caption reacted.
    caption->parentItem()->setProperty("hovered", true);
    // isVisible() also takes the caption's ancestors into account, so a caption inside a hidden
    // item does not pass.
    return spinUntil([caption] { return caption->isVisible(); });
}

}  // namespace

// Returns false when the scene cannot be built, a caption does not appear or a picture fails.
bool renderCompanionControls(RenderContext& context) {
    QQmlComponent component(&context.delegate.engine());
    // Nothing is loaded from this URL. It is the base for relative addresses in the QML and the
    // name that error messages show.
    component.setData(companionControlsQml, QUrl(QStringLiteral("qrc:/render/CompanionControls.qml")));
    // create() hands the object to the caller, hence the unique_ptr. The cast gives null both when
    // creation fails and when the root is not a window. Being declared after the component, the
    // window is destroyed before it.
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    if (!window) {
        qWarning("companion controls: %s", qPrintable(component.errorString()));
        return false;
    }
    bool ok = render(window.get(), context.folder, "companion-controls");
    // A leading caption grows to the right of its button; a trailing one to the left.
    ok &= showCompanionHoverCaption(window.get(), "exit-0");
    // The number is the desktop's index in the Repeater: 0 is the light one, 1 the dark one. Both
    // captions stay up, so the next picture holds one of each edge.
    ok &= showCompanionHoverCaption(window.get(), "pause-1");
    // `&=` evaluates its right side even when ok is already false, so an earlier failure does not
    // stop this picture from being made.
    ok &= render(window.get(), context.folder, "companion-controls-hover-captions");
    return ok;
}

}  // namespace ploven::render

// The application's own file chooser, used where the desktop shows no file dialog of its own (as
// offscreen): several files picked with Ctrl+click and Shift+click where several are asked for, one
// where one is, and a folder chosen as shown when nothing in it is selected, empty or not.
#include "PLOVENFaldimere/Theme/FileChooser.hpp"
#include "PLOVENFaldimere/Theme/FileChooserSelection.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace ploven::fileChooserViewTests {

using viewtest::findInWindow;
using viewtest::ShownView;

// Tests the file chooser from the inside out: the rules of the row selection on bare numbers, then
// what the chooser accepts and how it reads filters without a window, then the whole dialog by
// mouse. The dialog tests share a temporary folder of four files and an empty sub-folder. They
// make a view with show(), open the dialog with choose(), click rows and take the result from
// accept(), in that order, since accept() presses the button of a dialog already open. Rows and
// texts can arrive late, so the helpers wait for them.
TEST(FileChooserSelection, ClicksSelectAsAFileManagersListDoes) {
    using Click = FileChooserSelection::Click;
    // One row of the table: the clicks are played in order as row and kind, and `selected` is what
    // must remain. It is a set, so the order in which rows were picked does not count here.
    struct Case {
        const char* name;
        bool multiple;
        std::vector<std::pair<int, Click>> clicks;
        std::set<int> selected;
    };
    // A plain or Ctrl click sets the anchor from which Shift spans, in either direction. Take the
    // Shift after Ctrl case: row 0 is clicked, Ctrl on row 5 gives {0, 5} with the anchor at 5,
    // and Shift on row 3 leaves 3 to 5 and drops row 0. Where one file is asked for, Ctrl and
    // Shift act as a plain click.
    const std::vector<Case> cases{
        {"a plain click replaces", true, {{1, Click::plain}, {3, Click::plain}}, {3}},
        {"Ctrl adds", true, {{1, Click::plain}, {3, Click::toggle}}, {1, 3}},
        {"Ctrl removes", true, {{1, Click::plain}, {3, Click::toggle}, {1, Click::toggle}}, {3}},
        {"Shift spans from the anchor", true, {{4, Click::plain}, {1, Click::range}}, {1, 2, 3, 4}},
        {"Shift after Ctrl spans from the Ctrl-clicked row", true, {{0, Click::plain}, {5, Click::toggle}, {3, Click::range}},
         {3, 4, 5}},
        {"Shift without an anchor is plain", true, {{2, Click::range}}, {2}},
        {"one file: Ctrl replaces", false, {{1, Click::plain}, {3, Click::toggle}}, {3}},
        {"one file: Shift replaces", false, {{1, Click::plain}, {3, Click::range}}, {3}},
    };
    for (const Case& test : cases) {
        // A new selection for each case, so no anchor is carried over; the case of Shift without
        // an anchor depends on that.
        FileChooserSelection selection(test.multiple);
        for (const auto& [row, kind] : test.clicks) selection.click(row, kind);
        EXPECT_EQ(selection.rows(), test.selected) << test.name;
    }
}

// The arguments of chosen() are the selected files, the selected folders and the folder shown. The
// folder shown is the fallback when folders are asked for and none is selected.
TEST(FileChooser, AcceptingChoosesTheSelectionOrTheFolderShown) {
    const QUrl shown = QUrl::fromLocalFile(QStringLiteral("/home/user/Backups"));
    const QUrl inner = QUrl::fromLocalFile(QStringLiteral("/home/user/Backups/Older"));
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/home/user/Backups/a.zip"));
    FileChooser chooser;
    EXPECT_EQ(chooser.chosen({file}, {}, shown), QList<QUrl>{file});
    // The number is how many entries are selected. Zero is refused for files and accepted for
    // folders, where the folder shown can be taken.
    EXPECT_FALSE(chooser.canAccept(0)) << "no file, nothing to open";
    chooser.setChoosesFolders(true);
    EXPECT_EQ(chooser.chosen({}, {}, shown), QList<QUrl>{shown});
    EXPECT_EQ(chooser.chosen({}, {inner}, shown), QList<QUrl>{inner});
    EXPECT_TRUE(chooser.canAccept(0));
    // The patterns are those between the brackets, split at spaces and kept in their own case, as
    // "*.MD" shows. An empty filter becomes "*", which lists everything.
    EXPECT_EQ(FileChooser::patterns(QStringLiteral("ZIP archives (*.zip)")), QStringList{QStringLiteral("*.zip")});
    EXPECT_EQ(FileChooser::patterns(QStringLiteral("Text (*.txt *.MD)")),
              (QStringList{QStringLiteral("*.txt"), QStringLiteral("*.MD")}));
    EXPECT_EQ(FileChooser::patterns(QString()), QStringList{QStringLiteral("*")});
    EXPECT_EQ(FileChooser::filterTitle(QStringLiteral("Text (*.txt *.MD)")), "Text");
    EXPECT_EQ(FileChooser::filterTitle(QStringLiteral("*.txt *.md")), "*.txt *.md")
        << "bare patterns are their own title";
    EXPECT_FALSE(FileChooser::platformDialogs()) << "offscreen, the application's own";
}

// The names are chosen for spans: b.txt to d.txt has c.txt in the middle, which a test can take
// out again. The folder is made anew for each test.
class FileChooserViewTests : public ::testing::Test {
protected:
    // A fatal failure here keeps the test's body from running, so no test works on a half-made
    // folder. The files are left empty, as just their names matter.
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
            QFile file(folder_.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        ASSERT_TRUE(QDir(folder_.path()).mkdir(QStringLiteral("Empty")));
    }

    // `settings` is QML pasted into the chooser's body, so a test passes properties separated by
    // semicolons. The alias on the root is how C++ gets at the dialog, which chooser() reads back.
    // The dialog is not open yet when this returns.
    std::unique_ptr<ShownView> show(const QByteArray& settings) {
        auto view = std::make_unique<ShownView>(R"(
            import QtQuick
            import PLOVEN.Faldimere.Theme
            Item {
                property alias chooser: chooser
                PLOVENThemeEnvironment { id: theme }
                PLOVENFileChooser {
                    id: chooser
                    objectName: "chooser"
                    title: "Choose"
                    environment: theme
                    )" + settings + R"(
                }
            })",
                                                QVariantMap{}, QSize(900, 700));
        return view;
    }

    static QObject* chooser(const ShownView& view) { return view.root()->property("chooser").value<QObject*>(); }

    // The folder is set before the dialog is opened, so it opens there. The tests also call this
    // again on the same view to start another round.
    void choose(ShownView& view, const QString& folder) {
        QObject* dialog = chooser(view);
        dialog->setProperty("currentFolder", QUrl::fromLocalFile(folder));
        QMetaObject::invokeMethod(dialog, "choose");
        view.settle();
        ASSERT_TRUE(dialog->property("visible").toBool());
    }

    // Clicks the row of `name` with `modifiers` held; false when it is not listed.
    static bool clickRow(ShownView& view, const QString& name, Qt::KeyboardModifiers modifiers = {}) {
        QQuickItem* row = nullptr;
        // Looks up to 100 times, 20 ms apart, so a row has about two seconds to be listed before
        // it counts as missing.
        for (int tries = 0; tries < 100 && row == nullptr; ++tries) {
            row = findInWindow(view.window(), QStringLiteral("file-chooser-row-") + name);
            if (row == nullptr) QTest::qWait(20);
        }
        if (row == nullptr) return false;
        // Apart, so that two clicks on one row are not a double click.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
        // The click lands at the middle of the row, taken from the item's own coordinates to the
        // window's.
        QTest::mouseClick(view.window(), Qt::LeftButton, modifiers, row->mapToScene(row->boundingRect().center()).toPoint());
        view.settle();
        return true;
    }

    // Clicks each row of `clicks` in turn, with its modifiers; false when one is not listed.
    static bool clickRows(ShownView& view, const std::vector<std::pair<const char*, Qt::KeyboardModifiers>>& clicks) {
        // Stops at the first name that is not listed; the clicks before it have been made by then,
        // which is why the tests assert on the result.
        for (const auto& [name, modifiers] : clicks) {
            if (!clickRow(view, QString::fromLatin1(name), modifiers)) return false;
        }
        return true;
    }

    static QList<QUrl> accept(ShownView& view) {
        // The spy must be in place before the click, or the signal would be missed.
        QSignalSpy accepted(chooser(view), SIGNAL(accepted()));
        QQuickItem* button = findInWindow(view.window(), QStringLiteral("file-chooser-accept"));
        EXPECT_NE(button, nullptr);
        // With the button missing or disabled nothing is clicked and the list is empty, so the
        // caller's comparison fails without the test crashing.
        if (button == nullptr || !button->isEnabled()) return {};
        QTest::mouseClick(view.window(), Qt::LeftButton, {}, button->mapToScene(button->boundingRect().center()).toPoint());
        view.settle();
        EXPECT_EQ(accepted.count(), 1);
        // Folders come back through selectedFiles as well, so the tests for files and for folders
        // can share this helper.
        return chooser(view)->property("selectedFiles").value<QList<QUrl>>();
    }

    // Expects the chooser's item `name` to show `expected` ("<hidden>" for nothing) within a while: the listing
    // is read off the GUI thread.
    static void expectShows(ShownView& view, const char* name, const QString& expected, const char* when) {
        QQuickItem* item = findInWindow(view.window(), QString::fromLatin1(name));
        // The item must exist even when "<hidden>" is expected: that word stands for an item that
        // is there and not visible, not for one that was never made.
        ASSERT_NE(item, nullptr) << name;
        const auto shown = [&] {
            return item->isVisible() ? item->property("text").toString() : QStringLiteral("<hidden>");
        };
        // Polls for up to two seconds and stops at the first match. The failure message reads the
        // text again, so it reports what was shown last.
        if (!QTest::qWaitFor([&] { return shown() == expected; }, 2000)) {
            ADD_FAILURE() << name << " shows " << shown().toStdString() << ", not " << expected.toStdString() << ", "
                          << when;
        }
    }

    QUrl url(const char* name) const { return QUrl::fromLocalFile(folder_.filePath(QString::fromLatin1(name))); }

    QTemporaryDir folder_;
};

// A filter of many patterns shows its name whole in the box, where the box cut its list of patterns; the
// patterns it stands for still decide what is listed.
TEST_F(FileChooserViewTests, AFilterOfManyPatternsShowsItsNameWhole) {
    // Each pattern is added with a space in front, and trimmed() takes off the first one when the
    // filter is put together. "txt" has to stay in the list, because a.txt is looked up at the
    // end.
    QString patterns;
    for (const char* extension :
         {"c", "cpp", "css", "csv", "go", "h", "hpp", "htm", "html", "java", "js", "json", "md", "txt"}) {
        patterns += QStringLiteral(" *.") + QString::fromLatin1(extension);
    }
    const auto view = show("fileMode: PLOVENFileChooser.OpenFiles; nameFilters: [\"Supported attachments (" +
                           patterns.trimmed().toUtf8() + ")\", \"All files (*)\"]");
    choose(*view, folder_.path());
    QQuickItem* box = findInWindow(view->window(), QStringLiteral("file-chooser-filter"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->property("displayText").toString(), "Supported attachments");
    const auto* shown = box->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(shown, nullptr);
    // contentWidth is what the text needs and width what it has been given. Half a pixel is
    // allowed for fractional text widths.
    EXPECT_LE(shown->property("contentWidth").toReal(), shown->width() + 0.5) << "the filter's text is cut";
    ASSERT_TRUE(clickRow(*view, QStringLiteral("a.txt"))) << "listed by the patterns";
}

// Ctrl and Shift are tried through real clicks, and the results are compared as ordered lists, top
// row first.
TEST_F(FileChooserViewTests, SeveralFilesArePickedWithCtrlAndShiftClicks) {
    const auto view = show("fileMode: PLOVENFileChooser.OpenFiles");
    ASSERT_NE(view->root(), nullptr);
    choose(*view, folder_.path());
    // A folder is opened, never picked.
    ASSERT_TRUE(clickRows(*view, {{"a.txt", {}}, {"c.txt", Qt::ControlModifier}, {"Empty", {}}}));
    view->snapshot(QStringLiteral("file-chooser-several"));
    // The plain click on "Empty" came last. On a file it would have replaced the selection; here
    // a.txt and c.txt must both survive it.
    EXPECT_EQ(accept(*view), (QList<QUrl>{url("a.txt"), url("c.txt")}));

    choose(*view, folder_.path());
    // b.txt and then Shift on d.txt select b, c and d; Ctrl on c.txt takes it out again, which
    // leaves b and d.
    ASSERT_TRUE(clickRows(*view, {{"b.txt", {}}, {"d.txt", Qt::ShiftModifier}, {"c.txt", Qt::ControlModifier}}));
    EXPECT_EQ(accept(*view), (QList<QUrl>{url("b.txt"), url("d.txt")}));
}

// The same modifiers with OpenFile: each click replaces the one before, so the last, d.txt,
// remains. With several files allowed, Shift would have taken c.txt along.
TEST_F(FileChooserViewTests, OneFileIsPickedWhereOneIsAskedFor) {
    const auto view = show("fileMode: PLOVENFileChooser.OpenFile; nameFilters: [\"Text (*.txt)\"]");
    ASSERT_NE(view->root(), nullptr);
    choose(*view, folder_.path());
    ASSERT_TRUE(clickRows(*view, {{"a.txt", {}}, {"c.txt", Qt::ControlModifier}, {"d.txt", Qt::ShiftModifier}}));
    EXPECT_EQ(accept(*view), QList<QUrl>{url("d.txt")});
}

// The same folder is chosen in two ways: first as the folder shown, with nothing in it to select,
// then as a selected row of its parent. Both must give the same address.
TEST_F(FileChooserViewTests, TheFolderShownIsChosenWhenNoneInItIsSelected) {
    const auto view = show("choosesFolders: true; acceptLabel: \"Choose\"");
    ASSERT_NE(view->root(), nullptr);
    const QString empty = folder_.filePath(QStringLiteral("Empty"));
    choose(*view, empty);
    view->snapshot(QStringLiteral("file-chooser-empty-folder"));
    EXPECT_EQ(accept(*view), QList<QUrl>{QUrl::fromLocalFile(empty)});

    choose(*view, folder_.path());
    EXPECT_EQ(findInWindow(view->window(), QStringLiteral("file-chooser-row-a.txt")), nullptr) << "folders only";
    ASSERT_TRUE(clickRow(*view, QStringLiteral("Empty")));
    EXPECT_EQ(accept(*view), QList<QUrl>{QUrl::fromLocalFile(empty)});
}

// The folder shown is named from the first open on, also where that is the working folder (a desktop starts the
// application in the home folder, where the chooser opens too), and a listing with nothing to pick says so.
TEST_F(FileChooserViewTests, TheFolderShownIsNamedAndAnEmptyListingSaysSo) {
    const QString empty = folder_.filePath(QStringLiteral("Empty"));
    const QString hidden = QStringLiteral("<hidden>");
    const QString working = QDir::currentPath();
    // The working folder belongs to the whole process, so it is put back in a destructor, which
    // also runs when an ASSERT leaves the test early. As a local it is destroyed before the
    // fixture's folder_, so the process has left the temporary folder when that is removed.
    struct BackToWorkingFolder {
        QString folder;
        ~BackToWorkingFolder() { QDir::setCurrent(folder); }
    } back{working};
    {
        // Set before the view is made, so the chooser is created with the folder it is about to
        // open as the working folder. Setting currentFolder to it may then change nothing, and the
        // name must appear all the same.
        ASSERT_TRUE(QDir::setCurrent(folder_.path()));
        const auto view = show("fileMode: PLOVENFileChooser.OpenFiles");
        ASSERT_NE(view->root(), nullptr);
        choose(*view, folder_.path());
        expectShows(*view, "file-chooser-folder", folder_.path(), "on first open");
        expectShows(*view, "file-chooser-empty", hidden, "files listed");
        // The same dialog goes from a folder with files to one without, so both the name and the
        // empty notice have to change with it.
        choose(*view, empty);
        expectShows(*view, "file-chooser-folder", empty, "opened again");
        expectShows(*view, "file-chooser-empty", QStringLiteral("No files to show in this folder."), "no files");
        view->snapshot(QStringLiteral("file-chooser-no-files"));
    }
    // The same again with a new chooser that picks folders and opens on the empty one. The block
    // above has ended, so its view is gone and this is a first open once more.
    ASSERT_TRUE(QDir::setCurrent(empty));
    const auto view = show("choosesFolders: true; acceptLabel: \"Choose\"");
    ASSERT_NE(view->root(), nullptr);
    choose(*view, empty);
    expectShows(*view, "file-chooser-folder", empty, "on first open, empty");
    expectShows(*view, "file-chooser-empty", QStringLiteral("No folders inside. Click “Choose” to use this folder."),
                "no folders");
    view->snapshot(QStringLiteral("file-chooser-no-folders"));
    QQuickItem* up = findInWindow(view->window(), QStringLiteral("file-chooser-up"));
    ASSERT_NE(up, nullptr);
    // Up leads to the parent, which holds the folder "Empty". With one folder to list, the notice
    // has to go.
    QTest::mouseClick(view->window(), Qt::LeftButton, {}, up->mapToScene(up->boundingRect().center()).toPoint());
    view->settle();
    expectShows(*view, "file-chooser-folder", folder_.path(), "after Up");
    expectShows(*view, "file-chooser-empty", hidden, "a folder listed");
}

}  // namespace ploven::fileChooserViewTests

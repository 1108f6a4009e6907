// "News & Announcements": the pending announcements or the history, in the themed root. Each
// presentation hands the window a new model, so the view starts afresh; closing only hides it.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import QtQuick.Window
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Announcements

ThemedWindow {
    id: root

    required property PLOVENAnnouncementsViewModel announcements

    objectName: "announcements-window"
    title: qsTr("News & Announcements")
    width: 1040
    height: 780
    minimumWidth: 780
    minimumHeight: 600

    // qmllint disable unqualified
    content: Component {
        PLOVENAnnouncementsView {
            model: root.announcements
        }
    }
    // qmllint enable unqualified
}

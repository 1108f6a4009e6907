// The window of the packaged third-party notices.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import PLOVEN.Faldimere.Consent

PLOVENLegalWindow {
    id: window

    required property PLOVENThirdPartyNoticesModel notices

    title: qsTr("Third-Party Notices")
    content: Component { PLOVENThirdPartyNoticesView { notices: window.notices } } // qmllint disable unqualified
}

// The window of the packaged third-party notices.
import QtQuick
import PLOVEN.Faldimere.Consent

PLOVENLegalWindow {
    id: window

    required property PLOVENThirdPartyNoticesModel notices

    title: qsTr("Third-Party Notices")
    content: Component { PLOVENThirdPartyNoticesView { notices: window.notices } }
}

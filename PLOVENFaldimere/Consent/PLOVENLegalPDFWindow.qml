// The window of one packaged legal PDF.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import PLOVEN.Faldimere.Consent

PLOVENLegalWindow {
    id: window

    required property PLOVENLegalDocumentModel document

    title: window.document.title
    content: Component { PLOVENLegalPDFWindowView { document: window.document } } // qmllint disable unqualified
}

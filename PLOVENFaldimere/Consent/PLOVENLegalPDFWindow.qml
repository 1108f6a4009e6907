// The window of one packaged legal PDF.
import QtQuick
import PLOVEN.Faldimere.Consent

PLOVENLegalWindow {
    id: window

    required property PLOVENLegalDocumentModel document

    title: window.document.title
    content: Component { PLOVENLegalPDFWindowView { document: window.document } }
}

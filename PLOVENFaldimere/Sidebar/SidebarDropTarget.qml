// A place that takes dropped sidebar rows: each dropped text goes to the view model as a payload for
// this notebook and folder (both empty: the History header), and the drop is taken only when
// something moved. A row dragged inside the window hands over its payload; text from elsewhere is
// read line by line.
import QtQuick
import PLOVEN.Faldimere.Sidebar

DropArea {
    id: root

    required property WorkspaceSidebarViewModel viewModel
    required property string notebookID
    required property string folderID

    onDropped: drop => {
        const internal = drop.source !== null && drop.source.payload !== undefined;
        const items = internal ? [drop.source.payload] : (drop.hasText ? drop.text.split("\n") : []);
        drop.accepted = root.viewModel.moveDraggedItems(items, root.notebookID, root.folderID);
    }
}

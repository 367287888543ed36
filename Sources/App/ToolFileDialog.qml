import QtQuick
import QtQuick.Dialogs
import Qivo.App

// The file dialog of the phone tools: opens for each request of the
// chooser and hands back what the user chose, or a cancel.
Item {
    id: root

    required property ToolFileChooser chooser

    FileDialog {
        id: dialog
        objectName: "toolFileDialog"
        // Follows the window the view is shown in, also when it is put in
        // one after it was made.
        parentWindow: root.Window.window
        title: root.chooser.title
        acceptLabel: root.chooser.acceptLabel
        nameFilters: root.chooser.nameFilters
        fileMode: root.chooser.allowsMultiple ? FileDialog.OpenFiles : FileDialog.OpenFile
        onAccepted: root.chooser.choose(dialog.selectedFiles)
        onRejected: root.chooser.cancel()
    }

    Connections {
        target: root.chooser
        function onRequestChanged() {
            if (root.chooser.pending)
                dialog.open()
        }
    }
}

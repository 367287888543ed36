import QtQuick
import QtQuick.Dialogs
import Qivo.DesignSystem
import Qivo.Backup.Page

// The platform's folder dialog for the backup folder, open while the
// chooser asks; the chosen folder or the cancel goes back to it.
Item {
    id: root

    required property BackupFolderChooser chooser

    FolderDialog {
        id: dialog
        objectName: "backupFolderDialog"
        currentFolder: root.chooser.currentFolder
        acceptLabel: DesignTokens.localized("settings.choose")
        onAccepted: root.chooser.accept(selectedFolder)
        onRejected: root.chooser.reject()
    }
    Connections {
        target: root.chooser
        function onOpenChanged() {
            if (root.chooser.isOpen)
                dialog.open()
        }
    }
}

import QtQuick
import QtQuick.Dialogs
import Qivo.Backup.Browser
import Qivo.DesignSystem

// The folder panel of the browser's exports: shown while the model holds
// an export waiting for its folder, handing back the chosen folder or the
// cancel. The export itself runs in the model.
Loader {
    id: root

    required property BackupBrowserModel model

    active: root.model.choosingFolder
    sourceComponent: FolderDialog {
        acceptLabel: DesignTokens.localized("media.chooseFolder")
        onAccepted: root.model.folderChosen(selectedFolder)
        onRejected: root.model.folderChoiceCancelled()
        Component.onCompleted: open()
    }
}

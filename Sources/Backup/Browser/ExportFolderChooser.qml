import QtQuick
import QtQuick.Dialogs
import Qivo.Backup.Browser
import Qivo.DesignSystem

// Components and delegates here reach the outer ids; qmllint 6.4 accepts
// that only under `pragma ComponentBehavior: Bound`, which Qt 6.4 refuses
// for Loader components (as the root view notes), so this one check is off.
// qmllint disable unqualified

// The folder panel of the browser's exports: shown while the model holds
// an export waiting for its folder, handing back the chosen folder or the
// cancel. The export itself runs in the model.
Loader {
    id: root

    required property BackupBrowserModel model

    active: root.model.choosingFolder
    sourceComponent: FolderDialog {
        acceptLabel: DesignTokens.localized("media.chooseFolder")
        currentFolder: root.model.chooserStartFolder
        onAccepted: root.model.folderChosen(selectedFolder)
        onRejected: root.model.folderChoiceCancelled()
        Component.onCompleted: open()
    }
}

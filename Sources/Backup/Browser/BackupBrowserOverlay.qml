// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.Backup.Browser
import Qivo.DesignSystem

// Components and delegates here reach the outer ids; qmllint 6.4 accepts
// that only under `pragma ComponentBehavior: Bound`, which Qt 6.4 refuses
// for Loader components (as the root view notes), so this one check is off.
// qmllint disable unqualified

// The backup browser sheet: the header (title, the phone and date on the
// overview, a back button inside a list or record) over one of the unlock
// form, the unlocking spinner, the unreadable text, the overview of kinds,
// an item list or a record page, as the model's content says.
Item {
    id: root

    required property BackupBrowserModel model
    signal closeRequested()

    implicitHeight: header.implicitHeight + body.height

    ModalHeader {
        id: header
        objectName: "browserHeader"
        anchors.left: parent.left
        anchors.right: parent.right
        title: root.model.headerTitle
        subtitle: root.model.headerSubtitle
        hasBack: root.model.headerHasBack
        onBack: root.model.goBack()
        onClose: root.closeRequested()
    }

    Loader {
        id: body
        objectName: "browserContent"
        anchors.top: header.bottom
        width: root.width
        height: item ? (item as Item).implicitHeight : 0
        sourceComponent: {
            switch (root.model.content) {
            case BackupBrowserModel.Content.Unlock: return unlockForm
            case BackupBrowserModel.Content.Unlocking: return unlocking
            case BackupBrowserModel.Content.Unreadable: return unreadable
            case BackupBrowserModel.Content.ItemList: return itemList
            case BackupBrowserModel.Content.RecordPage: return recordPage
            }
            return overview
        }
    }

    Component {
        id: unlockForm
        BackupUnlockForm {
            objectName: "unlockForm"
            wrongPassword: root.model.wrongPassword
            onUnlockRequested: (password) => root.model.unlock(password)
        }
    }
    Component {
        id: unlocking
        Item {
            objectName: "unlockingSpinner"
            implicitHeight: 160
            BrowserSpinner {
                anchors.centerIn: parent
                large: true
            }
        }
    }
    Component {
        id: unreadable
        Item {
            implicitHeight: 160
            Text {
                objectName: "unreadableText"
                anchors.centerIn: parent
                width: parent.width - 56
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: DesignTokens.localized("backupBrowse.unreadable")
                font: DesignTokens.bodyFont
                color: DesignTokens.textSecondary
            }
        }
    }
    Component {
        id: overview
        Item {
            objectName: "overview"
            implicitHeight: rows.implicitHeight + 28
            Column {
                id: rows
                x: 16
                width: parent.width - 32
                spacing: 4
                Repeater {
                    model: root.model.kinds
                    delegate: BackupContentRow {
                        onOpenRequested: (kindIndex) => root.model.list.browseKind(kindIndex)
                        onExportRequested: (kindIndex) => root.model.exports.chooseFolderForKind(kindIndex)
                    }
                }
                Text {
                    objectName: "overviewExportFailed"
                    visible: text.length > 0
                    topPadding: 8
                    leftPadding: 12
                    rightPadding: 12
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: root.model.exports.failedExportText
                    font: DesignTokens.captionFont
                    color: DesignTokens.destructive
                }
            }
        }
    }
    Component {
        id: itemList
        BackupItemList {
            objectName: "itemList"
            list: root.model.list
        }
    }
    Component {
        id: recordPage
        BackupRecordPage {
            objectName: "recordPage"
            page: root.model.recordPage
            exports: root.model.exports
        }
    }
}

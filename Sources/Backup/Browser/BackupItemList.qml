import QtQuick
import QtQuick.Controls
import Qivo.Backup.Browser
import Qivo.DesignSystem

// Components and delegates here reach the outer ids; qmllint 6.4 accepts
// that only under `pragma ComponentBehavior: Bound`, which Qt 6.4 refuses
// for Loader components (as the root view notes), so this one check is off.
// qmllint disable unqualified

// The item list of one kind: the search field, the rows (or their loading,
// empty and failure states) and the footer with the kind's export.
Item {
    id: root

    required property BackupBrowserModel model

    implicitHeight: 440

    QivoSearchField {
        id: search
        objectName: "itemSearch"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 28
        anchors.rightMargin: 28
        anchors.top: parent.top
        prompt: DesignTokens.localized("media.search")
        text: root.model.query
        onTextChanged: root.model.query = text
    }

    Item {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: search.bottom
        anchors.topMargin: 12
        anchors.bottom: footer.top

        BrowserStatusView {
            objectName: "listStatus"
            anchors.fill: parent
            visible: root.model.listBody !== BackupBrowserModel.ListBody.Rows
            title: root.model.listStatusText
            showsSpinner: root.model.listBody === BackupBrowserModel.ListBody.LoadingRows
        }

        ListView {
            id: list
            objectName: "itemRows"
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            visible: root.model.listBody === BackupBrowserModel.ListBody.Rows
            clip: true
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            model: root.model.items
            ScrollBar.vertical: ScrollBar {}
            delegate: BackupItemRow {
                showsAvatar: root.model.listShowsAvatars
                onOpenRequested: (itemId) => root.model.openItem(itemId)
            }
            footer: Item {
                width: ListView.view.width
                height: root.model.isSearching ? 40 : 12
                BrowserSpinner {
                    objectName: "searchSpinner"
                    anchors.centerIn: parent
                    visible: root.model.isSearching
                }
            }
        }
        ScrollBottomProbe {
            id: probe
            flickable: list
        }
    }

    BrowserFooter {
        id: footer
        objectName: "listFooter"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        line: probe.below && root.model.listBody === BackupBrowserModel.ListBody.Rows

        Text {
            objectName: "listExportFailed"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            visible: text.length > 0
            text: root.model.listFailedExportText
            font: DesignTokens.captionFont
            color: DesignTokens.destructive
            elide: Text.ElideRight
            width: Math.min(implicitWidth, parent.width - exportAll.width - 120)
        }
        Row {
            anchors.right: exportAll.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            visible: root.model.listExporting
            BrowserSpinner {
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "listProgress"
                anchors.verticalCenter: parent.verticalCenter
                visible: text.length > 0
                text: root.model.listProgressText
                font: DesignTokens.numericMediumFont
                color: DesignTokens.textSecondary
            }
        }
        QivoButton {
            id: exportAll
            objectName: "exportAllButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: DesignTokens.localized("backupBrowse.exportAll")
            role: QivoButton.Primary
            size: QivoButton.Form
            enabled: root.model.canExportList
            onClicked: root.model.chooseFolderForList()
        }
    }
}

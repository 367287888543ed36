// SPDX-License-Identifier: GPL-3.0-or-later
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

    required property BrowserItemList list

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
        text: root.list.query
        onTextChanged: root.list.query = text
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
            visible: root.list.body !== BrowserItemList.Body.Rows
            title: root.list.statusText
            showsSpinner: root.list.body === BrowserItemList.Body.LoadingRows
        }

        ListView {
            id: list
            objectName: "itemRows"
            // No current item: nothing here shows one, and a list with one moves an
            // (invisible) highlight after it, a frame at every refresh while it
            // follows the item's size and place.
            currentIndex: -1
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            visible: root.list.body === BrowserItemList.Body.Rows
            clip: true
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            model: root.list.items
            ScrollBar.vertical: ScrollBar {}
            delegate: BackupItemRow {
                showsAvatar: root.list.showsAvatars
                onOpenRequested: (itemId) => root.list.openItem(itemId)
            }
            footer: Item {
                width: ListView.view.width
                height: root.list.isSearching ? 40 : 12
                BrowserSpinner {
                    objectName: "searchSpinner"
                    anchors.centerIn: parent
                    visible: root.list.isSearching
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
        line: probe.below && root.list.body === BrowserItemList.Body.Rows

        Text {
            objectName: "listExportFailed"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            visible: text.length > 0
            text: root.list.failedExportText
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
            visible: root.list.exporting
            BrowserSpinner {
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "listProgress"
                anchors.verticalCenter: parent.verticalCenter
                visible: text.length > 0
                text: root.list.progressText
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
            enabled: root.list.canExport
            onClicked: root.list.chooseExportFolder()
        }
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem
import Qivo.Duplicates

// The duplicates mode of the media page: the scan while it runs, then the
// groups with their marks and the footer that deletes the marked members.
// It declares only; the page model decides what shows.
Item {
    id: root

    required property DuplicatesPageModel model
    // The media pages' thumbnail cell, where the host has one; tiles draw a
    // plain picture otherwise.
    property Component thumbnailCell: null

    Component.onCompleted: root.model.appeared()

    DuplicateImages {}

    Column {
        id: scanning
        objectName: "scanningScreen"
        visible: root.model.screen === DuplicatesPageModel.Scanning
        anchors.centerIn: parent
        width: Math.min(root.width - 64, 440)
        spacing: 16

        DuplicateScanStrip {
            objectName: "scanStrip"
            anchors.horizontalCenter: parent.horizontalCenter
            slotModel: root.model.strip
            visible: root.model.showsStrip
        }
        Text {
            objectName: "scanStatus"
            width: parent.width
            text: root.model.statusText
            font: DesignTokens.bodyFont
            color: DesignTokens.textSecondary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            lineHeight: 1.2
        }
        QivoInlineProgress {
            objectName: "scanProgress"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 220
            progress: root.model.progress
        }
        Text {
            objectName: "scanCount"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.model.countText
            font: DesignTokens.numericMediumFont
            color: DesignTokens.textTertiary
        }
    }

    Column {
        objectName: "noneScreen"
        visible: root.model.screen === DuplicatesPageModel.NoneFound
            || root.model.screen === DuplicatesPageModel.Missed
        anchors.centerIn: parent
        width: Math.min(root.width - 64, 520)
        spacing: 16

        Text {
            objectName: "noneTitle"
            width: parent.width
            text: root.model.screen === DuplicatesPageModel.Missed ? root.model.missedTitle : root.model.noneTitle
            font: DesignTokens.headlineFont
            color: DesignTokens.textSecondary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            HoverHandler { id: noneHover }
            ToolTip.text: root.model.noneDetail
            ToolTip.visible: noneHover.hovered && root.model.screen === DuplicatesPageModel.NoneFound
        }
        QivoButton {
            objectName: "rescanButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.model.rescanTitle
            onClicked: root.model.rescan()
        }
    }

    ScrollView {
        id: scroll
        objectName: "groupList"
        visible: root.model.screen === DuplicatesPageModel.Groups
        x: 12
        width: root.width - 24
        height: root.height - (footer.visible ? footer.height : 0)
        clip: true
        ScrollBar.vertical.policy: ScrollBar.AsNeeded

        ListView {
            id: list
            objectName: "groupRows"
            // No current item: nothing here shows one, and a list with one moves an
            // (invisible) highlight after it, a frame at every refresh while it
            // follows the item's size and place.
            currentIndex: -1
            model: root.model.groups
            spacing: 32
            topMargin: 12
            bottomMargin: 12
            reuseItems: false
            // The person's own move (a drag, a flick, a wheel turn) wins over
            // a place kept for groups on their way back.
            onMovementStarted: root.model.placeMoved()

            delegate: DuplicateGroupRow {
                width: list.width
                page: root.model
                thumbnailCell: root.thumbnailCell
            }
        }
    }

    Connections {
        target: scroll.ScrollBar.vertical
        function onPressedChanged() {
            if (scroll.ScrollBar.vertical.pressed)
                root.model.placeMoved()
        }
    }

    ScrollBottomProbe {
        id: probe
        flickable: list
    }

    Connections {
        target: root.model
        function onRevealRequested(itemID) {
            const row = root.model.groups.rowOfItem(itemID)
            if (row >= 0)
                list.positionViewAtIndex(row, ListView.Contain)
        }
        // The row at the list's top, or the next one when the top falls
        // between rows.
        function onPlaceWanted() {
            let top = list.contentY
            let row = list.indexAt(0, top)
            if (row < 0) {
                top += list.spacing
                row = list.indexAt(0, top)
            }
            const item = list.itemAt(0, top)
            if (row < 0 || item === null)
                root.model.keepPlace(-1, 0)
            else
                root.model.keepPlace(row, list.contentY - item.y)
        }
        function onPlaceRestored(row, offset) {
            list.positionViewAtIndex(row, ListView.Beginning)
            const item = list.itemAtIndex(row)
            if (!item)
                return
            const end = list.originY + list.contentHeight + list.bottomMargin - list.height
            list.contentY = Math.max(list.originY - list.topMargin, Math.min(item.y + offset, end))
        }
    }

    Item {
        id: footer
        objectName: "footer"
        visible: root.model.screen === DuplicatesPageModel.Groups && root.model.showsFooter
        anchors.bottom: parent.bottom
        width: root.width
        height: 50

        HairlineDivider {
            visible: probe.below
            width: parent.width
        }

        Row {
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12

            Text {
                objectName: "footerText"
                anchors.verticalCenter: parent.verticalCenter
                text: root.model.footerText
                font: DesignTokens.bodyMediumFont
                color: DesignTokens.textSecondary
            }
            QivoInlineProgress {
                objectName: "footerScanProgress"
                visible: root.model.isScanning
                anchors.verticalCenter: parent.verticalCenter
                width: 72
                progress: root.model.progress
            }
            SelectionActionLink {
                objectName: "footerRescan"
                visible: root.model.showsRescanLink
                anchors.verticalCenter: parent.verticalCenter
                text: root.model.rescanLinkText
                textFont: DesignTokens.bodyMediumFont
                onClicked: root.model.rescan()
            }
        }

        Row {
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12

            QivoInlineProgress {
                objectName: "footerDeleteProgress"
                visible: root.model.isDeleting
                anchors.verticalCenter: parent.verticalCenter
                width: 72
                progress: root.model.deleteProgress
            }
            QivoButton {
                objectName: "deleteButton"
                visible: root.model.showsDeleteButton
                role: QivoButton.Primary
                size: QivoButton.Form
                text: root.model.deleteButtonTitle
                enabled: root.model.deleteEnabled
                onClicked: root.model.confirmDelete()
            }
        }
    }
}

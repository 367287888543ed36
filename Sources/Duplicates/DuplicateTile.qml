// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem

// One member of a duplicate group: its thumbnail (drawn by `thumbnailCell`,
// the media pages' cell where the page supplies one), the checkbox and the
// keep or delete line with the size. A click toggles the mark; the
// secondary click opens the member's menu.
Item {
    id: root

    required property string itemID
    required property string name
    required property bool isMarked
    required property bool isVideo
    required property string statusText
    required property string sizeText
    required property string thumbnailSource
    property Component thumbnailCell: null

    signal toggled()
    signal menuRequested(real x, real y)
    signal shown()
    signal hidden()

    implicitHeight: column.implicitHeight
    Component.onCompleted: root.shown()
    Component.onDestruction: root.hidden()

    Column {
        id: column
        width: root.width
        spacing: 8

        Item {
            id: area
            objectName: "tileThumbnail"
            width: parent.width
            height: Math.round(width * 28 / 37)

            Rectangle {
                id: mask
                anchors.fill: parent
                radius: 12
                color: Qt.alpha(DesignTokens.cardFill, 0.42)
                clip: true

                Loader {
                    anchors.fill: parent
                    active: root.thumbnailCell !== null
                    sourceComponent: root.thumbnailCell
                }
                RoundedPicture {
                    id: picture
                    objectName: "tilePicture"
                    anchors.fill: parent
                    source: root.thumbnailCell === null ? root.thumbnailSource : ""
                    radius: 12
                }
                VideoMark {
                    visible: root.isVideo
                    objectName: "tileVideoMark"
                    markScale: VideoMark.Tile
                    anchors.left: parent.left
                    anchors.bottom: parent.bottom
                }
                Rectangle {
                    anchors.fill: parent
                    color: "black"
                    opacity: root.isMarked ? 0.12 : 0
                    radius: 12
                }
            }
        }

        Row {
            width: parent.width
            spacing: 8

            SelectionCheckbox {
                objectName: "tileCheckbox"
                anchors.verticalCenter: parent.verticalCenter
                checkState: root.isMarked ? SelectionCheckbox.All : SelectionCheckbox.None
            }
            Item {
                width: parent.width - 28
                height: status.implicitHeight
                anchors.verticalCenter: parent.verticalCenter

                Text {
                    id: status
                    objectName: "tileStatus"
                    text: root.statusText
                    font: DesignTokens.bodyMediumFont
                    color: root.isMarked ? DesignTokens.textTertiary : DesignTokens.textPrimary
                    elide: Text.ElideRight
                    // The size always shows; a long keep reason gives way.
                    width: Math.max(0, Math.min(implicitWidth, parent.width - size.implicitWidth - 8))
                }
                Text {
                    id: size
                    objectName: "tileSize"
                    anchors.right: parent.right
                    text: root.sizeText
                    font: DesignTokens.numericMediumFont
                    color: DesignTokens.textTertiary
                }
            }
        }
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        cursorShape: Qt.PointingHandCursor
        hoverEnabled: true
        ToolTip.text: root.name
        ToolTip.visible: pointer.containsMouse
        ToolTip.delay: 600
        onClicked: mouse => {
            if (mouse.button === Qt.RightButton) {
                const p = mapToItem(null, mouse.x, mouse.y)
                root.menuRequested(p.x, p.y)
            } else {
                root.toggled()
            }
        }
    }
}

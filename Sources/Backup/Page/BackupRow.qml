// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Templates as T
import Qivo.DesignSystem
import Qivo.Platform.Text
import Qivo.Backup.Page

// One stored backup: its phone and facts, and its size, which gives way to
// the browse, restore and more buttons while the pointer is over the row or
// a menu or dialog the row opened shows. A row that is never browsed or
// restored (a damaged backup, a link) shows why in their place.
Item {
    id: root

    required property BackupPageModel page
    required property string recordId
    required property string title
    required property bool isEncrypted
    required property string facts
    required property string sizeText
    required property string restoreTitle
    required property bool isBusy
    required property bool isEngaged
    required property bool opens
    required property string closedText

    readonly property Localizer strings: page.card.strings
    readonly property bool presenting: page.presenter !== null && page.presenter.isMenuCardPresenting
    readonly property bool active: hover.hovered || (isEngaged && presenting)

    implicitHeight: content.implicitHeight + 16
    objectName: "backupRow-" + recordId

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: hover.hovered ? Qt.rgba(1, 1, 1, 0.04) : "transparent"
    }
    HoverHandler {
        id: hover
        onHoveredChanged: {
            if (!hovered)
                root.page.rowHoverEnded(root.recordId)
        }
    }
    Item {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        implicitHeight: Math.max(info.implicitHeight, actionsRow.implicitHeight)

        Column {
            id: info
            anchors.left: parent.left
            anchors.right: trailing.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Row {
                spacing: 8
                Text {
                    objectName: "rowTitle"
                    text: root.title
                    font: Qt.font({ family: DesignTokens.bodyFont.family, pixelSize: DesignTokens.bodyFont.pixelSize,
                                    weight: root.strings.prefersChinese ? Font.Medium : Font.DemiBold })
                    color: DesignTokens.textPrimary
                }
                QivoSymbol {
                    visible: root.isEncrypted
                    anchors.verticalCenter: parent.verticalCenter
                    name: "qivo.lock"
                    size: 11
                    color: DesignTokens.textTertiary
                }
            }
            Text {
                objectName: "rowFacts"
                width: parent.width
                text: root.facts
                font: DesignTokens.captionFont
                color: DesignTokens.textSecondary
                elide: Text.ElideRight
            }
        }

        Item {
            id: trailing
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(size.implicitWidth, actionsRow.implicitWidth)
            height: actionsRow.implicitHeight

            Text {
                id: size
                objectName: "rowSize"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: root.sizeText
                font: DesignTokens.numericFont
                color: DesignTokens.textPrimary
                opacity: root.active ? 0 : 1
                Behavior on opacity {
                    enabled: !DesignTokens.reduceMotion
                    NumberAnimation { duration: DesignTokens.hoverEase; easing.type: Easing.OutCubic }
                }
            }
            Row {
                id: actionsRow
                anchors.right: parent.right
                spacing: 8
                opacity: root.active ? 1 : 0
                enabled: root.active
                Accessible.ignored: !root.active
                Behavior on opacity {
                    enabled: !DesignTokens.reduceMotion
                    NumberAnimation { duration: DesignTokens.hoverEase; easing.type: Easing.OutCubic }
                }
                Text {
                    objectName: "rowClosed"
                    visible: !root.opens
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.closedText
                    font: DesignTokens.captionFont
                    color: DesignTokens.textSecondary
                }
                QivoButton {
                    objectName: "browseButton"
                    visible: root.opens
                    Accessible.ignored: !root.opens
                    text: root.strings.localized("backupBrowse.open")
                    enabled: !root.isBusy
                    onClicked: root.page.browse(root.recordId)
                }
                QivoButton {
                    objectName: "restoreButton"
                    visible: root.opens
                    Accessible.ignored: !root.opens
                    text: root.restoreTitle
                    enabled: !root.isBusy
                    onClicked: root.page.restore(root.recordId)
                }
                // Opens the row's menu at itself; never disabled.
                T.AbstractButton {
                    id: more
                    objectName: "moreButton"
                    anchors.verticalCenter: parent.verticalCenter
                    padding: 0
                    background: null
                    implicitWidth: implicitContentWidth
                    implicitHeight: implicitContentHeight
                    Accessible.name: root.strings.localized("common.more")
                    contentItem: DropdownLabel {
                        title: root.strings.localized("common.more")
                    }
                    onClicked: root.page.showRowMenu(root.recordId, MenuCardHostScope.frameInHost())
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                }
            }
        }
    }

    // The secondary-click menu of the whole row, above its buttons so a right
    // click on browse, restore or more opens it too; other presses pass
    // through to them.
    MouseArea {
        objectName: "backupRowMenuArea"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressed: (mouse) => {
            if (mouse.button === Qt.RightButton || (mouse.modifiers & Qt.ControlModifier)) {
                root.page.showRowContextMenu(root.recordId, MenuCardHostScope.pointInHost(Qt.point(mouse.x, mouse.y)))
                mouse.accepted = true
            } else {
                mouse.accepted = false
            }
        }
    }

    // The row's named browse and restore actions, offered whether or not the
    // pointer is over it and while busy too (the page's flows decide then),
    // on every row that opens at all: Qt Quick offers only its standard
    // actions on an element, so an assistive tool finds them as the row's
    // children.
    Item {
        objectName: "backupBrowseAction"
        visible: root.opens
        Accessible.ignored: !root.opens
        width: 0
        height: 0
        Accessible.role: Accessible.Button
        Accessible.name: root.strings.localized("backupBrowse.open")
        Accessible.onPressAction: root.page.browse(root.recordId)
    }
    Item {
        objectName: "backupRestoreAction"
        visible: root.opens
        Accessible.ignored: !root.opens
        width: 0
        height: 0
        Accessible.role: Accessible.Button
        Accessible.name: root.restoreTitle
        Accessible.onPressAction: root.page.restore(root.recordId)
    }

    Accessible.role: Accessible.ListItem
    Accessible.name: root.title
    Accessible.description: root.closedText
}

// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem
import Qivo.Clean

// One line of the clean list: picture, title and detail, the trailing
// figure and the tick box; the picker opens under an expanded row.
Item {
    id: root

    required property CleanPageModel page
    required property cleanRowValues row
    // Where dialogs of the row point: the menu-card host's space.
    property Item frameSpace: null

    readonly property bool clickable: row.actionTitle.length > 0 && !row.isWorking
    readonly property bool hovered: hover.hovered

    objectName: "row:" + row.id
    implicitHeight: column.implicitHeight

    function recordFrame() {
        if (root.frameSpace && root.row.anchorsHowTo)
            root.page.recordFrame(root.row.id, root.mapToItem(root.frameSpace, 0, 0, root.width, root.height))
    }
    onWidthChanged: recordFrame()
    onHeightChanged: recordFrame()
    // A row lives on while the rows above it open and close.
    onYChanged: recordFrame()
    Component.onCompleted: {
        recordFrame()
        follow(row.pictureItemID)
    }
    Component.onDestruction: follow("")

    // The item whose thumbnail the scanner was told is on screen: the
    // picture's, as the picker's cells ask for theirs.
    property string shownPicture
    function follow(id: string) {
        if (id === shownPicture)
            return
        if (shownPicture.length > 0)
            root.page.releaseThumbnail(shownPicture)
        shownPicture = id
        if (id.length > 0)
            root.page.requestThumbnail(id)
    }
    onRowChanged: {
        follow(row.pictureItemID)
        if (row.isExpanded)
            shownRow = row
    }

    // What the picker shows: the row as it was last expanded, so that a
    // closing picker keeps its cells while it fades.
    property cleanRowValues shownRow: row
    readonly property bool opened: row.isExpanded && row.cells.length > 0

    HoverHandler {
        id: hover
    }

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: root.row.isExpanded ? Qt.rgba(1, 1, 1, 0.03)
            : (root.hovered && root.row.actionTitle.length > 0 && root.row.isActionEnabled ? Qt.rgba(1, 1, 1, 0.04) : "transparent")
    }

    Column {
        id: column
        width: parent.width

        Item {
            width: parent.width
            height: 52

            Item {
                x: main.x
                width: main.width
                height: parent.height

                RowLeading {
                    id: leading
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: parent.left
                    kind: root.row.picture.length === 0 ? RowLeading.Blank
                        : (root.row.pictureIsIcon ? RowLeading.AppIcon : RowLeading.Picture)
                    source: root.row.picture
                }
                Column {
                    anchors.left: leading.right
                    anchors.leftMargin: 12
                    anchors.right: value.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4

                    Row {
                        spacing: 6
                        Text {
                            objectName: "rowTitle"
                            text: root.row.title
                            font.family: DesignTokens.bodyFont.family
                            font.pixelSize: 13
                            font.weight: root.page.prefersChinese ? Font.Medium : Font.DemiBold
                            color: DesignTokens.textPrimary
                            elide: Text.ElideRight
                        }
                        QivoSymbol {
                            objectName: "rowChevron"
                            anchors.verticalCenter: parent.verticalCenter
                            visible: root.row.showsChevron
                            name: "chevron.right"
                            size: 10
                            weight: Font.DemiBold
                            color: root.hovered || root.row.isExpanded ? DesignTokens.textSecondary : DesignTokens.textTertiary
                            rotation: root.row.isExpanded ? 90 : 0
                            Behavior on rotation {
                                enabled: !DesignTokens.reduceMotion
                                NumberAnimation { duration: DesignTokens.revealEase; easing.type: Easing.OutCubic }
                            }
                        }
                    }
                    Item {
                        width: parent.width
                        height: detailText.implicitHeight
                        Text {
                            id: detailText
                            objectName: "rowDetail"
                            width: parent.width
                            visible: !root.row.isWorking
                            text: root.row.detail
                            font: DesignTokens.captionFont
                            color: DesignTokens.textSecondary
                            elide: Text.ElideRight
                        }
                        ShimmerText {
                            visible: root.row.isWorking
                            text: root.row.detail
                            font: DesignTokens.captionFont
                            color: DesignTokens.textSecondary
                        }
                    }
                }
                Text {
                    id: value
                    objectName: "rowValue"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.row.value
                    font: DesignTokens.bodyFont
                    color: DesignTokens.textPrimary
                }
            }
            AbstractButton {
                id: main
                objectName: "rowMain"
                x: 12
                width: parent.width - 24 - 12 - 20
                height: parent.height
                enabled: root.clickable && root.row.isActionEnabled
                background: null
                padding: 0
                Accessible.description: root.row.actionTitle
                onClicked: {
                    // Where the row stands now: the list may have scrolled.
                    root.recordFrame()
                    root.page.rowAction(root.row.id)
                }
                contentItem: null
            }

            AbstractButton {
                objectName: "rowTick"
                anchors.right: parent.right
                anchors.rightMargin: 12
                width: 20
                height: 52
                enabled: root.row.hasPick
                background: null
                padding: 0
                Accessible.name: root.row.title
                Accessible.selected: root.row.ticked >= 1
                Accessible.ignored: !root.row.hasPick
                onClicked: root.page.togglePick(root.row.id)
                contentItem: SelectionCheckbox {
                    checkState: root.row.checkState
                    tint: DesignTokens.accent
                    isLocked: !root.row.hasPick
                }
            }
        }

        // The picker opens and closes over the reveal ease, fading, and at
        // once under reduce motion; its cells live while it shows.
        Item {
            id: expansion
            objectName: "rowExpansion"
            x: 60
            width: parent.width - 60 - 44
            height: root.opened ? picker.implicitHeight + 12 : 0
            opacity: root.opened ? 1 : 0
            visible: height > 0
            clip: true
            Behavior on height {
                enabled: !DesignTokens.reduceMotion
                NumberAnimation { duration: DesignTokens.revealEase; easing.type: Easing.OutCubic }
            }
            Behavior on opacity {
                enabled: !DesignTokens.reduceMotion
                NumberAnimation { duration: DesignTokens.revealEase; easing.type: Easing.OutCubic }
            }

            CleanPicker {
                id: picker
                objectName: "rowPicker"
                width: parent.width
                enabled: root.opened
                page: root.page
                // Closed, it holds no cells: theirs are let go.
                row: root.opened || expansion.visible ? root.shownRow : root.row
            }
        }
    }
}

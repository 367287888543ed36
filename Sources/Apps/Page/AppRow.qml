// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem
import Qivo.Apps.Page

// One installed app: icon, name with its disclosure chevron, the meta line,
// the total size and the selection box, or the uninstalling or queued badge;
// the details grid below while expanded; the right-click menu on the whole
// row. Every text arrives ready from the page model.
Item {
    id: row

    required property AppsPageModel page
    required property string bundleId
    required property string name
    required property var iconData
    required property string metaText
    required property string metaPlain
    required property string sizeText
    required property bool hasSize
    required property bool isUninstalling
    required property bool isQueued
    required property bool isSelected
    required property bool isExpanded
    required property bool sharesFiles
    required property list<string> detailCells

    readonly property bool locked: isUninstalling || isQueued
    readonly property real dimmed: locked ? 0.45 : 1

    objectName: "appRow-" + bundleId
    implicitHeight: content.implicitHeight + 20

    function recordFrame() {
        row.page.recordFrame(row.bundleId, MenuCardHostScope.frameInHost())
    }

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: (hover.hovered || row.isExpanded) && !row.locked ? Qt.rgba(1, 1, 1, 0.04) : "transparent"
        Behavior on color {
            enabled: !DesignTokens.reduceMotion
            ColorAnimation { duration: DesignTokens.hoverEase; easing.type: Easing.OutCubic }
        }
    }
    HoverHandler {
        id: hover
    }
    Item {
        id: content
        x: 12
        y: 10
        width: row.width - 24
        implicitHeight: Math.max(main.implicitHeight, trailing.height)

        Column {
            id: main
            width: content.width - trailing.width
            spacing: 0

            Row {
                spacing: 12
                width: main.width

                AbstractButton {
                    objectName: "appIconButton"
                    width: 40
                    height: 40
                    enabled: !(row.sharesFiles && row.locked)
                    hoverEnabled: true
                    ToolTip.text: DesignTokens.localized("apps.viewFiles")
                    ToolTip.visible: row.sharesFiles && hovered
                    Accessible.name: row.sharesFiles ? row.name + ", " + DesignTokens.localized("apps.viewFiles") : row.name
                    contentItem: AppIcon {
                        width: 40
                        height: 40
                        iconData: row.iconData
                        name: row.name
                        opacity: row.dimmed
                    }
                    background: null
                    onClicked: row.sharesFiles ? row.page.viewFiles(row.bundleId) : row.page.toggleExpanded(row.bundleId)
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                }

                AbstractButton {
                    id: info
                    objectName: "appInfoButton"
                    width: main.width - 52
                    height: 40
                    background: null
                    checkable: false
                    Accessible.name: row.name
                    Accessible.description: row.metaPlain
                    Accessible.selected: row.isExpanded
                    onClicked: row.page.toggleExpanded(row.bundleId)
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    // The info button's named Uninstall action: Qt Quick
                    // offers only its standard actions on an element, so an
                    // assistive tool finds it as the button's one child.
                    Item {
                        objectName: "appUninstallAction"
                        width: 0
                        height: 0
                        Accessible.role: Accessible.Button
                        Accessible.name: DesignTokens.localized("apps.uninstall")
                        Accessible.onPressAction: row.page.confirmUninstall(row.bundleId)
                    }
                    contentItem: Column {
                        spacing: 4
                        opacity: row.dimmed
                        anchors.verticalCenter: parent.verticalCenter
                        Row {
                            spacing: 6
                            width: info.width - 16
                            Text {
                                objectName: "appName"
                                width: Math.min(implicitWidth, parent.width - 16)
                                text: row.name
                                font: Qt.font({ family: DesignTokens.bodyFont.family, pixelSize: DesignTokens.bodyFont.pixelSize,
                                                weight: row.page.prefersChinese ? Font.Medium : Font.DemiBold })
                                color: DesignTokens.textPrimary
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                            QivoSymbol {
                                anchors.verticalCenter: parent.verticalCenter
                                name: row.isExpanded ? "chevron.down" : "chevron.right"
                                size: 10
                                weight: Font.DemiBold
                                color: DesignTokens.textTertiary
                            }
                        }
                        Text {
                            objectName: "appMeta"
                            width: info.width - 16
                            text: row.metaText
                            textFormat: Text.StyledText
                            font: DesignTokens.captionFont
                            color: DesignTokens.textTertiary
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                    }
                }
            }

            Grid {
                id: details
                objectName: "appDetails"
                visible: row.isExpanded
                x: 52
                topPadding: 12
                bottomPadding: 4
                columns: 6
                columnSpacing: 16
                rowSpacing: 8
                Accessible.role: Accessible.StaticText
                Repeater {
                    model: row.isExpanded ? row.detailCells : []
                    Text {
                        required property string modelData
                        required property int index
                        readonly property bool isValue: index % 2 === 1
                        readonly property bool lastOfRow: index % 6 === 5
                                                          || (isValue && index + 1 < row.detailCells.length && String(row.detailCells[index + 1]) === "")
                        text: modelData
                        font: DesignTokens.captionFont
                        color: isValue ? DesignTokens.textSecondary : DesignTokens.textTertiary
                        rightPadding: isValue && !lastOfRow ? 32 : 0
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        width: Math.min(implicitWidth, 320)
                    }
                }
            }
        }

        Item {
            id: trailing
            anchors.right: parent.right
            width: row.locked ? badge.implicitWidth : selection.implicitWidth
            height: 40

            AbstractButton {
                id: selection
                objectName: "appSelection"
                visible: !row.locked
                anchors.right: parent.right
                height: 40
                leftPadding: 32
                rightPadding: 0
                topPadding: 10
                bottomPadding: 10
                background: null
                Accessible.name: row.name
                Accessible.description: row.isSelected ? DesignTokens.localized("apps.selected") : DesignTokens.localized("apps.notSelected")
                onClicked: row.page.toggleSelection(row.bundleId)
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                contentItem: Row {
                    spacing: 12
                    Text {
                        objectName: "appSize"
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.sizeText
                        font: DesignTokens.numericFont
                        color: row.hasSize ? DesignTokens.textPrimary : DesignTokens.textSecondary
                    }
                    SelectionCheckbox {
                        anchors.verticalCenter: parent.verticalCenter
                        checkState: row.isSelected ? SelectionCheckbox.All : SelectionCheckbox.None
                    }
                }
            }

            Item {
                id: badge
                objectName: "appBadge"
                visible: row.locked
                anchors.right: parent.right
                implicitWidth: row.isUninstalling ? shimmer.implicitWidth : queuedText.implicitWidth
                height: 40
                ShimmerText {
                    id: shimmer
                    visible: row.isUninstalling
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: DesignTokens.localized("apps.uninstalling")
                    font: DesignTokens.bodyMediumFont
                    color: DesignTokens.textSecondary
                }
                Text {
                    id: queuedText
                    visible: row.isQueued && !row.isUninstalling
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: DesignTokens.localized("apps.queued")
                    font: DesignTokens.bodyMediumFont
                    color: DesignTokens.textSecondary
                }
            }
        }
    }

    // The menu card of the whole row, above its buttons so a right click on
    // the name or the size opens it too; other presses pass through to them.
    MouseArea {
        objectName: "appRowMenuArea"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressed: (mouse) => {
            if (mouse.button === Qt.RightButton || (mouse.modifiers & Qt.ControlModifier)) {
                row.recordFrame()
                row.page.showRowMenu(row.bundleId, MenuCardHostScope.pointInHost(Qt.point(mouse.x, mouse.y)))
                mouse.accepted = true
            } else {
                mouse.accepted = false
            }
        }
    }

    Accessible.role: Accessible.ListItem
    Accessible.name: name
    Accessible.onPressAction: row.page.toggleExpanded(row.bundleId)
}

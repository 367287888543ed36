// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import Qivo.App
import Qivo.DesignSystem
import Qivo.Platform.Text

// The pill of the main window: the logo that opens the phone menu, then one
// button per page; a light capsule slides to the selected one.
Item {
    id: root

    required property TabBarModel model
    // The item whose space the menu card is placed in (the window content).
    required property Item menuHost
    readonly property Localizer strings: AppState.strings

    implicitWidth: pill.implicitWidth
    implicitHeight: pill.implicitHeight

    Rectangle {
        id: pill
        anchors.centerIn: parent
        implicitWidth: row.implicitWidth + 8
        implicitHeight: row.implicitHeight + 8
        width: implicitWidth
        height: implicitHeight
        radius: height / 2
        color: Qt.rgba(1, 1, 1, 0.06)
        border.width: 0.5
        border.color: DesignTokens.hairline

        Rectangle {
            id: highlight
            objectName: "tabHighlight"
            readonly property Item target: tabs.count > 0 ? tabs.itemAt(root.model.selectedIndex) : null
            x: target ? row.x + target.x : 0
            y: row.y
            width: target ? target.width : 0
            height: row.height
            radius: height / 2
            color: DesignTokens.primaryFill
            Behavior on x {
                enabled: !DesignTokens.reduceMotion
                NumberAnimation { duration: DesignTokens.quickEase; easing.type: Easing.OutCubic }
            }
            Behavior on width {
                enabled: !DesignTokens.reduceMotion
                NumberAnimation { duration: DesignTokens.quickEase; easing.type: Easing.OutCubic }
            }
        }

        Row {
            id: row
            x: 4
            y: 4

            Item {
                id: logo
                objectName: "phoneMenuButton"
                width: 32 + 10 + 14
                height: 32
                anchors.verticalCenter: parent.verticalCenter
                Accessible.role: Accessible.Button
                Accessible.name: root.strings.localized("menu.logo.accessibility")

                QivoLogoImage {
                    x: 10
                    y: 2
                    size: 32
                    monochrome: true
                    scale: logoArea.containsMouse && !DesignTokens.reduceMotion ? 1.08 : 1.0
                    Behavior on scale {
                        enabled: !DesignTokens.reduceMotion
                        NumberAnimation { duration: DesignTokens.hoverEase; easing.type: Easing.OutCubic }
                    }
                }
                MouseArea {
                    id: logoArea
                    x: 10
                    width: 32
                    height: 32
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.model.openPhoneMenu(mapToItem(root.menuHost, 0, 0, width, height))
                }
            }

            Repeater {
                id: tabs
                model: root.model.tabs
                delegate: Item {
                    id: tab
                    required property int index
                    required property string title
                    required property bool isSelected
                    objectName: "tab" + index
                    width: label.implicitWidth + 32
                    height: label.implicitHeight + 16

                    Text {
                        id: label
                        anchors.centerIn: parent
                        text: tab.title
                        font.family: DesignTokens.bodyMediumFont.family
                        font.pointSize: DesignTokens.bodyMediumFont.pointSize
                        font.weight: Font.DemiBold
                        color: tab.isSelected ? "black" : DesignTokens.textSecondary
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.model.selectTab(tab.index)
                    }
                }
            }
        }
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem
import QtQuick.Templates as T

// One selectable action row of a menu card.
T.AbstractButton {
    id: row

    property string symbolName
    property string title
    property string trailing
    property bool isChecked: false
    property bool isDisabled: false
    property bool reservesCheckmark: false
    property bool isHighlighted: false

    readonly property bool isHovering: hovered && !isDisabled
    readonly property bool lit: (isHovering || isHighlighted) && !isDisabled

    enabled: !isDisabled
    opacity: isDisabled ? 0.4 : 1
    hoverEnabled: true
    implicitHeight: symbolName.length > 0 ? 34 : 28
    implicitWidth: content.implicitWidth + 24
    Accessible.name: title
    Accessible.description: trailing
    Accessible.checkable: isChecked
    Accessible.checked: isChecked

    background: Item {
        Rectangle {
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            radius: 8
            color: Qt.rgba(1, 1, 1, row.lit ? 0.1 : 0)
            Behavior on color {
                enabled: !DesignTokens.reduceMotion
                ColorAnimation { duration: DesignTokens.hoverEase; easing.type: Easing.OutCubic }
            }
        }
    }

    // A plain child rather than the contentItem: the row's parts have ids, and
    // an id inside the deferred contentItem would create it at once anyway.
    Item {
        id: content
        anchors.fill: parent
        implicitWidth: line.implicitWidth
        Row {
            id: line
            x: 12
            width: parent.width - 24
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12

            Item {
                visible: row.symbolName.length > 0
                width: 20
                height: iconSymbol.implicitHeight
                anchors.verticalCenter: parent.verticalCenter
                QivoSymbol {
                    id: iconSymbol
                    anchors.centerIn: parent
                    name: row.symbolName
                    size: 13
                    weight: Font.Medium
                    color: DesignTokens.textSecondary
                }
            }
            Text {
                id: titleText
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, line.width - fixedWidth)
                readonly property real fixedWidth: (row.symbolName.length > 0 ? 32 : 0)
                                                    + (checkColumn.visible ? 26 : 0)
                                                    + (trailingText.visible ? 12 : 0)
                text: row.title
                font: Qt.font({ family: DesignTokens.bodyFont.family, pixelSize: row.symbolName.length > 0 ? 15 : 13, weight: Font.Medium })
                color: DesignTokens.textPrimary
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Item {
                // The flexible space between title and trailing parts; the
                // row's spacing before it is space too.
                width: Math.max(0, line.width - titleText.width - titleText.fixedWidth - line.spacing
                                - (trailingText.visible ? trailingText.width : 0))
                height: 1
            }
            Text {
                id: trailingText
                anchors.verticalCenter: parent.verticalCenter
                visible: row.trailing.length > 0
                width: Math.min(implicitWidth, Math.max(0, line.width - titleText.width - titleText.fixedWidth - line.spacing))
                text: row.trailing
                font: Qt.font({ family: DesignTokens.numericFont.family, pixelSize: 12 })
                color: DesignTokens.textSecondary
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Item {
                id: checkColumn
                visible: row.reservesCheckmark || row.isChecked
                width: 14
                height: check.implicitHeight
                anchors.verticalCenter: parent.verticalCenter
                Accessible.ignored: true
                QivoSymbol {
                    id: check
                    anchors.centerIn: parent
                    name: "checkmark"
                    size: 12
                    weight: Font.DemiBold
                    color: DesignTokens.textSecondary
                    opacity: row.isChecked ? 1 : 0
                }
            }
        }
    }

    HoverHandler {
        enabled: !row.isDisabled
        cursorShape: Qt.PointingHandCursor
    }
}

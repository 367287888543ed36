// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import Qivo.DesignSystem
import Qivo.Dashboard

// A titled list of a sheet with a link at the trailing end of its title.
Column {
    id: root

    property string title
    property string detail
    property string linkText
    // The rows, as `sheetRow` values.
    property var rows: []
    property string emptyText
    signal linkClicked

    spacing: 16

    Item {
        width: root.width
        height: Math.max(titleRow.implicitHeight, link.height)
        Row {
            id: titleRow
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Text { id: titleText; text: root.title; font: DesignTokens.headlineFont; color: DesignTokens.textPrimary }
            Text {
                visible: root.detail.length > 0
                anchors.baseline: titleText.baseline
                text: root.detail
                font: DesignTokens.captionFont
                color: DesignTokens.textSecondary
            }
        }
        Rectangle {
            id: link
            objectName: "sectionLink"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: linkRow.implicitWidth + 20
            height: linkRow.implicitHeight + 10
            radius: 8
            color: linkArea.pressed ? DesignTokens.fillStrong : DesignTokens.fillControl
            Row {
                id: linkRow
                anchors.centerIn: parent
                spacing: 4
                Text { text: root.linkText; font: DesignTokens.bodyMediumFont; color: DesignTokens.textPrimary }
                QivoSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "chevron.right"; size: 8; weight: Font.Bold; color: DesignTokens.textTertiary
                }
            }
            MouseArea { id: linkArea; anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: root.linkClicked() }
        }
    }
    Column {
        width: root.width
        spacing: 8
        Text {
            visible: root.rows.length === 0
            text: root.emptyText
            font: DesignTokens.bodyMediumFont
            color: DesignTokens.textSecondary
        }
        Repeater {
            model: root.rows
            SheetBarRow {
                required property sheetRow modelData
                width: root.width
                title: modelData.title
                count: modelData.count
                fraction: modelData.fraction
                size: modelData.size
                note: modelData.note
                tint: modelData.tint
            }
        }
    }
}

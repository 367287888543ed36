// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// One entry of a column: its picture, app icon or symbol tile, its name
// and detail, and the date when the column shows dates.
Item {
    id: row

    property string rowName
    property string rowDetail
    property string rowIcon
    property bool rowIsDirectory: false
    property string rowPicture
    property string rowAppIcon
    property bool rowSelected: false
    property bool showsDate: false
    property string rowDate
    signal clicked(bool command, bool shift)

    implicitHeight: 52

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: row.rowSelected ? DesignTokens.withOpacity(DesignTokens.highlight, 0.16)
                            : hover.hovered ? DesignTokens.withOpacity(DesignTokens.whiteStrong, 0.04) : "transparent"
        Behavior on color {
            enabled: !DesignTokens.reduceMotion
            ColorAnimation { duration: DesignTokens.quickEase }
        }
    }

    Row {
        x: 8
        width: parent.width - 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12

        RowLeading {
            anchors.verticalCenter: parent.verticalCenter
            kind: row.rowPicture.length > 0 ? RowLeading.Picture : row.rowAppIcon.length > 0 ? RowLeading.AppIcon : RowLeading.Tile
            source: row.rowPicture.length > 0 ? row.rowPicture : row.rowAppIcon
            icon: row.rowIcon
            tint: row.rowIsDirectory ? DesignTokens.highlight : DesignTokens.textSecondary
        }
        // The name's baseline stays where its font puts it: a symbol of a
        // control character drawn from a fallback font would otherwise push
        // the line and the detail down.
        Item {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 48 - (date.visible ? date.width + 12 : 0)
            height: nameMetrics.height + 4 + detailText.implicitHeight
            FontMetrics {
                id: nameMetrics
                font: DesignTokens.bodySemiboldFont
            }
            Text {
                id: nameText
                objectName: "rowNameText"
                y: nameMetrics.ascent - nameText.baselineOffset
                width: parent.width
                text: row.rowName
                textFormat: Text.PlainText
                font: DesignTokens.bodySemiboldFont
                color: DesignTokens.textPrimary
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            Text {
                id: detailText
                y: nameMetrics.height + 4
                width: parent.width
                text: row.rowDetail
                font: DesignTokens.numericFont
                color: DesignTokens.textSecondary
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        Text {
            id: date
            anchors.verticalCenter: parent.verticalCenter
            visible: row.showsDate && row.rowDate.length > 0
            text: row.rowDate
            font: DesignTokens.numericFont
            color: DesignTokens.textTertiary
        }
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    // The tapped event point carries no modifiers in Qt 6.4; the handler's
    // own point does, taken from the release that ends the tap.
    TapHandler {
        id: tap
        onTapped: row.clicked((tap.point.modifiers & Qt.ControlModifier) !== 0,
                              (tap.point.modifiers & Qt.ShiftModifier) !== 0)
    }
}

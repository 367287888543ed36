import QtQuick
import Qivo.DesignSystem

// One entry of a column: its picture, app icon or symbol tile, its name
// and detail, and the date when the column shows dates.
Item {
    id: row

    property string name
    property string detail
    property string icon
    property bool isDirectory: false
    property string picture
    property string appIcon
    property bool selected: false
    property bool showsDate: false
    property string dateText
    signal clicked(int modifiers)

    implicitHeight: 52

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: row.selected ? DesignTokens.withOpacity(DesignTokens.highlight, 0.16)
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
            kind: row.picture.length > 0 ? RowLeading.Picture : row.appIcon.length > 0 ? RowLeading.AppIcon : RowLeading.Tile
            source: row.picture.length > 0 ? row.picture : row.appIcon
            icon: row.icon
            tint: row.isDirectory ? DesignTokens.highlight : DesignTokens.textSecondary
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 48 - (date.visible ? date.width + 12 : 0)
            spacing: 4
            Text {
                width: parent.width
                text: row.name
                font: DesignTokens.bodySemiboldFont
                color: DesignTokens.textPrimary
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            Text {
                width: parent.width
                text: row.detail
                font: DesignTokens.numericFont
                color: DesignTokens.textSecondary
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        Text {
            id: date
            anchors.verticalCenter: parent.verticalCenter
            visible: row.showsDate && row.dateText.length > 0
            text: row.dateText
            font: DesignTokens.numericFont
            color: DesignTokens.textTertiary
        }
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: (point) => row.clicked(point.modifiers)
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// The 36 × 36 leading square of list rows, corner radius 8: a blank
// placeholder, an app icon (stretched), a symbol on a tinted square, or a
// picture (filled and cropped, with a hairline border).
Item {
    id: root

    enum Kind { Blank, AppIcon, Tile, Picture }
    property int kind: RowLeading.Blank
    property url source
    property string icon
    property color tint: DesignTokens.accent

    readonly property real cornerRadius: 8

    width: 36
    height: 36
    implicitWidth: 36
    implicitHeight: 36

    Rectangle {
        anchors.fill: parent
        radius: root.cornerRadius
        visible: root.kind === RowLeading.Blank || root.kind === RowLeading.Tile
        color: root.kind === RowLeading.Tile ? DesignTokens.withOpacity(root.tint, 0.24) : DesignTokens.fillSubtle
    }

    QivoSymbol {
        anchors.centerIn: parent
        visible: root.kind === RowLeading.Tile
        name: root.icon
        size: 16
        color: root.tint
    }

    RoundedPicture {
        id: picture
        anchors.fill: parent
        visible: root.kind === RowLeading.AppIcon || root.kind === RowLeading.Picture
        source: root.kind === RowLeading.AppIcon || root.kind === RowLeading.Picture ? root.source : ""
        fillMode: root.kind === RowLeading.Picture ? Image.PreserveAspectCrop : Image.Stretch
        radius: root.cornerRadius
    }
    Rectangle {
        anchors.fill: parent
        radius: root.cornerRadius
        visible: root.kind === RowLeading.Picture
        color: "transparent"
        border.width: 0.5
        border.color: DesignTokens.hairline
    }
}

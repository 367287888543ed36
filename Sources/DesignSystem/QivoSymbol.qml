// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem
import QtQuick.Shapes

// The one icon view: an own symbol ("qivo." names, drawn as paths in a
// square of 88/65 × size) or a platform symbol from the icon font. Both take
// the foreground colour.
Item {
    id: root

    property string name
    property real size: 13
    property int weight: Font.Normal
    property color color: DesignTokens.textPrimary

    readonly property real ownEdge: size * 88 / 65

    SymbolSource {
        id: source
        name: root.name
    }

    implicitWidth: source.isOwn ? ownEdge : glyph.implicitWidth
    implicitHeight: source.isOwn ? ownEdge : glyph.implicitHeight

    Shape {
        visible: source.isOwn
        anchors.centerIn: parent
        width: root.ownEdge
        height: root.ownEdge
        antialiasing: true
        layer.enabled: true
        layer.samples: 4

        ShapePath {
            strokeColor: source.strokePath.length > 0 ? root.color : "transparent"
            strokeWidth: 1.7
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            scale: Qt.size(root.ownEdge / 24, root.ownEdge / 24)
            PathSvg { path: source.strokePath.length > 0 ? source.strokePath : "M0 0" }
        }
        ShapePath {
            strokeColor: "transparent"
            fillColor: source.fillPath.length > 0 ? root.color : "transparent"
            scale: Qt.size(root.ownEdge / 24, root.ownEdge / 24)
            PathSvg { path: source.fillPath.length > 0 ? source.fillPath : "M0 0" }
        }
    }

    Text {
        id: glyph
        visible: !source.isOwn
        anchors.centerIn: parent
        text: source.glyph
        color: root.color
        font.family: DesignTokens.iconFamily
        // The icon font's glyphs fill their em box; a symbol of a text size
        // is about 1.2 times that size across.
        font.pixelSize: Math.max(1, Math.round(root.size * 1.2))
    }
}

import QtQuick
import QtQuick.Shapes
import Qivo.DesignSystem

// Draws a symbol of the design system by name. Stands in for the kit's
// QivoSymbol, which cannot be loaded from another module yet; once it can,
// the views use it and this file goes.
Item {
    id: root

    property string name
    property real size: 13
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
        font.pixelSize: Math.max(1, Math.round(root.size * 1.2))
    }
}

import QtQuick
import Qivo.DesignSystem

// A bar of proportional segments over a track; `parts` are maps with
// "value" and "tint", laid out by the kit's segment arithmetic.
Item {
    id: root

    property var parts: []
    property real total: -1
    property real barHeight: 10
    property color track: DesignTokens.storageFree

    implicitHeight: barHeight

    SegmentBarLayout {
        id: layout
        values: root.parts.map(part => part.value)
        total: root.total
        barHeight: root.barHeight
        barWidth: root.width
    }

    Rectangle {
        anchors.fill: parent
        radius: root.barHeight / 2
        color: root.track
    }
    Repeater {
        model: layout.drawn.length
        Rectangle {
            required property int index
            readonly property int part: layout.drawn[index]
            x: layout.widths.slice(0, index).reduce((sum, w) => sum + w + 2, 0)
            width: layout.widths[index]
            height: root.barHeight
            radius: root.barHeight / 2
            color: root.parts[part].tint
        }
    }
}

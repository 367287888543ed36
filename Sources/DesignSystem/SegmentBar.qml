// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import Qivo.DesignSystem
import QtQuick.Shapes

// A horizontal bar divided into segments in proportion to their values,
// over a capsule track; the widths come from SegmentBarLayout.
Item {
    id: root

    // The segments in drawing order: records with "id", "value" and "tint".
    property var parts: []
    property real total: -1 // negative: the sum of the drawn parts
    property real barHeight: 8
    property color track: DesignTokens.barTrack

    implicitHeight: barHeight
    height: barHeight

    SegmentBarLayout {
        id: layout
        values: (root.parts || []).map(part => Number(part.value))
        total: root.total
        barHeight: root.barHeight
        barWidth: root.width
    }

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: root.track
    }

    // Each segment is the slice of the capsule it covers, so the bar's ends
    // are rounded like the track and what least widths push past the bar is
    // cut off.
    Item {
        id: segments
        objectName: "segments"
        width: Math.min(root.width, layout.contentWidth)
        height: root.height
        visible: layout.drawn.length > 0

        Repeater {
            model: layout.drawn.length
            Shape {
                id: segment
                required property int index
                anchors.fill: parent
                antialiasing: true
                ShapePath {
                    strokeColor: "transparent"
                    fillColor: root.parts[layout.drawn[segment.index]].tint ?? DesignTokens.accent
                    PathSvg { path: layout.paths[segment.index] || "M0 0" }
                }
            }
        }
    }
}

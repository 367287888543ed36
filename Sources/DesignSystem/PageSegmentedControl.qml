// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import Qivo.DesignSystem
import QtQuick.Templates as T

// Switches between a few views of a page: capsule segments on a track, the
// chosen ones tinted. Segments are identified by position; every segment
// whose value equals the selection is drawn as chosen. A click emits
// `selected` with the segment's value and `chosen` with its position, and
// leaves `selection` to its owner.
SegmentTrack {
    id: root

    property list<string> values
    property list<string> titles
    property string selection
    property color tint: DesignTokens.accent

    signal selected(string value)
    signal chosen(int index)

    Row {
        Repeater {
            model: root.titles.length
            T.AbstractButton {
                id: segment
                required property int index
                objectName: "segment:" + root.values[index]
                readonly property bool chosen: root.values[index] === root.selection

                implicitHeight: 26
                implicitWidth: implicitContentWidth + 28
                hoverEnabled: true
                Accessible.selected: chosen

                contentItem: Text {
                    text: root.titles[segment.index]
                    font: Qt.font({ family: DesignTokens.bodyFont.family, pixelSize: 13, weight: Font.DemiBold })
                    color: segment.chosen ? DesignTokens.textPrimary : DesignTokens.textSecondary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    Behavior on color {
                        enabled: !DesignTokens.reduceMotion
                        ColorAnimation { duration: DesignTokens.quickEase; easing.type: Easing.OutCubic }
                    }
                }
                background: Rectangle {
                    radius: height / 2
                    color: segment.chosen ? DesignTokens.withOpacity(root.tint, 0.22) : "transparent"
                    Behavior on color {
                        enabled: !DesignTokens.reduceMotion
                        ColorAnimation { duration: DesignTokens.quickEase; easing.type: Easing.OutCubic }
                    }
                }
                // A request only: the owner sets the value the selection is
                // bound to, so the binding stays and a refused change shows so.
                onClicked: {
                    root.selected(root.values[index])
                    root.chosen(index)
                }
                HoverHandler {
                    cursorShape: Qt.PointingHandCursor
                }
            }
        }
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// The background of a dashboard tile: radius 12, tileFill with a 0.5 pt
// tileStroke inside its edge. Takes whatever size it is given; content
// placed in it is inset by `padding`.
Rectangle {
    id: root

    default property alias content: holder.data
    property real padding: 16

    implicitWidth: holder.childrenRect.width + 2 * padding
    implicitHeight: holder.childrenRect.height + 2 * padding
    radius: 12
    color: DesignTokens.tileFill
    border.width: 0.5
    border.color: DesignTokens.tileStroke

    Item {
        id: holder
        x: root.padding
        y: root.padding
        width: root.width - 2 * root.padding
        height: root.height - 2 * root.padding
    }
}

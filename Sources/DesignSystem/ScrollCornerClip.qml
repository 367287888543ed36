// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import Qt5Compat.GraphicalEffects

// Clips scrolled content along the rounded corners of the card around it.
Item {
    id: root

    property real radius: 16
    default property alias content: holder.data

    Item {
        id: holder
        anchors.fill: parent
        layer.enabled: true
        layer.effect: OpacityMask {
            maskSource: Rectangle {
                width: holder.width
                height: holder.height
                radius: root.radius
            }
        }
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// A full-width card framing a block of content and actions: 24 pt of inset
// on every edge, at least `minHeight` tall when given.
OverlayCardChrome {
    id: root

    property real minHeight: -1
    default property alias body: inner.data
    property int alignment: Qt.AlignLeft | Qt.AlignTop

    cornerRadius: 16
    topWash: false
    implicitHeight: Math.max(inner.childrenRect.height + 48, minHeight)
    implicitWidth: inner.childrenRect.width + 48

    Item {
        id: inner
        x: 24
        width: parent.width - 48
        height: childrenRect.height
        y: {
            const room = root.height - 48 - height
            if (root.alignment & Qt.AlignBottom)
                return 24 + room
            if (root.alignment & Qt.AlignVCenter)
                return 24 + room / 2
            return 24
        }
    }
}

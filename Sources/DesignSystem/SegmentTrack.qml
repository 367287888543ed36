// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// A capsule track of fillSubtle with 3 pt of inset around its content.
Item {
    id: root

    default property alias content: inner.data

    implicitWidth: inner.childrenRect.width + 6
    implicitHeight: inner.childrenRect.height + 6

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: DesignTokens.fillSubtle
    }
    Item {
        id: inner
        anchors.fill: parent
        anchors.margins: 3
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// The strip under the item list and the record page: its content in the
// padded area (28 pt at the sides, 16 pt above and below, at least 38 pt
// high), with a hairline on top while content continues above it.
Item {
    id: root

    property bool line: false
    default property alias content: holder.data

    implicitHeight: 38 + 32

    Item {
        id: holder
        anchors.fill: parent
        anchors.leftMargin: 28
        anchors.rightMargin: 28
        anchors.topMargin: 16
        anchors.bottomMargin: 16
    }

    TopDivider {
        objectName: "footerLine"
        shown: root.line
    }
}

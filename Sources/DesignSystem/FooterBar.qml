// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// The chrome of a page's bottom bar: at least 38 pt high, 12 pt of space at
// its leading edge and top, and a hairline on its top edge while
// `showsDivider` (it stays in the layout when hidden).
Item {
    id: root

    property bool showsDivider: true
    default property alias content: inner.data

    implicitHeight: Math.max(38, inner.childrenRect.height + 12)
    implicitWidth: inner.childrenRect.width + 12

    Item {
        id: inner
        x: 12
        y: 12
        width: parent.width - 12
        height: parent.height - 12
    }

    TopDivider {
        shown: root.showsDivider
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls

// Shows its content as it is when it fits the height offered, else in a
// vertical scroll view with a visible indicator.
Flickable {
    id: root

    default property alias content: holder.data
    readonly property bool scrolls: contentHeight > height

    implicitHeight: holder.childrenRect.height
    implicitWidth: holder.childrenRect.width
    contentWidth: width
    contentHeight: holder.childrenRect.height
    interactive: scrolls
    clip: scrolls
    boundsBehavior: Flickable.StopAtBounds

    ScrollBar.vertical: ScrollBar {
        policy: root.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    }

    Item {
        id: holder
        width: root.width
        height: childrenRect.height
    }
}

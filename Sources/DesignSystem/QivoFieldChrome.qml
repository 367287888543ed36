// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// The capsule around a text or password field: a faint fill that brightens
// with focus and a hairline border that turns red when the content is
// invalid (focus leaves the border alone).
Item {
    id: root

    property real chromeHeight: 32
    property bool focused: false
    property bool invalid: false
    default property alias content: inner.data

    implicitHeight: chromeHeight
    implicitWidth: 200

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: DesignTokens.withOpacity(DesignTokens.textPrimary, root.focused ? 0.075 : 0.05)
        border.width: 0.5
        border.color: root.invalid ? DesignTokens.withOpacity(DesignTokens.destructive, 0.34)
                                   : DesignTokens.withOpacity(DesignTokens.textPrimary, 0.08)
    }

    Item {
        id: inner
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// A 0.5 pt line; the container gives its length.
Rectangle {
    property bool vertical: false

    color: DesignTokens.hairline
    implicitHeight: vertical ? 0 : 0.5
    implicitWidth: vertical ? 0.5 : 0
}

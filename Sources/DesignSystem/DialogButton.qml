// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem
import QtQuick.Templates as T

// A button of the dialog's button row: a capsule of the foreground colour
// at an opacity, the caption centred.
T.AbstractButton {
    id: control

    property bool compact: false
    property color captionColor: DesignTokens.textSecondary
    property real fillOpacity: 0.07

    hoverEnabled: true
    implicitHeight: implicitContentHeight + (compact ? 12 : 20)
    opacity: enabled ? 1.0 : 0.45

    contentItem: Text {
        text: control.text
        font: Qt.font({ family: DesignTokens.bodyMediumFont.family, pixelSize: 13, weight: Font.DemiBold })
        color: control.captionColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: height / 2
        color: DesignTokens.withOpacity(DesignTokens.textPrimary, control.fillOpacity)
    }

    PressFeedback {
        target: control
        pressed: control.pressed
    }
    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}

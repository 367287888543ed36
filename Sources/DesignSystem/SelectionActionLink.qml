// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem
import QtQuick.Controls
import QtQuick.Templates as T

// A one-line text link in a tint, for select all, clear and similar
// actions. A disabled link neither reacts to the pointer nor clicks.
T.AbstractButton {
    id: link

    property string accessibilityTitle
    property string identifier
    property color tint: DesignTokens.accent
    property font textFont: DesignTokens.captionFont

    readonly property string spokenTitle: accessibilityTitle.length > 0 ? accessibilityTitle : text
    readonly property bool spokenDiffers: spokenTitle.normalize("NFC") !== text.normalize("NFC")

    hoverEnabled: enabled
    background: null
    padding: 0
    implicitWidth: implicitContentWidth
    implicitHeight: implicitContentHeight
    Accessible.name: spokenTitle
    objectName: identifier
    ToolTip.text: spokenTitle
    ToolTip.visible: spokenDiffers && hovered

    contentItem: Text {
        text: link.text
        font: link.textFont
        maximumLineCount: 1
        color: !link.enabled ? DesignTokens.textTertiary
                             : (link.hovered ? link.tint : DesignTokens.withOpacity(link.tint, 0.85))
        Behavior on color {
            enabled: !DesignTokens.reduceMotion
            ColorAnimation { duration: DesignTokens.hoverEase; easing.type: Easing.OutCubic }
        }
    }

    HoverHandler {
        enabled: link.enabled
        cursorShape: Qt.PointingHandCursor
    }
}

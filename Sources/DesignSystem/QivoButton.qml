// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem
import QtQuick.Controls
import QtQuick.Templates as T

// The capsule button of every page: a role (colours) and a size (height,
// inset, font). No stroke and no shadow: role and state show through the
// label colour and the fill.
T.AbstractButton {
    id: control

    enum Role { Primary, Neutral, Destructive, Tinted }
    enum Size { Compact, Regular, Toolbar, Form }

    property int role: QivoButton.Neutral
    property color tint: DesignTokens.accent
    property int size: QivoButton.Regular
    property bool pressFeedback: true

    readonly property bool isHovered: hovered && enabled
    readonly property real metricHeight: [24, 28, 32, 38][size]
    readonly property real inset: [12, 16, 16, 24][size]
    readonly property font labelFont: size <= QivoButton.Regular ? captionSemibold : bodySemibold
    readonly property font captionSemibold: Qt.font({ family: DesignTokens.captionFont.family, pixelSize: 12, weight: Font.DemiBold })
    readonly property font bodySemibold: Qt.font({ family: DesignTokens.bodyFont.family, pixelSize: 13, weight: Font.DemiBold })

    readonly property color labelColor: {
        if (!enabled)
            return role === QivoButton.Primary ? DesignTokens.textSecondary : DesignTokens.textTertiary
        switch (role) {
        case QivoButton.Primary: return "black"
        case QivoButton.Neutral: return DesignTokens.textPrimary
        case QivoButton.Destructive: return DesignTokens.withOpacity(DesignTokens.destructive, isHovered ? 1.0 : 0.82)
        default: return tint
        }
    }
    readonly property color fillColor: {
        switch (role) {
        case QivoButton.Primary:
            return enabled ? DesignTokens.primaryFill : DesignTokens.withOpacity(DesignTokens.textPrimary, 0.12)
        case QivoButton.Tinted:
            return DesignTokens.withOpacity(tint, !enabled ? 0.06 : (isHovered ? 0.18 : 0.12))
        default:
            return !enabled ? DesignTokens.fillFaint : (isHovered ? DesignTokens.fillControl : DesignTokens.fillSubtle)
        }
    }

    hoverEnabled: true
    implicitHeight: metricHeight
    implicitWidth: implicitContentWidth + 2 * inset
    leftPadding: inset
    rightPadding: inset
    font: labelFont

    ToolTip.delay: 600

    contentItem: Text {
        text: control.text
        font: control.labelFont
        color: control.labelColor
        elide: Text.ElideRight
        maximumLineCount: 1
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        Behavior on color {
            enabled: !DesignTokens.reduceMotion
            ColorAnimation { duration: DesignTokens.hoverEase; easing.type: Easing.OutCubic }
        }
    }

    background: Rectangle {
        radius: height / 2
        color: control.fillColor
        Behavior on color {
            enabled: !DesignTokens.reduceMotion
            ColorAnimation { duration: DesignTokens.hoverEase; easing.type: Easing.OutCubic }
        }
    }

    PressFeedback {
        target: control
        pressed: control.pressFeedback && control.pressed
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}

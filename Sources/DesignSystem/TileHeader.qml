// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// A tile's header: symbol, title and a status badge pushed to the trailing
// end. Without a badge an invisible one keeps the same height.
Item {
    id: root

    property string icon
    property string title
    // The status badge; empty text means none (an invisible one keeps the
    // row's height).
    property string badge
    property color badgeTint: DesignTokens.caution
    readonly property bool hasBadge: badge.length > 0

    implicitHeight: Math.max(symbol.implicitHeight, titleText.implicitHeight, badgeView.implicitHeight)
    implicitWidth: symbol.implicitWidth + 6 + titleText.implicitWidth + 8 + badgeView.implicitWidth

    QivoSymbol {
        id: symbol
        anchors.verticalCenter: parent.verticalCenter
        name: root.icon
        size: 12
        color: DesignTokens.withOpacity(DesignTokens.accent, 0.75)
    }
    Text {
        id: titleText
        anchors.left: symbol.right
        anchors.leftMargin: 6
        anchors.right: badgeView.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: root.title
        font: Qt.font({ family: DesignTokens.captionFont.family, pixelSize: 12, weight: Font.DemiBold })
        color: DesignTokens.textSecondary
        elide: Text.ElideRight
    }
    TileBadge {
        id: badgeView
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: root.hasBadge ? root.badge : " "
        tint: root.hasBadge ? root.badgeTint : "transparent"
        opacity: root.hasBadge ? 1 : 0
    }
}

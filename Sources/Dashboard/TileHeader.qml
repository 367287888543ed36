import QtQuick
import Qivo.DesignSystem

// A tile's first line: symbol, title and an optional badge.
Row {
    id: root

    property string icon
    property string title
    property string badge
    property color badgeTint: DesignTokens.caution

    spacing: 6

    DashboardSymbol {
        anchors.verticalCenter: parent.verticalCenter
        name: root.icon
        size: 13
        color: DesignTokens.textSecondary
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: root.title
        font: DesignTokens.bodyMediumFont
        color: DesignTokens.textSecondary
    }
    Rectangle {
        objectName: "tileBadge"
        visible: root.badge.length > 0
        anchors.verticalCenter: parent.verticalCenter
        width: badgeText.implicitWidth + 12
        height: badgeText.implicitHeight + 4
        radius: height / 2
        color: Qt.rgba(root.badgeTint.r, root.badgeTint.g, root.badgeTint.b, 0.16)
        Text {
            id: badgeText
            anchors.centerIn: parent
            text: root.badge
            font: DesignTokens.captionFont
            color: root.badgeTint
        }
    }
}

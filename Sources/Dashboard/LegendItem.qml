import QtQuick
import Qivo.DesignSystem

// One legend entry: a colour mark, a title and a value.
Column {
    id: root

    property color tint
    property string title
    property string value

    spacing: 3

    Row {
        spacing: 6
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            radius: 4
            color: root.tint
        }
        Text {
            text: root.title
            font: DesignTokens.captionFont
            color: DesignTokens.textSecondary
            elide: Text.ElideRight
        }
    }
    Text {
        text: root.value
        font: DesignTokens.numericMediumFont
        color: DesignTokens.textPrimary
    }
}

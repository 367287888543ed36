import QtQuick
import Qivo.DesignSystem

// One fact of the device header: a caption and its value line.
Column {
    id: root

    property string title
    property string value
    property string secondary
    property bool showsChevron: false

    spacing: 4

    Text {
        text: root.title
        font: DesignTokens.captionFont
        color: DesignTokens.textSecondary
        maximumLineCount: 1
    }
    Row {
        spacing: 6
        Text {
            id: valueText
            objectName: "detailValue"
            text: root.value
            font: DesignTokens.bodyFont
            color: DesignTokens.textPrimary
            maximumLineCount: 1
        }
        Text {
            visible: root.secondary.length > 0
            anchors.baseline: valueText.baseline
            text: root.secondary
            font: DesignTokens.captionFont
            color: DesignTokens.accent
        }
        QivoSymbol {
            visible: root.showsChevron
            anchors.verticalCenter: valueText.verticalCenter
            name: "chevron.right"
            size: 10
            weight: Font.DemiBold
            color: DesignTokens.textTertiary
        }
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// One fact of the device header: a caption and its value line. Each text
// keeps to one line; past `maximumWidth` (when not negative) the value is
// cut at its end.
Column {
    id: root

    property string title
    property string value
    property string secondary
    property bool showsChevron: false
    property real maximumWidth: -1
    readonly property real widthLimit: maximumWidth < 0 ? Infinity : maximumWidth

    spacing: 4

    Text {
        width: Math.min(implicitWidth, root.widthLimit)
        text: root.title
        font: DesignTokens.captionFont
        color: DesignTokens.textSecondary
        maximumLineCount: 1
        elide: Text.ElideRight
    }
    Row {
        spacing: 6
        Text {
            id: valueText
            objectName: "detailValue"
            readonly property real besides: (secondaryText.visible ? secondaryText.implicitWidth + 6 : 0)
                                            + (chevron.visible ? chevron.width + 6 : 0)
            width: Math.max(0, Math.min(implicitWidth, root.widthLimit - besides))
            text: root.value
            font: DesignTokens.bodyFont
            color: DesignTokens.textPrimary
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        Text {
            id: secondaryText
            visible: root.secondary.length > 0
            anchors.baseline: valueText.baseline
            text: root.secondary
            font: DesignTokens.captionFont
            color: DesignTokens.accent
        }
        QivoSymbol {
            id: chevron
            visible: root.showsChevron
            anchors.verticalCenter: valueText.verticalCenter
            name: "chevron.right"
            size: 10
            weight: Font.DemiBold
            color: DesignTokens.textTertiary
        }
    }
}

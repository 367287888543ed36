// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// The capsule face of a drop-down button: optional symbol, title and a
// small chevron. Draws only; the button around it handles input.
Item {
    id: root

    property string title
    property string icon
    property real fixedWidth: -1
    property int size: QivoButton.Regular
    property real maxTitleWidth: -1

    readonly property real metricHeight: [24, 28, 32, 38][size]
    readonly property font rowFont: Qt.font({ family: DesignTokens.bodyFont.family,
                                              pixelSize: size <= QivoButton.Regular ? 12 : 13,
                                              weight: Font.DemiBold })

    implicitHeight: metricHeight
    implicitWidth: fixedWidth >= 0 ? fixedWidth : row.implicitWidth + 24

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: DesignTokens.fillSubtle
    }

    Row {
        id: row
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        QivoSymbol {
            id: symbol
            visible: root.icon.length > 0
            anchors.verticalCenter: parent.verticalCenter
            name: root.icon
            size: 12
        }
        Text {
            id: titleText
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            font: root.rowFont
            color: DesignTokens.textPrimary
            elide: Text.ElideRight
            maximumLineCount: 1
            width: {
                let w = implicitWidth
                if (root.maxTitleWidth >= 0)
                    w = Math.min(w, root.maxTitleWidth)
                if (root.fixedWidth >= 0)
                    w = Math.min(w, root.fixedWidth - 24 - chevron.width - 6 - (symbol.visible ? symbol.width + 6 : 0))
                return Math.max(0, w)
            }
        }
        Item {
            visible: root.fixedWidth >= 0
            height: 1
            width: Math.max(0, root.fixedWidth - 24 - titleText.width - chevron.width - 12
                            - (symbol.visible ? symbol.width + 6 : 0))
        }
        QivoSymbol {
            id: chevron
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.down"
            size: 8
            weight: Font.Bold
            color: DesignTokens.textTertiary
        }
    }
}

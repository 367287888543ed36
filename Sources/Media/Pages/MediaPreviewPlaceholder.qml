// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// What a cell shows until its thumbnail is decoded, or for good where none
// decodes: the type's symbol, the file's extension and a video's length,
// over the faint fill the cell's frame draws for it.
Item {
    id: root

    property string symbol
    property string extensionText
    property string durationText

    Column {
        anchors.centerIn: parent
        spacing: 4
        // The symbol as one picture every placeholder of its kind shares
        // (the grid's provider draws it as QivoSymbol would): a shape here
        // would render a multisampled layer of its own in each cell. Drawn
        // pixel for pixel (sampled, not filtered), so it stays as sharp as
        // the shape at any position in the row.
        Image {
            objectName: "placeholderSymbol"
            // QivoSymbol's square for an own symbol of 24, in whole points.
            readonly property int edge: Math.round(24 * 88 / 65)
            anchors.horizontalCenter: parent.horizontalCenter
            width: edge
            height: edge
            sourceSize.width: edge
            sourceSize.height: edge
            smooth: false
            source: root.symbol.length > 0
                    ? "image://mediasymbol/" + root.symbol + "/" + String(DesignTokens.textTertiary).slice(1) + "/24" : ""
        }
        Text {
            objectName: "placeholderExtension"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.extensionText
            font: DesignTokens.bodySemiboldFont
            color: DesignTokens.textTertiary
            maximumLineCount: 1
        }
        // Made only in the few cells of a video whose length is known: every
        // cell of the rows near the screen holds a placeholder.
        Loader {
            id: durationLoader
            active: root.durationText.length > 0
            visible: active
            anchors.horizontalCenter: parent.horizontalCenter
            sourceComponent: durationLabel
        }
    }
    Binding {
        target: durationLoader.item
        property: "text"
        value: root.durationText
        when: durationLoader.item !== null
    }
    Component {
        id: durationLabel
        Text {
            objectName: "placeholderDuration"
            font: DesignTokens.numericFont
            color: DesignTokens.textTertiary
            maximumLineCount: 1
        }
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// What a cell shows until its thumbnail is decoded: the type's symbol and
// the file's extension, over the faint fill the cell's frame draws for it.
Item {
    id: root

    property string symbol
    property string extensionText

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
    }
}

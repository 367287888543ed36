import QtQuick
import Qivo.DesignSystem

// What a cell shows until its thumbnail is decoded: the type's symbol and
// the file's extension on a faint fill.
Rectangle {
    id: root

    property string symbol
    property string extensionText

    color: DesignTokens.fillSubtle

    Column {
        anchors.centerIn: parent
        spacing: 4
        QivoSymbol {
            anchors.horizontalCenter: parent.horizontalCenter
            name: root.symbol
            size: 24
            color: DesignTokens.textTertiary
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

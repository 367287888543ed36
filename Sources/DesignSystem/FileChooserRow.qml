// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// One entry of our own chooser's folder list: the folder or file symbol and
// the name, highlighted when selected; an entry that cannot be chosen here
// (a folder among files to choose) stays plain but opens.
Rectangle {
    id: row

    required property int index
    required property string name
    required property bool isFolder
    required property bool isSelected
    required property bool isChoosable
    property bool current: false
    signal clicked(int modifiers)
    signal doubleClicked()

    objectName: "fileChooserRow_" + row.name
    height: 30
    radius: 6
    color: row.isSelected ? DesignTokens.withOpacity(DesignTokens.accent, 0.32)
         : row.current ? DesignTokens.fillSubtle : "transparent"
    border.color: row.current && !row.isSelected ? DesignTokens.hairline : "transparent"

    QivoSymbol {
        id: icon
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        name: row.isFolder ? "folder" : "doc"
        size: 14
        color: row.isFolder ? DesignTokens.accent : DesignTokens.textSecondary
    }
    Text {
        anchors.left: icon.right
        anchors.leftMargin: 10
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: row.name
        font: DesignTokens.bodyFont
        color: row.isChoosable || row.isFolder ? DesignTokens.textPrimary : DesignTokens.textTertiary
        elide: Text.ElideMiddle
    }
    MouseArea {
        anchors.fill: parent
        onClicked: (mouse) => row.clicked(mouse.modifiers)
        onDoubleClicked: row.doubleClicked()
    }
}

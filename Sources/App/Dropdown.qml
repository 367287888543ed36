import QtQuick
import Qivo.App
import Qivo.DesignSystem

// A button that shows its current choice and opens the choices below itself.
Rectangle {
    id: root

    property string title
    property bool tinted: false
    property bool chevron: true
    property bool enabledButton: true
    // The frame in the window content's space, for the menu card.
    required property Item menuHost
    signal activated(rect frame)

    implicitWidth: row.implicitWidth + 24
    implicitHeight: 28
    radius: 8
    opacity: enabledButton ? 1 : 0.45
    color: tinted ? DesignTokens.accent : (area.pressed ? DesignTokens.fillStrong : DesignTokens.fillControl)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            font: DesignTokens.bodyMediumFont
            color: root.tinted ? "black" : DesignTokens.textPrimary
        }
        QivoSymbol {
            visible: root.chevron
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.down"
            size: 10
            color: DesignTokens.textSecondary
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: root.enabledButton
        cursorShape: Qt.PointingHandCursor
        onClicked: root.activated(root.mapToItem(root.menuHost, 0, 0, root.width, root.height))
    }
}

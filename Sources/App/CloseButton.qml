import QtQuick
import Qivo.App
import Qivo.DesignSystem

// The round close control of a modal card.
Rectangle {
    id: root
    signal clicked()

    width: 26
    height: 26
    radius: 13
    color: area.containsMouse ? DesignTokens.fillStrong : DesignTokens.fillControl
    Accessible.role: Accessible.Button
    Accessible.name: AppState.strings.localized("common.close")

    QivoSymbol {
        anchors.centerIn: parent
        name: "xmark"
        size: 11
        color: DesignTokens.textSecondary
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}

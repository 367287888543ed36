// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// The three-state check box of rows and section headers: a 16 pt box in a
// 20 pt frame (the whole frame is the hit area of the control around it).
Item {
    id: root

    enum Check { None, Partial, All }
    property int checkState: SelectionCheckbox.None
    property color tint: DesignTokens.accent
    property bool isLocked: false

    readonly property bool ticked: checkState !== SelectionCheckbox.None

    implicitWidth: 20
    implicitHeight: 20

    Rectangle {
        id: box
        anchors.centerIn: parent
        width: 16
        height: 16
        radius: 3.84
        color: root.ticked ? DesignTokens.withOpacity(root.tint, 0.88)
                           : (root.isLocked ? DesignTokens.fillSubtle : "transparent")
        border.width: root.ticked ? 0 : 1
        border.color: root.isLocked ? DesignTokens.textFaint : DesignTokens.textTertiary

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            visible: root.ticked
            gradient: Gradient {
                orientation: Gradient.Vertical
                GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.12) }
                GradientStop { position: 1; color: Qt.rgba(1, 1, 1, 0) }
            }
        }
        QivoSymbol {
            anchors.centerIn: parent
            visible: root.ticked
            name: root.checkState === SelectionCheckbox.All ? "checkmark" : "minus"
            size: root.checkState === SelectionCheckbox.All ? 8.64 : 9.28
            weight: Font.Bold
            color: Qt.rgba(1, 1, 1, 0.94)
        }
        QivoSymbol {
            anchors.centerIn: parent
            visible: !root.ticked && root.isLocked
            name: "circle.fill"
            size: 4.8
            weight: Font.Bold
            color: DesignTokens.textTertiary
        }
    }
}

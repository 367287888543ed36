import QtQuick
import Qivo.DesignSystem
import QtQuick.Controls
import QtQuick.Templates as T

// The round icon button of sheet headers (close and back).
T.AbstractButton {
    id: control

    property string symbol: "xmark"
    property string textKey: DesignTokens.textKey("common.close")

    implicitWidth: 28
    implicitHeight: 28
    hoverEnabled: true
    ToolTip.text: DesignTokens.localized(textKey)
    ToolTip.visible: hovered
    ToolTip.delay: 600
    Accessible.name: DesignTokens.localized(textKey)

    background: Rectangle {
        radius: width / 2
        color: DesignTokens.fillControl
    }
    contentItem: QivoSymbol {
        name: control.symbol
        size: 11
        weight: Font.DemiBold
        color: DesignTokens.textSecondary
    }
    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}

import QtQuick
import Qivo.DesignSystem

CircleIconButton {
    symbol: "chevron.left"
    textKey: DesignTokens.textKey("common.back")
}

import QtQuick
import Qivo.DesignSystem

CircleIconButton {
    symbol: "xmark"
    textKey: DesignTokens.textKey("common.close")
}

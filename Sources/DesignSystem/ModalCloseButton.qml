import QtQuick
import Qivo.DesignSystem

CircleIconButton {
    symbol: "xmark"
    textKey: "common.close"
}

import QtQuick
import Qivo.DesignSystem

CircleIconButton {
    symbol: "chevron.left"
    textKey: "common.back"
}

import QtQuick
import Qivo.DesignSystem

RowLeading {
    kind: RowLeading.Picture
}

import QtQuick
import Qivo.DesignSystem

// The card behind a dashboard tile: 16 points of padding around its content.
Rectangle {
    id: root

    default property alias content: holder.data
    property real padding: 16

    implicitWidth: holder.childrenRect.width + 2 * padding
    implicitHeight: holder.childrenRect.height + 2 * padding
    radius: 16
    color: DesignTokens.tileFill
    border.color: DesignTokens.tileStroke
    border.width: 1

    Item {
        id: holder
        x: root.padding
        y: root.padding
        width: root.width - 2 * root.padding
        height: root.height - 2 * root.padding
    }
}

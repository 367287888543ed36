import QtQuick
import Qivo.DesignSystem

// The background of a dashboard tile: radius 12, tileFill with a 0.5 pt
// tileStroke inside its edge. Takes whatever size it is given.
Rectangle {
    radius: 12
    color: DesignTokens.tileFill
    border.width: 0.5
    border.color: DesignTokens.tileStroke
}

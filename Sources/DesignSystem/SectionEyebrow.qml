import QtQuick
import Qivo.DesignSystem

Text {
    font: DesignTokens.headlineFont
    color: DesignTokens.textSecondary
}

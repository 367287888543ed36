// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

Text {
    font: DesignTokens.headlineFont
    color: DesignTokens.textSecondary
}

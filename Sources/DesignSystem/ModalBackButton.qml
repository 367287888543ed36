// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

CircleIconButton {
    symbol: "chevron.left"
    textKey: DesignTokens.textKey("common.back")
}

// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

CircleIconButton {
    symbol: "xmark"
    textKey: DesignTokens.textKey("common.close")
}

// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

RowLeading {
    kind: RowLeading.Picture
}

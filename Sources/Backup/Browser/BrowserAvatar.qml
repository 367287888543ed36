// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.Backup.Browser
import Qivo.DesignSystem

// The round avatar of a contact or conversation: its photo when it decodes,
// else the initial letter the model gives, else the kind's symbol.
Rectangle {
    id: root

    property string initial
    property string fallback: "qivo.contact"
    property real size: 32
    property alias photo: picture.photo

    width: size
    height: size
    radius: size / 2
    color: DesignTokens.fillControl

    Text {
        objectName: "avatarInitial"
        anchors.centerIn: parent
        visible: !picture.hasImage && root.initial.length > 0
        text: root.initial
        font.pixelSize: Math.round(root.size * 0.42)
        font.weight: Font.DemiBold
        color: DesignTokens.textSecondary
    }
    QivoSymbol {
        objectName: "avatarSymbol"
        anchors.centerIn: parent
        visible: !picture.hasImage && root.initial.length === 0
        name: root.fallback
        size: 14
        color: DesignTokens.textTertiary
    }
    AvatarPicture {
        id: picture
        objectName: "avatarPicture"
        anchors.fill: parent
        visible: hasImage
    }
}

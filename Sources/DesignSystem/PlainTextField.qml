// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// A single-line text or password field without bezel, with its placeholder,
// inside the field chrome. Edits are reported; the text follows `text`.
QivoFieldChrome {
    id: root

    property string text
    property string placeholder
    property bool secret: false
    property alias input: input
    signal edited(string text)

    focused: input.activeFocus

    TextInput {
        id: input
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        text: root.text
        echoMode: root.secret ? TextInput.Password : TextInput.Normal
        font: DesignTokens.bodyFont
        color: DesignTokens.textPrimary
        selectionColor: DesignTokens.withOpacity(DesignTokens.accent, 0.4)
        clip: true
        onTextEdited: root.edited(text)

        Text {
            anchors.fill: parent
            verticalAlignment: Text.AlignVCenter
            visible: input.text.length === 0
            text: root.placeholder
            font: DesignTokens.bodyFont
            color: DesignTokens.textTertiary
            elide: Text.ElideRight
        }
    }
}

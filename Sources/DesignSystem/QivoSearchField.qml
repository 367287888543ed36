// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem
import QtQuick.Controls

// The search box: magnifier, text and a clear button in a capsule 32 pt
// high. A collapsible field folds into a small magnifier button while it is
// empty and unfocused, and opens on a click or Ctrl+F.
FocusScope {
    id: root

    property string prompt
    property string text
    property real fieldWidth: -1 // none: the width offered
    property bool collapsible: false
    property bool expanded: false

    readonly property bool showsExpanded: !collapsible || expanded || text.length > 0
    readonly property bool isFocused: input.activeFocus

    implicitHeight: 32
    implicitWidth: showsExpanded ? (fieldWidth >= 0 ? fieldWidth : 200) : collapsedButton.implicitWidth

    function expand() {
        expanded = true
        input.forceActiveFocus()
    }
    function collapse() {
        input.focus = false
        expanded = false
    }

    Behavior on implicitWidth {
        enabled: !DesignTokens.reduceMotion
        NumberAnimation { duration: DesignTokens.quickEase; easing.type: Easing.OutCubic }
    }

    Shortcut {
        enabled: root.collapsible
        sequence: "Ctrl+F"
        onActivated: root.expand()
    }

    QivoButton {
        id: collapsedButton
        objectName: "searchCollapsedButton"
        visible: !root.showsExpanded
        role: QivoButton.Neutral
        size: QivoButton.Toolbar
        pressFeedback: true
        implicitWidth: 32
        leftPadding: 0
        rightPadding: 0
        ToolTip.text: root.prompt
        ToolTip.visible: hovered && root.prompt.length > 0
        Accessible.name: root.prompt
        contentItem: QivoSymbol {
            name: "magnifyingglass"
            size: 12
            weight: Font.DemiBold
            color: DesignTokens.textTertiary
        }
        onClicked: root.expand()
    }

    QivoFieldChrome {
        id: chrome
        visible: root.showsExpanded
        anchors.fill: parent
        focused: input.activeFocus

        MouseArea {
            anchors.fill: parent
            anchors.leftMargin: -12
            anchors.rightMargin: -12
            onClicked: input.forceActiveFocus()
        }

        Row {
            anchors.fill: parent
            spacing: 6

            QivoSymbol {
                id: magnifier
                anchors.verticalCenter: parent.verticalCenter
                name: "magnifyingglass"
                size: 12
                weight: Font.DemiBold
                color: DesignTokens.textTertiary
            }

            TextInput {
                id: input
                objectName: "searchInput"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - magnifier.width - (clearButton.visible ? clearButton.width + 6 : 0) - 6
                text: root.text
                font: DesignTokens.bodyFont
                color: DesignTokens.textPrimary
                selectionColor: DesignTokens.withOpacity(DesignTokens.accent, 0.4)
                clip: true
                onTextEdited: root.text = text
                onActiveFocusChanged: {
                    if (!activeFocus && root.collapsible && root.text.length === 0)
                        root.expanded = false
                }
                Keys.onEscapePressed: (event) => {
                    if (!root.collapsible) {
                        event.accepted = false
                        return
                    }
                    root.text = ""
                    root.collapse()
                    event.accepted = true
                }

                Text {
                    anchors.fill: parent
                    verticalAlignment: Text.AlignVCenter
                    visible: input.text.length === 0
                    text: root.prompt
                    font: DesignTokens.bodyFont
                    color: DesignTokens.textTertiary
                    elide: Text.ElideRight
                }
            }

            QivoSymbol {
                id: clearButton
                objectName: "searchClearButton"
                anchors.verticalCenter: parent.verticalCenter
                visible: root.text.length > 0
                name: "xmark.circle.fill"
                size: 12
                color: DesignTokens.textTertiary
                ToolTip.text: DesignTokens.localized("common.clear")
                ToolTip.visible: clearHover.hovered
                HoverHandler {
                    id: clearHover
                    cursorShape: Qt.PointingHandCursor
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        root.text = ""
                        if (root.collapsible)
                            root.collapse()
                    }
                }
            }
        }
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem
import Qivo.Apps.Page

// The bar under the list while apps are selected: up to three icons, the
// count, the clear link and the uninstall button.
FooterBar {
    id: root

    required property AppsPageModel model

    // The bar gives its leading 12 points; the trailing 12 are kept here, so
    // the button ends where the rows and the header end.
    Item {
        width: parent.width - 12
        height: 38

        Row {
            id: leading
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12

            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                Repeater {
                    model: root.model.footerIcons
                    AppIcon {
                        required property appIconFace modelData
                        width: 26
                        height: 26
                        iconData: modelData.iconData
                        name: modelData.name
                    }
                }
            }
            Text {
                objectName: "footerCount"
                anchors.verticalCenter: parent.verticalCenter
                text: root.model.selectedCountText
                font: DesignTokens.bodyMediumFont
                color: DesignTokens.textSecondary
                maximumLineCount: 1
            }
            SelectionActionLink {
                objectName: "footerClear"
                anchors.verticalCenter: parent.verticalCenter
                text: DesignTokens.localized("apps.clearSelection")
                tint: DesignTokens.accent
                textFont: DesignTokens.bodyMediumFont
                enabled: root.model.footerEnabled
                onClicked: root.model.clearSelection()
            }
        }

        QivoButton {
            id: uninstall
            objectName: "footerUninstall"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            role: QivoButton.Primary
            size: QivoButton.Form
            pressFeedback: true
            enabled: root.model.footerEnabled
            text: root.model.uninstallButtonTitle
            onClicked: {
                root.model.recordFrame("selection-footer", MenuCardHostScope.frameInHost())
                root.model.confirmUninstallSelected()
            }
        }
    }
}

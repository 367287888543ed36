// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// A window content with the host: a menu card open at a control and a
// centred dialog, plus page-placed dialogs of each kind.
Rectangle {
    id: page

    required property MenuCardPresenter presenter
    required property ActionInterceptForm notice
    required property ActionInterceptForm passwordForm
    required property ActionInterceptForm textForm

    color: DesignTokens.canvas
    width: 1400
    height: 900

    Row {
        x: 24
        y: 24
        spacing: 24
        ActionInterceptOverlay { form: page.notice; dialogWidth: 380 }
        ActionInterceptOverlay { objectName: "passwordOverlay"; form: page.passwordForm; dialogWidth: 380 }
        ActionInterceptOverlay { form: page.textForm; dialogWidth: 300; compact: true; pointer.present: true; pointer.offset: 40 }
    }

    MenuCardHost {
        x: 0
        y: 420
        width: 1400
        height: 480
        presenter: page.presenter
        Rectangle { anchors.fill: parent; color: DesignTokens.canvasGlow; opacity: 0.4 }
        Text { x: 40; y: 30; text: "Page content under the host"; font: DesignTokens.headlineFont; color: DesignTokens.textPrimary }
    }
}

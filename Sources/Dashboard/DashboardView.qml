// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.Dashboard

// Components loaded by this file's Loaders reach the outer ids. qmllint 6.4
// accepts that only under `pragma ComponentBehavior: Bound`, which makes Qt
// 6.4 refuse to create those Loaders' components, so this one check is off
// here; every other check stands.
// qmllint disable unqualified

// The dashboard page: the drawn phone beside the panel column while a phone
// is connected, else the no-phone view.
Item {
    id: root

    required property DashboardModel model
    property Component backupCard: null

    Component.onCompleted: root.model.pageAppeared()

    Loader {
        id: connected
        objectName: "connectedLayout"
        anchors.fill: parent
        active: root.model.isConnected
        sourceComponent: connectedLayout
    }
    Loader {
        objectName: "offlineLayout"
        anchors.fill: parent
        active: !root.model.isConnected
        sourceComponent: DeviceOfflineView { model: root.model }
    }

    Component {
        id: connectedLayout
        Item {
            id: layout
            // Another phone rebuilds the layout and asks for its screen again.
            readonly property string phone: root.model.udid
            property string shownPhone
            function appear() {
                if (phone === shownPhone)
                    return;
                shownPhone = phone;
                root.model.connectedLayoutAppeared();
            }
            onPhoneChanged: appear()
            Component.onCompleted: appear()

            readonly property size mockup: {
                root.model.panelHeight; // re-evaluated when the panel is measured
                return root.model.mockupSize(height);
            }

            Row {
                x: 54
                y: Math.max(0, (layout.height - 28 - height) / 2)
                width: layout.width - 54 - 56
                spacing: 72

                PhoneFrameView {
                    objectName: "phoneMockup"
                    width: layout.mockup.width
                    height: layout.mockup.height
                    info: root.model.deviceInfo
                    battery: root.model.battery
                    screenshot: root.model.screenImage
                    homeScreen: root.model.homeScreen
                    drawsCrease: true
                }
                DashboardPanel {
                    id: panel
                    objectName: "dashboardPanel"
                    width: Math.min(640, parent.width - layout.mockup.width - 72)
                    model: root.model
                    backupCard: root.backupCard
                    onHeightChanged: root.model.reportPanelHeight(height)
                    Component.onCompleted: root.model.reportPanelHeight(height)
                }
            }
        }
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.App
import Qivo.Apps.Page
import Qivo.Dashboard
import Qivo.DesignSystem

// The Loader's components reach the outer ids; as in ContentView, that
// check is off here (qmllint 6.4 wants `pragma ComponentBehavior: Bound`,
// under which Qt 6.4 refuses to create a Loader's components).
// qmllint disable unqualified

// The apps tab: the offline screen without a phone, the status line while
// the list loads, failed or came back empty, and the apps page once a list
// is held. Ctrl+R reloads in every state.
Item {
    id: root

    required property AppsPageModel model
    required property DashboardModel dashboard

    Component.onCompleted: root.model.appeared()
    Component.onDestruction: root.model.disappeared()

    Shortcut {
        sequence: "Ctrl+R"
        onActivated: root.model.reload()
    }

    Loader {
        anchors.fill: parent
        sourceComponent: {
            switch (root.model.content) {
            case AppsPageModel.Offline: return offline
            case AppsPageModel.List: return list
            }
            return status
        }
    }

    Component {
        id: offline
        DeviceOfflineView {
            objectName: "appsOffline"
            model: root.dashboard
        }
    }
    Component {
        id: status
        TabStatusView {
            objectName: "appsStatus"
            title: root.model.statusTitle
            detail: root.model.statusDetail
            showsSpinner: root.model.content === AppsPageModel.Loading
            offersRetry: root.model.content === AppsPageModel.Failed
            retryTitle: DesignTokens.localized("apps.refresh")
            onRetried: root.model.retry()
        }
    }
    Component {
        id: list
        AppsView {
            objectName: "appsView"
            model: root.model
        }
    }
}

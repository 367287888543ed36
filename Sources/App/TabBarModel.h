// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesignSystem/MenuCard.h"
#include "Device/DeviceState.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

namespace Qivo {

class AppState;

// The tab bar: the five pages in their fixed order, the selected one, and
// the phone menu behind the logo, built from the state at each click.
// Main thread only.
class TabBarModel : public Qivo::DesignSystem::MenuCardSource
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application state holds the tab bar")
    Q_PROPERTY(QAbstractListModel *tabs READ tabs CONSTANT)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedIndexChanged)
    Q_PROPERTY(QString selectedTitle READ selectedTitle NOTIFY selectedIndexChanged)

public:
    // One row per page.
    enum Role { TitleRole = Qt::UserRole + 1, SelectedRole, HighlightTintRole };
    Q_ENUM(Role)

    explicit TabBarModel(AppState &state);

    QAbstractListModel *tabs() const { return m_tabs; }
    int selectedIndex() const;
    QString selectedTitle() const;
    // Selects the page of the row; the selected one again changes nothing.
    Q_INVOKABLE void selectTab(int row);
    // Shows the phone menu with its top-left corner 14 points left of the
    // logo and 12 points below it (the logo's frame in the host's space).
    Q_INVOKABLE void openPhoneMenu(QRectF logoFrame);
    static QPointF menuOrigin(QRectF logoFrame);

    QList<Qivo::DesignSystem::MenuCardItem> menuCardItems() override;

Q_SIGNALS:
    void selectedIndexChanged();

private:
    QList<Qivo::DesignSystem::MenuCardItem> phoneChoices();
    QList<Qivo::DesignSystem::MenuCardItem> phoneActions(const ConnectedDevice &device);
    QStringList wifiPhonesNote() const;
    // Whether the menu has a Wi-Fi Sync row for this phone (none: no phone).
    static bool hasWifiRow(const ConnectedDevice *device);

    QPointer<AppState> m_state;
    QAbstractListModel *m_tabs;
};

} // namespace Qivo

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "../Model/AppsModelFixture.h"

#include "Apps/Page/AppsPageModel.h"
#include "DesignSystem/MenuCard.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <initializer_list>

#include <memory>

namespace QivoTest {

// Puts the apps page model on top of plain fields that a test can change: device state,
// connection, clock and the phone's answers. The closures handed to the page read those fields at
// each call, so a test sets a field first and then tells the page to look. Work for the phone
// waits in the runner until settle() or another helper runs it, which lets a test inspect the page
// between question and answer. The free helpers flatten menus into strings and press an entry by
// its title.
inline const QString pageUdid = QStringLiteral("00008110-000A1B2C3D4E5F60");

// The apps page over a real apps model whose phone is a fake the test
// answers for (held background jobs), a real presenter, and a coordinator
// the test steers: its state, its connection, and what was asked of it.
struct PageUnderTest
{
    FakeApps phone;
    HeldRunner runner;
    std::unique_ptr<Qivo::Settings> settings = Qivo::Settings::inMemory();
    // Left empty, an uninstall goes on to its confirmation; true stops it with a notice.
    std::optional<bool> restriction; // the phone's ProhibitAppDelete
    std::unique_ptr<Qivo::AppsViewModel> apps;
    Qivo::DesignSystem::MenuCardPresenter presenter;

    Qivo::DeviceState state = Qivo::DeviceStates::Disconnected {};
    QUuid connection = QUuid::createUuid();
    std::optional<Qivo::HomeScreen> homeScreen;
    int refreshes = 0;
    QList<qint64> screenRefreshes; // maximum ages asked for, in ms
    QList<std::pair<QString, QUuid>> opened;
    QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(12, 0));
    // Declared last so that it is destroyed first: its environment points at apps and presenter
    // and reads the fields above.
    std::unique_ptr<Qivo::AppsPageModel> page;

    // The closures below capture this, so the object must stay where it was built. The default
    // order is size, largest first.
    explicit PageUnderTest(Qivo::AppSortKey key = Qivo::AppSortKey::Size, bool ascending = false)
    {
        Qivo::AppsViewModel::Operations ops = phone.operations();
        ops.readDeletionRestriction = [this](const QString &) { return restriction; };
        apps = std::make_unique<Qivo::AppsViewModel>(ops, key, ascending, *settings, runner.runner());
        apps->now = [this] { return now; };
        presenter.reduceMotion = [] { return true; };
        // Drops the delay and runs the step inside the call, so a dialog has opened or closed by
        // the time the page's method returns.
        presenter.schedule = [](int, std::function<void()> step) { step(); };

        Qivo::AppsPageEnvironment env;
        env.apps = apps.get();
        env.presenter = &presenter;
        env.deviceState = [this] { return state; };
        env.connectionID = [this] { return connection; };
        env.refreshNow = [this] {
            ++refreshes;
            return QtFuture::makeReadyFuture();
        };
        env.refreshScreenPicture = [this](std::chrono::milliseconds age) {
            screenRefreshes.append(age.count());
            return QtFuture::makeReadyFuture();
        };
        env.homeScreen = [this] { return homeScreen; };
        env.openAppDocuments = [this](const QString &id, const QUuid &c) { opened.append({ id, c }); };
        env.usageStoreFolder = [] { return QStringLiteral("/home/me/Biome"); };
        env.now = [this] { return now; };
        page = std::make_unique<Qivo::AppsPageModel>(std::move(env));
    }

    // The state is set before the page is told, because the page reads it back through
    // env.deviceState. The connection ID stays as it was.
    void connect(const QString &udid = pageUdid)
    {
        Qivo::ConnectedDevice device;
        device.info.udid = udid;
        device.info.productType = QStringLiteral("iPhone15,2");
        device.info.profile.language = QStringLiteral("en");
        state = Qivo::DeviceStates::Connected { device };
        page->notifyDeviceChanged();
    }
    void disconnect()
    {
        state = Qivo::DeviceStates::Disconnected {};
        page->notifyDeviceChanged();
    }
    // Same phone, new connection ID. Called between an action and settle(), it makes the answer
    // still to come belong to the old connection.
    void reconnect()
    {
        connection = QUuid::createUuid();
        page->notifyDeviceChanged();
    }
    // The page is shown with the phone connected and its list loaded.
    void shownWith(const QList<Qivo::InstalledApp> &list, const QString &udid = pageUdid)
    {
        phone.lists[udid] = list;
        connect(udid);
        page->appeared();
        runner.run();
    }
    void settle() { runner.run(); }

    const Qivo::DesignSystem::ActionInterceptRequest *dialog() const { return presenter.dialog(); }
    QString dialogTitle() const { return dialog() ? dialog()->title : QString(); }
    // Chooses the shown dialog's primary button as the overlay does.
    void confirm(const QString &text = {})
    {
        // A failure here leaves this helper but not the test that called it.
        ASSERT_NE(dialog(), nullptr);
        // Copied because dismissing takes the dialog away from the presenter. Dismissing comes
        // before the answer so that a notice opened by the answer stays up.
        const Qivo::DesignSystem::ActionInterceptRequest request = *dialog();
        presenter.dismissDialog(request.id);
        Qivo::DesignSystem::runPrimaryAnswer(request, {}, text);
        runner.run();
    }
    QStringList rowIDs() const
    {
        QStringList ids;
        for (const Qivo::AppsRowsModel::Row &row : page->rows()->rows())
            ids.append(row.bundleId);
        return ids;
    }
    // Null when no shown row has the id, as when a search hides it. Look the row up again after
    // each change.
    const Qivo::AppsRowsModel::Row *row(const QString &id) const
    {
        for (const Qivo::AppsRowsModel::Row &row : page->rows()->rows()) {
            if (row.bundleId == id)
                return &row;
        }
        return nullptr;
    }
};

inline QStringList list(std::initializer_list<const char *> items)
{
    QStringList texts;
    for (const char *item : items)
        texts.append(QString::fromUtf8(item));
    return texts;
}

// Titles of a menu, with "-" for dividers, "[x]" for checked and "(off)"
// for disabled entries.
inline QStringList menuTitles(const QList<Qivo::DesignSystem::MenuCardItem> &items)
{
    QStringList titles;
    for (const Qivo::DesignSystem::MenuCardItem &item : items) {
        if (item.kind == Qivo::DesignSystem::MenuCardItem::Kind::Divider) {
            titles.append(QStringLiteral("-"));
            continue;
        }
        QString title = item.action.title;
        if (item.action.isChecked)
            title += QStringLiteral(" [x]");
        if (item.action.isDisabled)
            title += QStringLiteral(" (off)");
        // Comes after the marks: a saved layout reads "Work | Mar 2".
        if (item.action.trailing)
            title += QStringLiteral(" | ") + *item.action.trailing;
        titles.append(title);
    }
    return titles;
}

// Takes the bare title, "Name" and not "Name [x]", and runs the first match. It does not look at
// isDisabled; check that with menuTitles().
inline void choose(const QList<Qivo::DesignSystem::MenuCardItem> &items, const QString &title)
{
    for (const Qivo::DesignSystem::MenuCardItem &item : items) {
        if (item.kind == Qivo::DesignSystem::MenuCardItem::Kind::Action && item.action.title == title) {
            item.action.handler();
            return;
        }
    }
    ADD_FAILURE() << "no entry " << title.toStdString();
}

} // namespace QivoTest

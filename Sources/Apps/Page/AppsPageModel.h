// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Apps/HomeScreen/HomeScreenLayout.h"
#include "Apps/Model/InstalledApp.h"
#include "Apps/Page/AppsPageEnvironment.h"
#include "Apps/Page/AppsRowsModel.h"
#include "Apps/Page/HomeScreenPreviewPair.h"
#include "DesignSystem/MenuCard.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QRectF>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace Qivo {

// One icon of the selection footer.
struct AppIconFace
{
    Q_GADGET
    Q_PROPERTY(QString bundleId MEMBER bundleId)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QByteArray iconData MEMBER iconData)
    QML_VALUE_TYPE(appIconFace)
public:
    QString bundleId;
    QString name;
    QByteArray iconData;
    bool operator==(const AppIconFace &) const = default;
};

// A menu whose items the page builds at the moment it opens.
class AppsMenuSource : public DesignSystem::MenuCardSource
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the apps page holds its menus")
public:
    AppsMenuSource(std::function<QList<DesignSystem::MenuCardItem>()> build, QObject *parent);
    QList<DesignSystem::MenuCardItem> menuCardItems() override { return m_build(); }

private:
    std::function<QList<DesignSystem::MenuCardItem>()> m_build;
};

// The apps page: which of its states shows, the header with the sort and
// home-screen menus, the rows, the expanded row, the selection footer, and
// the flows behind them: uninstalling after a confirmation, opening an
// app's files, and rearranging the home screen after a before-and-after
// preview. Every device operation goes through the apps model; every flow
// that waits drops its result when the phone's connection changed meanwhile.
// Main thread only.
class AppsPageModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application state holds the apps page")
    Q_PROPERTY(Content content READ content NOTIFY contentChanged)
    Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY contentChanged)
    Q_PROPERTY(QString statusDetail READ statusDetail NOTIFY contentChanged)
    Q_PROPERTY(Qivo::AppsRowsModel *rows READ rows CONSTANT)
    Q_PROPERTY(bool showsNoMatches READ showsNoMatches NOTIFY rowsChanged)
    // Header.
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY headerChanged)
    Q_PROPERTY(QString sortTitle READ sortTitle NOTIFY headerChanged)
    Q_PROPERTY(bool homeScreenMenuEnabled READ homeScreenMenuEnabled NOTIFY headerChanged)
    Q_PROPERTY(Qivo::DesignSystem::MenuCardSource *sortMenu READ sortMenu CONSTANT)
    Q_PROPERTY(Qivo::DesignSystem::MenuCardSource *homeScreenMenu READ homeScreenMenu CONSTANT)
    // Footer.
    Q_PROPERTY(bool showsFooter READ showsFooter NOTIFY footerChanged)
    Q_PROPERTY(QList<Qivo::AppIconFace> footerIcons READ footerIcons NOTIFY footerChanged)
    Q_PROPERTY(QString selectedCountText READ selectedCountText NOTIFY footerChanged)
    Q_PROPERTY(QString uninstallButtonTitle READ uninstallButtonTitle NOTIFY footerChanged)
    Q_PROPERTY(bool footerEnabled READ footerEnabled NOTIFY footerChanged)
    // The view of a home-screen confirmation's preview: the page's own
    // component, which reads the shown confirmation's pair.
    Q_PROPERTY(
        QQmlComponent *previewAccessory READ previewAccessory WRITE setPreviewAccessory NOTIFY previewAccessoryChanged)
    Q_PROPERTY(Qivo::HomeScreenPreviewPair *shownPreview READ shownPreview NOTIFY shownPreviewChanged)
    Q_PROPERTY(Qivo::DesignSystem::MenuCardPresenter *presenter READ presenter CONSTANT)
    // Names are set a weight lighter in the Chinese localizations.
    Q_PROPERTY(bool prefersChinese READ prefersChinese CONSTANT)
    // The save dialog's line under the name field.
    Q_PROPERTY(QQmlComponent *saveAccessory READ saveAccessory WRITE setSaveAccessory NOTIFY saveAccessoryChanged)

public:
    enum class Content { Offline, Loading, Failed, Empty, List };
    Q_ENUM(Content)

    // The key under which the footer's uninstall button records its frame.
    static QString footerFrameKey() { return QStringLiteral("selection-footer"); }

    explicit AppsPageModel(AppsPageEnvironment environment, QObject *parent = nullptr);
    ~AppsPageModel() override;

    const AppsPageEnvironment &environment() const { return m_env; }

    // ---- what the page shows ----
    Content content() const { return m_content; }
    QString statusTitle() const;
    QString statusDetail() const;
    AppsRowsModel *rows() const { return m_rows; }
    bool showsNoMatches() const;
    // The connected phone's UDID; none while no phone is connected (pairing
    // included).
    std::optional<QString> currentDeviceUDID() const;
    std::optional<QString> expandedID() const { return m_expandedID; }
    std::optional<QString> lastTicked() const { return m_lastTicked; }
    // Frames of the controls dialogs are anchored at, in the host's space.
    const QHash<QString, QRectF> &rowFrames() const { return m_frames; }

    QString searchText() const;
    void setSearchText(const QString &text);
    QString lastError() const;
    QString sortTitle() const;
    bool homeScreenMenuEnabled() const;
    DesignSystem::MenuCardSource *sortMenu() const { return m_sortMenu; }
    DesignSystem::MenuCardSource *homeScreenMenu() const { return m_homeScreenMenu; }
    QList<DesignSystem::MenuCardItem> sortMenuItems();
    QList<DesignSystem::MenuCardItem> homeScreenMenuItems();
    QList<DesignSystem::MenuCardItem> rowMenuItems(const QString &bundleId);

    bool showsFooter() const;
    QList<AppIconFace> footerIcons() const;
    QString selectedCountText() const;
    QString uninstallButtonTitle() const;
    bool footerEnabled() const { return !isBusy(); }

    QQmlComponent *previewAccessory() const { return m_previewAccessory; }
    void setPreviewAccessory(QQmlComponent *component);
    QQmlComponent *saveAccessory() const { return m_saveAccessory; }
    void setSaveAccessory(QQmlComponent *component);
    HomeScreenPreviewPair *shownPreview() const { return m_shownPreview; }
    DesignSystem::MenuCardPresenter *presenter() const { return m_env.presenter; }
    bool prefersChinese() const;

    // ---- page events ----
    // The page entered the window: the phone's list is loaded when needed,
    // and the usage read under the suggested order.
    Q_INVOKABLE void appeared();
    // The page left: its expanded row and last ticked row are forgotten.
    Q_INVOKABLE void disappeared();
    // The device coordinator's state changed.
    void notifyDeviceChanged() { refresh(); }
    // Ctrl+R.
    Q_INVOKABLE void reload();
    Q_INVOKABLE void retry() { reload(); }
    // The application became active while the page is shown.
    void applicationActivated();

    // ---- row and footer actions ----
    Q_INVOKABLE void toggleSelection(const QString &bundleId);
    Q_INVOKABLE void toggleExpanded(const QString &bundleId);
    // The row's frame, in the host's space, as it was when it was used.
    Q_INVOKABLE void recordFrame(const QString &key, QRectF frame);
    Q_INVOKABLE void showRowMenu(const QString &bundleId, QPointF point);
    Q_INVOKABLE void confirmUninstall(const QString &bundleId);
    Q_INVOKABLE void viewFiles(const QString &bundleId);
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE void confirmUninstallSelected();

    // ---- uninstall flow ----
    void confirmUninstall(const InstalledApp &app);
    // The confirmation's size text: the shared size rule.
    static QString uninstallSizeText(qint64 bytes);

    // ---- home-screen flows ----
    void arrangeMostUsedFirst();
    void confirmHomeScreenChange(const HomeScreenLayout::Change &change);
    void presentSaveLayoutDialog();
    // The line the save dialog shows for the typed name: that it replaces
    // the saved layout of that name; empty for a new name.
    Q_INVOKABLE QString saveReplacementNotice(const QString &typedName) const;
    // The delete link of the shown saved layout's confirmation.
    Q_INVOKABLE void deleteShownSavedLayout();
    // Icon places on one page of the phone's home screen (columns × rows of
    // the page the coordinator read; the model plans on the phone's own grid
    // in any case).
    int currentPageSize() const;

Q_SIGNALS:
    void contentChanged();
    void rowsChanged();
    void searchTextChanged();
    void headerChanged();
    void footerChanged();
    void previewAccessoryChanged();
    void saveAccessoryChanged();
    void shownPreviewChanged();
    // The selection turned non-empty: the row that was ticked should come
    // into view.
    void revealRow(int index);

private:
    struct HomeScreenRun
    {
        HomeScreenLayout::Change change;
        QString udid;
        DeviceInfo info;
        QString language;
        QUuid sessionID;
        QUuid connectionID;
        QString unchangedLine;
    };
    struct ChangeTexts
    {
        QString title;
        QString message;
        QString afterCaption;
        QString unchangedLine;
        std::optional<HomeScreenLayout::SavedLayout> saved;
    };

    void watchModel();
    void refresh();
    void refreshRows();
    void runKeyedWork();
    bool isBusy() const;
    std::optional<ConnectedDevice> connectedDevice() const;
    QUuid connectionID() const;
    bool present(DesignSystem::ActionInterceptRequest request,
        std::optional<DesignSystem::MenuCardAnchor> anchor = std::nullopt) const;
    bool presentNotice(const QString &title, const QString &message) const;
    std::optional<InstalledApp> listedApp(const QString &bundleId) const;

    // Uninstall.
    void checkDeletionAllowed(
        const QString &udid, const DesignSystem::MenuCardAnchor &anchor, std::function<void()> continuation);
    void presentUninstallDialog(const InstalledApp &app, const QUuid &connection, const QString &udid,
        const QUuid &sessionID, const DesignSystem::MenuCardAnchor &anchor);
    void presentUninstallSelectedDialog(const QList<InstalledApp> &apps, const std::optional<QString> &sizeText,
        const QUuid &connection, const QString &udid, const QUuid &sessionID,
        const DesignSystem::MenuCardAnchor &anchor);
    void runUninstall(std::function<QFuture<void>()> work, const QUuid &connection);

    // Home screen.
    std::optional<ChangeTexts> changeTexts(const HomeScreenLayout::Change &change) const;
    void applyHomeScreenChange(const HomeScreenRun &run);
    void showChangeOutcome(const HomeScreenLayout::Result &result, const HomeScreenRun &run);
    void saveNamedLayout(const QString &name, const QString &udid, const QUuid &sessionID);
    void setShownPreview(HomeScreenPreviewPair *pair);

    AppsPageEnvironment m_env;
    AppsRowsModel *m_rows;
    AppsMenuSource *m_sortMenu;
    AppsMenuSource *m_homeScreenMenu;
    Content m_content = Content::Offline;
    bool m_shown = false;
    std::optional<QString> m_expandedID;
    std::optional<QString> m_lastTicked;
    QHash<QString, QRectF> m_frames;
    bool m_hadSelection = false;
    // The phone whose list finished loading in this device period, so an
    // empty list reads as "no apps" rather than "loading".
    std::optional<QString> m_loadedUDID;
    bool m_wasLoading = false;
    std::optional<QString> m_keyedUDID;
    std::optional<QString> m_usageKey;
    QPointer<QQmlComponent> m_previewAccessory;
    QPointer<QQmlComponent> m_saveAccessory;
    QPointer<HomeScreenPreviewPair> m_shownPreview;
    std::optional<HomeScreenLayout::SavedLayout> m_shownSavedLayout;
    QUuid m_shownDialog;
};

} // namespace Qivo

Q_DECLARE_METATYPE(Qivo::AppIconFace)

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Clean/CleanListModels.h"
#include "Clean/CleanRows.h"
#include "DesignSystem/MenuCard.h"
#include "Duplicates/DuplicateImages.h"

#include <QObject>
#include <QRectF>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace Qivo {

// The clean page: the list's sections and rows, the footer's status,
// presets, folder link and run button, and the confirmation that starts the
// run. Everything is recomputed from the models whenever one changes; a
// thumbnail arriving redraws the rows only when they show that item, at
// most once a frame, and only while the page is shown (else when it comes
// on screen again). The view only binds and forwards clicks. Main thread
// only.
class CleanPageModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application state")
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY changed)
    Q_PROPERTY(Qivo::CleanSectionListModel *sections READ sectionModel CONSTANT)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(Tone statusTone READ statusTone NOTIFY changed)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY changed)
    Q_PROPERTY(bool allEnabled READ allEnabled NOTIFY changed)
    Q_PROPERTY(bool noneEnabled READ noneEnabled NOTIFY changed)
    Q_PROPERTY(bool recommendedEnabled READ recommendedEnabled NOTIFY changed)
    Q_PROPERTY(bool showsFolderLink READ showsFolderLink NOTIFY changed)
    Q_PROPERTY(QString folderLinkTitle READ folderLinkTitle NOTIFY changed)
    Q_PROPERTY(QString runTitle READ runTitle NOTIFY changed)
    Q_PROPERTY(bool runIsNeutral READ runIsNeutral NOTIFY changed)
    Q_PROPERTY(bool runEnabled READ runEnabled NOTIFY changed)
    Q_PROPERTY(QString folderStart READ folderStart NOTIFY changed)
    Q_PROPERTY(QUrl folderStartURL READ folderStartURL NOTIFY changed)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString presetAllTitle READ presetAllTitle CONSTANT)
    Q_PROPERTY(QString presetNoneTitle READ presetNoneTitle CONSTANT)
    Q_PROPERTY(QString presetRecommendedTitle READ presetRecommendedTitle CONSTANT)
    Q_PROPERTY(QString chooseTitle READ chooseTitle CONSTANT)
    Q_PROPERTY(bool prefersChinese READ prefersChinese CONSTANT)

public:
    enum class Tone { Secondary, Accent, Destructive };
    Q_ENUM(Tone)

    // What the page reads and calls outside the clean and media models.
    struct Environment
    {
        std::function<DeviceState()> deviceState = [] { return DeviceState {}; };
        std::function<QUuid()> connectionID = [] { return QUuid(); };
        std::function<QByteArray(const QString &bundleID)> systemIcon = [](const QString &) { return QByteArray(); };
        std::function<std::optional<QList<CleanApp>>(const QString &udid)> sizedApps
            = [](const QString &) { return std::optional<QList<CleanApp>>(); };
        std::function<QList<CleanApp>()> apps = [] { return QList<CleanApp>(); };
        std::function<bool()> appsLoading = [] { return false; };
        std::function<void(const QString &udid)> loadApps = [](const QString &) {};
        // Sorts the apps page by size, largest first, and shows it.
        std::function<void()> manageApps = [] {};
        std::function<void()> openMedia = [] {};
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
        // The clean page is on screen (its tab is the selected one).
        std::function<bool()> isShown = [] { return true; };
        // The user's Pictures folder, where the folder panel starts.
        QString picturesFolder;
    };

    // None of the pointers is owned; all must outlive the page.
    CleanPageModel(CleanModel &clean, CleanMediaPort &media, DesignSystem::MenuCardPresenter *presenter,
        Environment environment, QObject *parent = nullptr);

    bool isConnected() const;
    const QList<CleanSectionValues> &sections() const { return m_sections; }
    CleanSectionListModel *sectionModel() { return &m_sectionModel; }
    QString statusText() const;
    Tone statusTone() const;
    bool isRunning() const { return m_clean.run().isRunning(); }
    bool allEnabled() const;
    bool noneEnabled() const;
    bool recommendedEnabled() const;
    bool showsFolderLink() const;
    QString folderLinkTitle() const;
    QString runTitle() const;
    bool runIsNeutral() const;
    bool runEnabled() const;
    QString folderStart() const;
    QUrl folderStartURL() const;
    QString title() const;
    QString presetAllTitle() const;
    QString presetNoneTitle() const;
    QString presetRecommendedTitle() const;
    QString chooseTitle() const;
    bool prefersChinese() const;
    CleanInputs inputs() const;

    // Connect the page's sources to `refresh`: the clean and media models
    // are followed here; anything else calls it itself.
    Q_INVOKABLE void refresh();
    // The list came on screen or the phone changed: start the loads it needs
    // (and redraw the rows whose thumbnails arrived while it was hidden).
    Q_INVOKABLE void prepare();
    // The media catalogue became complete; called when it turns complete
    // while the page is shown (after a replug, say).
    void catalogCompleted();

    Q_INVOKABLE void togglePick(const QString &rowID);
    Q_INVOKABLE void rowAction(const QString &rowID);
    Q_INVOKABLE void toggleCell(const QString &rowID, const QString &itemID);
    Q_INVOKABLE void setAll(const QString &rowID, bool picked);
    Q_INVOKABLE void seeAll(const QString &rowID);
    Q_INVOKABLE void requestThumbnail(const QString &itemID);
    Q_INVOKABLE void releaseThumbnail(const QString &itemID);
    // Where a row with a frame key stands, in the menu-card host's space.
    Q_INVOKABLE void recordFrame(const QString &rowID, const QRectF &frame);
    Q_INVOKABLE void applyPreset(int preset);

    // The folder link and the confirmation ask the desktop's folder chooser
    // (announced by folderRequested); its answer comes here (empty: cancelled).
    Q_INVOKABLE void chooseMoveFolder();
    Q_INVOKABLE void folderChosen(const QString &path);
    Q_INVOKABLE void folderChosenURL(const QUrl &url) { folderChosen(url.toLocalFile()); }
    Q_INVOKABLE void confirmClean();

    // The request of the last how-to or confirmation dialog (tests read it).
    const std::optional<DesignSystem::ActionInterceptRequest> &lastRequest() const { return m_lastRequest; }
    std::optional<QFuture<void>> lastRun() const { return m_lastRun; }
    // A redraw for arrived thumbnails is waiting for its frame (tests read it).
    bool isRedrawPending() const { return m_pictureNotice.isActive(); }

Q_SIGNALS:
    void changed();
    void folderRequested();

private:
    void present(DesignSystem::ActionInterceptRequest request, std::optional<DesignSystem::MenuCardAnchor> anchor);
    void showHowTo(const QString &rowID);
    void confirmWithFolder(const std::optional<QString> &folder);
    void askForFolder();
    void startConfirmed(
        const QUuid &connection, const QString &udid, bool includeDuplicates, const std::optional<QString> &folder);
    QList<MediaItem> itemsOf(const QString &rowID) const;
    void toggleDuplicateCell(const QString &itemID);
    std::optional<CleanModel::Kind> kindOf(const QString &rowID) const;
    void thumbnailsChanged(const QStringList &ids);

    CleanModel &m_clean;
    CleanMediaPort &m_media;
    QPointer<DesignSystem::MenuCardPresenter> m_presenter;
    Environment m_env;
    QList<CleanSectionValues> m_sections;
    // What the list draws: the same sections, changed in place row by row.
    CleanSectionListModel m_sectionModel;
    // The rows' thumbnails, served by the "duplicates" image provider.
    DuplicateImageSet m_thumbnails;
    // The items whose thumbnails the rows show (a row's picture, an
    // expanded row's cells), whether one of them changed while the page was
    // hidden, and the frame's worth of thumbnails gathered before a redraw.
    QSet<QString> m_pictureIDs;
    bool m_picturesStale = false;
    QTimer m_pictureNotice;
    QHash<QString, QRectF> m_frames;
    bool m_confirmAfterFolder = false;
    int m_folderAsk = 0; // the chooser's request being answered
    std::optional<DesignSystem::ActionInterceptRequest> m_lastRequest;
    std::optional<QFuture<void>> m_lastRun;
};

} // namespace Qivo

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Transfer/TransferBrowser.h"
#include "Transfer/TransferPageValues.h"
#include "Transfer/TransferPreviews.h"
#include "Transfer/TransferQueue.h"
#include "Transfer/TransferSourceMenu.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace Qivo {

// An app that shares its Documents folder, as the source picker lists it.
struct TransferApp
{
    QString id;
    QString name;
    bool operator==(const TransferApp &) const = default;
};

// The transfer page's model: the phone the page shows, the browser, the
// queue and the previews it is made of, and the page's own texts and values
// (toolbar, selection pane, preview card, drop label), the file chooser and
// the drop target. What the views ask of it goes on to the part it belongs
// to with the page's phone.
class TransferPageModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application state owns the one transfer page model.")

    Q_PROPERTY(Qivo::TransferBrowser *browser READ browser CONSTANT)
    Q_PROPERTY(Qivo::TransferQueue *queue READ queue CONSTANT)
    Q_PROPERTY(Qivo::TransferPreviews *previews READ previews CONSTANT)
    Q_PROPERTY(Qivo::DesignSystem::MenuCardSource *sourceMenuSource READ sourceMenuSource CONSTANT)
    // The page's values, each with its own notification.
    Q_PROPERTY(Qivo::TransferToolbarValues toolbar READ toolbar NOTIFY toolbarChanged)
    Q_PROPERTY(Qivo::TransferPaneValues pane READ pane NOTIFY paneChanged)
    Q_PROPERTY(Qivo::TransferPreviewCardValues previewCard READ previewCard NOTIFY previewCardChanged)
    Q_PROPERTY(QString dropLabel READ dropLabel NOTIFY dropLabelChanged)
    Q_PROPERTY(QString pageUDID READ pageUDID NOTIFY pageUDIDChanged)
    Q_PROPERTY(
        bool isImporterPresented READ isImporterPresented WRITE setImporterPresented NOTIFY isImporterPresentedChanged)
    Q_PROPERTY(bool isDropTargeted READ isDropTargeted WRITE setDropTargeted NOTIFY isDropTargetedChanged)
    Q_PROPERTY(bool operationsAllowed READ operationsAllowed NOTIFY gateChanged)

public:
    // What the page is given when it is made: its parts' own environments
    // and the apps model's answers. A function left empty answers nothing
    // (no apps, not loading, no icon) or takes the part's default, as its
    // struct says.
    struct Environment
    {
        TransferBrowser::Environment browser;
        TransferQueue::Environment queue;
        TransferPreviews::Environment previews;
        // The apps that share files, and whether the apps model is still loading.
        std::function<QList<TransferApp>()> sharingApps;
        std::function<bool()> appsLoading;
        // The phone's icons by bundle identifier (PNG).
        std::function<QByteArray(const QString &bundleID)> appIcon;
        // Asks the apps model for the phone's apps, for the source picker.
        std::function<void(const QString &udid)> loadApps;
    };

    explicit TransferPageModel(Environment environment = {}, QObject *parent = nullptr);
    ~TransferPageModel() override;

    // The environment as the page and its parts hold it, defaults filled.
    Environment environment() const;

    TransferBrowser *browser() const { return m_browser; }
    TransferQueue *queue() const { return m_queue; }
    TransferPreviews *previews() const { return m_previews; }
    DesignSystem::MenuCardSource *sourceMenuSource() const { return m_sourceMenu; }

    // ---- The page's phone, chooser and drops ---------------------------------
    // The connected phone the page shows; empty when none.
    QString pageUDID() const { return m_pageUDID; }
    void setPageUDID(const QString &udid);
    bool isImporterPresented() const { return m_isImporterPresented; }
    void setImporterPresented(bool presented);
    bool isDropTargeted() const { return m_isDropTargeted; }
    void setDropTargeted(bool targeted);
    void presentImporter(const QString &udid);
    void handleImportedFiles(const QList<QUrl> &urls, const QString &udid);
    // A drop onto the browser: only local files of the loaded phone, while
    // the gate is open. Each URL becomes its own upload on the next turn of
    // the event loop, unless the browser was reset meanwhile.
    bool handleFileDrop(const QList<QUrl> &urls, const QString &udid);
    bool operationsAllowed() const { return m_queue->canStartOperation(); }
    // The application's gate may have opened or closed.
    void operationGateChanged();

    // ---- Values -------------------------------------------------------------
    QVariantList sourceMenu() const;
    QString sourceTitleText() const;
    QList<TransferCrumb> pathBar() const;
    bool showsExport() const;
    QString busyNotice() const;
    const TransferToolbarValues &toolbar() const { return m_toolbar; }
    const TransferPaneValues &pane() const { return m_pane; }
    const TransferPreviewCardValues &previewCard() const { return m_previewCard; }
    const QString &dropLabel() const { return m_dropLabel; }

    // ---- What the views ask -------------------------------------------------
    Q_INVOKABLE void activatePage();
    // While the page is shown, coming back to the application re-reads the
    // open folder.
    Q_INVOKABLE void setPageShown(bool shown) { m_pageShown = shown; }
    Q_INVOKABLE void clickItem(const QString &columnPath, const QString &itemID, bool command, bool shift);
    Q_INVOKABLE void rowShown(const QString &columnPath, const QString &itemID, bool shown);
    Q_INVOKABLE void chooseSource(const QString &bundleID); // empty: the media area
    Q_INVOKABLE void presentPageImporter() { presentImporter(m_pageUDID); }
    Q_INVOKABLE void importFiles(const QList<QUrl> &urls) { handleImportedFiles(urls, m_pageUDID); }
    Q_INVOKABLE bool dropUrls(const QList<QUrl> &urls) { return handleFileDrop(urls, m_pageUDID); }
    // The session an export chooser belongs to, taken before it opens.
    Q_INVOKABLE QString exportSession() const { return m_browser->sessionID().toString(); }
    // Asks the desktop's folder chooser where the selection goes.
    Q_INVOKABLE void chooseExportFolder();
    Q_INVOKABLE void exportTo(const QUrl &folder, const QString &session);
    // The row's one button: cancel, retry or reveal, as the row's job stands.
    Q_INVOKABLE void runJobActionAt(int row) { m_queue->runActionAt(row, m_pageUDID); }
    Q_INVOKABLE void refreshCurrentFolder();
    Q_INVOKABLE void openSelectedPreview();
    Q_INVOKABLE void loadSelectedThumbnail();

Q_SIGNALS:
    void isImporterPresentedChanged();
    void isDropTargetedChanged();
    void pageUDIDChanged();
    void gateChanged();
    void appsChanged(); // the apps that share files
    void toolbarChanged();
    void paneChanged();
    void previewCardChanged();
    void dropLabelChanged();

private:
    // Makes the page's values again and tells of each that changed.
    void refreshPageValues();
    TransferPaneValues makePane() const;
    TransferPreviewCardValues makePreviewCard() const;
    QString makeDropLabel() const;

    QList<TransferApp> sharingApps() const;

    Environment m_env; // the page's own functions; the parts keep theirs
    TransferBrowser *m_browser = nullptr;
    TransferQueue *m_queue = nullptr;
    TransferPreviews *m_previews = nullptr;
    TransferSourceMenu *m_sourceMenu = nullptr;
    TransferToolbarValues m_toolbar;
    TransferPaneValues m_pane;
    TransferPreviewCardValues m_previewCard;
    QString m_dropLabel;
    QString m_pageUDID;
    bool m_pageShown = false;
    bool m_isImporterPresented = false;
    bool m_isDropTargeted = false;
    std::optional<QUuid> m_importerGeneration; // the browser the open chooser belongs to
    int m_chooserAsk = 0; // the desktop chooser's request being answered
};

// The duration row of a video: "m:ss", or "h:mm:ss" from an hour on.
QString formatTransferDuration(double seconds);
// Sorted by name as people read numbers, ignoring case; equal names keep
// their order.
QList<TransferApp> sortedSharingApps(QList<TransferApp> apps);

} // namespace Qivo

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Dashboard/AppSizes.h"
#include "Dashboard/DashboardRules.h"
#include "Dashboard/DashboardValues.h"
#include "Dashboard/DeviceDetails.h"
#include "Dashboard/StorageSheet.h"
#include "Device/DeviceState.h"
#include "DeviceServices/CableLink.h"
#include "DeviceServices/HomeScreen.h"
#include "DeviceServices/SoftwareUpdateCatalog.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace Qivo::DesignSystem {
class MenuCardPresenter;
}

namespace Qivo {

// The dashboard page, its panels, the no-phone view and the two sheets, as
// ready-to-show values. The application state feeds it what the device
// coordinator and the feature models hold (the setters below) and wires the
// actions that leave the page; the views only lay these values out.
// Main thread only.
class DashboardModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application state feeds the one dashboard model.")

    // One value per panel, each with its own change signal, so a battery
    // read redraws the battery tile and not the sheets.
    Q_PROPERTY(Qivo::DashboardTexts texts READ texts CONSTANT)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY deviceChanged)
    Q_PROPERTY(QString udid READ udid NOTIFY deviceChanged)
    Q_PROPERTY(Qivo::DeviceInfo deviceInfo READ deviceInfo NOTIFY deviceChanged)
    Q_PROPERTY(QVariant battery READ battery NOTIFY batteryChanged)
    // QImage reaches the views as a variant: QML declares no image type.
    Q_PROPERTY(QVariant screenImage READ screenImageValue NOTIFY screenImageChanged)
    Q_PROPERTY(QVariant homeScreen READ homeScreen NOTIFY homeScreenChanged)
    Q_PROPERTY(Qivo::DeviceHeaderValues header READ header NOTIFY headerChanged)
    Q_PROPERTY(bool switcherIsMenu READ switcherIsMenu NOTIFY switcherIsMenuChanged)
    Q_PROPERTY(Qivo::MetricTileValues batteryTile READ batteryTile NOTIFY batteryTileChanged)
    Q_PROPERTY(Qivo::StoragePanelValues storagePanel READ storagePanel NOTIFY storagePanelChanged)
    Q_PROPERTY(Qivo::AppsPanelValues appsPanel READ appsPanel NOTIFY appsPanelChanged)
    Q_PROPERTY(QString maintenanceSummary READ maintenanceSummary NOTIFY maintenanceSummaryChanged)
    Q_PROPERTY(double panelHeight READ panelHeight NOTIFY panelHeightChanged)

    Q_PROPERTY(QString offlineTitle READ offlineTitle NOTIFY offlineChanged)
    Q_PROPERTY(QString offlineDetail READ offlineDetail NOTIFY offlineChanged)
    Q_PROPERTY(bool offlineShimmers READ offlineShimmers NOTIFY offlineChanged)
    Q_PROPERTY(QString offlineActionTitle READ offlineActionTitle NOTIFY offlineChanged)
    Q_PROPERTY(Qivo::DeviceInfo offlineInfo READ offlineInfo NOTIFY offlineChanged)
    Q_PROPERTY(QVariant offlineImage READ offlineImageValue NOTIFY offlineChanged)
    Q_PROPERTY(QSizeF offlinePhoneSize READ offlinePhoneSize NOTIFY offlineChanged)
    Q_PROPERTY(bool offlineRevealed READ offlineRevealed NOTIFY offlineRevealedChanged)

    Q_PROPERTY(Qivo::StorageSheetValues storageSheet READ storageSheet NOTIFY storageSheetChanged)
    Q_PROPERTY(Qivo::DeviceDetailsValues details READ details NOTIFY detailsChanged)
    Q_PROPERTY(bool detailsCopied READ detailsCopied NOTIFY detailsCopiedChanged)

public:
    // Runs `action` after `milliseconds` on the main thread; tests advance
    // their own clock instead of waiting.
    using Schedule = std::function<void(int milliseconds, std::function<void()> action)>;

    // ---- what the coordinator and the feature models hold ----
    void setDeviceState(const DeviceState &state);
    void setPhones(const QList<PhoneSummary> &phones);
    // False while the phone service (usbmuxd) is missing or refuses.
    void setPhoneServiceRunning(bool running);
    void setSwitchingTo(const std::optional<PhoneSummary> &phone);
    void setConnectingPhone(const std::optional<PhoneSummary> &phone);
    void setUnopenedPhone(const std::optional<PhoneSummary> &phone, const DeviceError &error);
    // The phone being opened, else the last one, with its kept screen picture.
    void setRememberedPhone(const std::optional<DeviceInfo> &info, const QImage &picture);
    void setScreenImages(const QImage &lastScreenshot, const QImage &screenPicture);
    void setHomeScreen(const std::optional<HomeScreen> &homeScreen);
    void setCableLink(const std::optional<CableLink> &link);
    void setReleases(const QList<SoftwareRelease> &releases);
    void setApps(const AppsSnapshot &apps);
    void setPhotoUsageGaveUp(bool gaveUp);
    // `bytes`: what the Clean page can free, none while nothing measures it.
    void setReclaimable(std::optional<qint64> bytes, const ReclaimableInputs &rows);
    void setMaintenanceSummary(const QString &summary);
    void setBusy(bool busy);
    // None while no model lists the backups on this computer.
    void setBackups(const std::optional<QList<StoredBackup>> &backups);
    void setPresenter(Qivo::DesignSystem::MenuCardPresenter *presenter);

    // ---- actions that reach other models ----
    // Filled by whoever builds the page (the application's wiring, or a
    // test); an empty one does nothing.
    struct Environment
    {
        std::function<void(const QString &udid)> switchToPhone;
        std::function<void(const QRectF &anchor)> renamePhone; // a null rectangle: centred
        std::function<void()> openStorage;
        std::function<void()> openDeviceDetails;
        std::function<void()> openBackups;
        std::function<void()> goToClean;
        std::function<void()> goToApps;
        std::function<void()> refreshScreenshot;
        // The panel appeared for a phone, or the phone changed under it:
        // rescan the backups, load the phone's apps and measure its crash
        // logs when needed.
        std::function<void(const QString &udid)> refreshForPhone;
        // The page appeared without a phone: rescan the backup folder when its
        // setting changed since the last scan.
        std::function<void()> rescanBackupsIfNeeded;
        // The storage sheet appeared (or its phone changed) for a phone on the
        // cable: the media model follows it and its duplicate scan may start.
        std::function<void(const QString &udid)> activateMedia;
        // Puts text on the clipboard; empty: the application clipboard.
        std::function<void(const QString &text)> copyText;
        // Empty: a timer on the main thread.
        Schedule schedule;
    };

    explicit DashboardModel(Environment environment = {}, QObject *parent = nullptr);

    const Environment &environment() const { return m_environment; }

    const DashboardTexts &texts() const { return m_texts; }
    bool isConnected() const { return m_device.has_value(); }
    QString udid() const { return m_device ? m_device->info.udid : QString(); }
    DeviceInfo deviceInfo() const { return m_device ? m_device->info : DeviceInfo {}; }
    QVariant battery() const;
    QImage screenImage() const { return m_lastScreenshot.isNull() ? m_screenPicture : m_lastScreenshot; }
    QVariant screenImageValue() const { return screenImage(); }
    QVariant homeScreen() const;
    const DeviceHeaderValues &header() const { return m_shown.header; }
    bool switcherIsMenu() const { return m_phones.size() >= 2; }
    const MetricTileValues &batteryTile() const { return m_shown.batteryTile; }
    const StoragePanelValues &storagePanel() const { return m_shown.storagePanel; }
    const AppsPanelValues &appsPanel() const { return m_shown.appsPanel; }
    QString maintenanceSummary() const { return m_maintenanceSummary; }
    double panelHeight() const { return m_panelHeight; }

    QString offlineTitle() const;
    QString offlineDetail() const;
    // The way back from a phone that could not be opened: "Use «name»
    // Instead", empty when there is none; offlineAction() chooses it.
    QString offlineActionTitle() const;
    Q_INVOKABLE void offlineAction();
    std::optional<OfflineUnopened> offlineUnopened() const
    {
        return Qivo::offlineUnopened(m_state, m_unopened, m_unopenedError, m_phones, m_phoneServiceRunning);
    }
    bool offlineShimmers() const { return Qivo::offlineTitleShimmers(m_state, m_connecting, m_phoneServiceRunning); }
    DeviceInfo offlineInfo() const { return m_remembered.value_or(DeviceInfo::placeholder()); }
    QImage offlineImage() const { return m_remembered ? m_rememberedPicture : QImage(); }
    QVariant offlineImageValue() const { return offlineImage(); }
    QSizeF offlinePhoneSize() const { return Qivo::offlinePhoneSize(offlineInfo()); }
    bool offlineRevealed() const { return m_offlineRevealed; }

    const StorageSheetValues &storageSheet() const { return m_shown.storageSheet; }
    const DeviceDetailsValues &details() const { return m_shown.details; }
    bool detailsCopied() const { return m_detailsCopied; }
    QList<DetailSection> sections() const;

    // The mock-up's frame for the space offered beside the panel.
    Q_INVOKABLE QSizeF mockupSize(double availableHeight) const;
    Q_INVOKABLE void reportPanelHeight(double height);
    Q_INVOKABLE void selectPhone(const QString &udid);
    // The phone menu's rows: udid, title, trailing, checked, disabled; and
    // the busy note last when the application is busy.
    Q_INVOKABLE QVariantList switcherMenu() const;
    Q_INVOKABLE void openSwitcher(const QRectF &anchor);
    Q_INVOKABLE void openCableDialog(const QRectF &anchor);
    Q_INVOKABLE void rename(const QRectF &anchor);
    Q_INVOKABLE void showStorage();
    Q_INVOKABLE void showDeviceDetails();
    Q_INVOKABLE void showBackups();
    Q_INVOKABLE void showClean();
    Q_INVOKABLE void showApps();
    // The layout appeared (or another phone became current). The refreshes
    // start from the event loop: they may change the model while the view
    // is still making the layout.
    Q_INVOKABLE void connectedLayoutAppeared();
    Q_INVOKABLE void pageAppeared();
    Q_INVOKABLE void storageSheetAppeared();
    Q_INVOKABLE void copyDetails();
    // Writes the PNG of the details to the chosen file; the error text to
    // show, or empty on success.
    Q_INVOKABLE QString saveDetailsImage(const QUrl &location);
    // Asks the desktop's save chooser for the file, then writes it; the
    // outcome comes through detailsImageSaved. Cancelled, or with no image
    // to write, nothing is written and nothing said.
    Q_INVOKABLE void chooseDetailsImageFile();
    QImage detailsImage() const;

Q_SIGNALS:
    // What the sheet says of a save: where the image went, or why it did
    // not (`failed`).
    void detailsImageSaved(const QString &note, bool failed);
    void deviceChanged();
    void batteryChanged();
    void screenImageChanged();
    void homeScreenChanged();
    void headerChanged();
    void switcherIsMenuChanged();
    void batteryTileChanged();
    void storagePanelChanged();
    void appsPanelChanged();
    void maintenanceSummaryChanged();
    void offlineChanged();
    void storageSheetChanged();
    void detailsChanged();
    void panelHeightChanged();
    void offlineRevealedChanged();
    void detailsCopiedChanged();

private:
    Environment m_environment;
    // What the panels and sheets show, kept so that a change announces only
    // the values it moved.
    struct Shown
    {
        DeviceHeaderValues header;
        MetricTileValues batteryTile;
        StoragePanelValues storagePanel;
        AppsPanelValues appsPanel;
        StorageSheetValues storageSheet;
        DeviceDetailsValues details;
    };
    Shown shownValues() const;
    DeviceHeaderValues headerValues() const;
    StoragePanelValues storagePanelValues() const;
    DeviceDetailsValues detailsValues() const;
    // Recomputes what is shown and announces what moved; `emitters` are the
    // signals of the plain properties the caller changed.
    void update(std::initializer_list<void (DashboardModel::*)()> emitters = {});
    void restartReveal();
    void setOfflineRevealed(bool revealed);

    DeviceState m_state = DeviceStates::Disconnected {};
    std::optional<ConnectedDevice> m_device;
    QList<PhoneSummary> m_phones;
    bool m_phoneServiceRunning = true;
    std::optional<PhoneSummary> m_switchingTo;
    std::optional<PhoneSummary> m_connecting;
    std::optional<PhoneSummary> m_unopened;
    DeviceError m_unopenedError;
    std::optional<DeviceInfo> m_remembered;
    QImage m_rememberedPicture;
    QImage m_lastScreenshot;
    QImage m_screenPicture;
    std::optional<HomeScreen> m_homeScreen;
    std::optional<CableLink> m_cableLink;
    QList<SoftwareRelease> m_releases;
    AppsSnapshot m_apps;
    bool m_photoUsageGaveUp = false;
    std::optional<qint64> m_reclaimableBytes;
    ReclaimableInputs m_reclaimable;
    QString m_maintenanceSummary;
    bool m_busy = false;
    std::optional<QList<StoredBackup>> m_backups;
    QPointer<Qivo::DesignSystem::MenuCardPresenter> m_presenter;

    double m_panelHeight = 0;
    bool m_offlineRevealed = true;
    quint64 m_revealGeneration = 0;
    bool m_detailsCopied = false;
    DashboardTexts m_texts = DashboardTexts::current();
    Shown m_shown;
    int m_detailsImageAsk = 0; // the save chooser's request being answered
};

} // namespace Qivo

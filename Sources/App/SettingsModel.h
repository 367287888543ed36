// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Platform/Workspace/DesktopOpener.h"

#include "App/AppLanguage.h"
#include "Backup/Service/BackupIntegrity.h"
#include "Backup/Service/BackupSettings.h"
#include "DesignSystem/MenuCard.h"
// The export naming the media library copies by.
#include "Media/Library/MediaExportStore.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace Qivo {

class AppState;
class Settings;

// The stored `mediaExportNaming`; "captureDate" gives CaptureDate, anything
// else (also nothing) Original.
MediaExportNaming storedMediaExportNaming(const Settings &settings);

// The address of the support contact; it must form a valid mailto: URL.
inline const QString supportEmailAddress = QStringLiteral("support@qivo.example");

// "~/" and the rest for a path inside the home folder (not the home folder
// itself); any other path unchanged.
QString abbreviatedPath(const QString &path, const QString &home);

// The choices of one settings dropdown, built when the menu opens.
class SettingsChoices : public Qivo::DesignSystem::MenuCardSource
{
public:
    explicit SettingsChoices(std::function<QList<Qivo::DesignSystem::MenuCardItem>()> build, QObject *parent)
        : Qivo::DesignSystem::MenuCardSource(parent)
        , m_build(std::move(build))
    {
    }
    QList<Qivo::DesignSystem::MenuCardItem> menuCardItems() override { return m_build(); }

private:
    std::function<QList<Qivo::DesignSystem::MenuCardItem>()> m_build;
};

// The settings sheet: every choice is read from the stored settings when the
// sheet opens and written the moment the user makes it. No service is told;
// each reads the stored value when it next needs it. Main thread only.
class SettingsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Qivo::AppState *appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(QString displayBackupPath READ displayBackupPath NOTIFY changed)
    Q_PROPERTY(QString backupPath READ backupPath NOTIFY changed)
    Q_PROPERTY(QString backupCopyMethod READ backupCopyMethod NOTIFY changed)
    Q_PROPERTY(QString backupLocationNote READ backupLocationNote NOTIFY changed)
    Q_PROPERTY(QString autoBackupTitle READ autoBackupTitle NOTIFY changed)
    Q_PROPERTY(QString retentionTitle READ retentionTitle NOTIFY changed)
    Q_PROPERTY(QString retentionDetail READ retentionDetail NOTIFY changed)
    Q_PROPERTY(QString exportNamingTitle READ exportNamingTitle NOTIFY changed)
    Q_PROPERTY(QString exportNamingDetail READ exportNamingDetail NOTIFY changed)
    Q_PROPERTY(QString languageTitle READ languageTitle NOTIFY changed)
    Q_PROPERTY(QString languageDetail READ languageDetail NOTIFY changed)
    Q_PROPERTY(bool languageChanged READ languageChanged NOTIFY changed)
    Q_PROPERTY(bool showsUpdates READ showsUpdates CONSTANT)
    Q_PROPERTY(QString supportAddress READ supportAddress CONSTANT)
    Q_PROPERTY(Qivo::DesignSystem::MenuCardSource *autoBackupMenu READ autoBackupMenu CONSTANT)
    Q_PROPERTY(Qivo::DesignSystem::MenuCardSource *retentionMenu READ retentionMenu CONSTANT)
    Q_PROPERTY(Qivo::DesignSystem::MenuCardSource *exportNamingMenu READ exportNamingMenu CONSTANT)
    Q_PROPERTY(Qivo::DesignSystem::MenuCardSource *languageMenu READ languageMenu CONSTANT)

public:
    // Outside effects, replaced by tests.
    struct Effects
    {
        // Asks for a folder; `done` gets the one the user picked, or none
        // when cancelled.
        std::function<void(const QString &startFolder, std::function<void(const std::optional<QString> &)> done)>
            chooseFolder;
        std::function<void(const QString &path)> reveal;
        // Opens a link with the desktop's handler and answers whether one
        // took it (DesktopOpener::standard).
        DesktopOpener::Open openUrl;
        // Puts a text on the clipboard.
        std::function<void(const QString &text)> copyText;
        std::function<void()> relaunch;
        // How the backup folder's volume can share files into kept copies,
        // found away from the main thread; none: not asked.
        std::function<QFuture<BackupIntegrity::CloneSupport>(const QString &folder)> probeCopyMethod;
        // Whether files on the folder's volume can be the user's alone
        // (VolumeFacts::keepsFilesPrivate); none: not asked.
        std::function<QFuture<bool>(const QString &folder)> probePrivacy;
        static Effects standard(SettingsModel &model);
    };

    explicit SettingsModel(QObject *parent = nullptr);
    SettingsModel(Settings &settings, Effects effects, QObject *parent = nullptr);

    AppState *appState() const { return m_state; }
    void setAppState(AppState *state);

    QString backupPath() const { return m_backupPath; }
    QString displayBackupPath() const;
    // How kept copies share the unchanged files of the latest backup on the
    // folder's volume, under the folder; empty until the probe has answered.
    QString backupCopyMethod() const;
    const std::optional<BackupIntegrity::CloneSupport> &copyMethod() const { return m_copyMethod; }
    // The folder row's note: the copy method and, on a drive that cannot keep
    // files private to their owner, that warning with encryption as the remedy.
    QString backupLocationNote() const;
    AutoBackupInterval autoBackup() const { return m_autoBackup; }
    BackupRetention retention() const { return m_retention; }
    MediaExportNaming exportNaming() const { return m_exportNaming; }
    AppLanguage language() const { return m_language; }
    QString autoBackupTitle() const;
    QString retentionTitle() const;
    QString retentionDetail() const;
    QString exportNamingTitle() const;
    QString exportNamingDetail() const;
    QString languageTitle() const { return displayName(m_language); }
    QString languageDetail() const;
    bool languageChanged() const { return m_languageChanged; }
    bool showsUpdates() const;
    QString supportAddress() const { return supportEmailAddress; }

    void selectAutoBackupInterval(AutoBackupInterval interval);
    void selectBackupRetention(BackupRetention retention);
    void selectExportNaming(MediaExportNaming naming);
    void selectLanguage(AppLanguage language);

    // The dropdowns' choices, the current one checked; choosing one selects it.
    Qivo::DesignSystem::MenuCardSource *autoBackupMenu() const { return m_autoBackupMenu; }
    Qivo::DesignSystem::MenuCardSource *retentionMenu() const { return m_retentionMenu; }
    Qivo::DesignSystem::MenuCardSource *exportNamingMenu() const { return m_exportNamingMenu; }
    Qivo::DesignSystem::MenuCardSource *languageMenu() const { return m_languageMenu; }
    Q_INVOKABLE void chooseBackupFolder();
    Q_INVOKABLE void revealBackupFolder();
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void contactSupport();
    Q_INVOKABLE void showSupportReport();
    Q_INVOKABLE void relaunchApplication();
    Q_INVOKABLE void close();

Q_SIGNALS:
    void appStateChanged();
    void changed();

private:
    void tellNoMailProgram();
    template <typename T>
    QList<Qivo::DesignSystem::MenuCardItem> choiceItems(
        const QList<std::pair<T, QString>> &choices, T current, void (SettingsModel::*select)(T));
    void makeMenus();
    void probeCopyMethod();
    void probePrivacy();

    Settings &m_settings;
    Effects m_effects;
    QPointer<AppState> m_state;
    QString m_backupPath;
    AppLanguage m_language;
    bool m_languageChanged = false;
    MediaExportNaming m_exportNaming;
    AutoBackupInterval m_autoBackup;
    BackupRetention m_retention;
    std::optional<BackupIntegrity::CloneSupport> m_copyMethod;
    std::optional<bool> m_keepsPrivate;
    quint64 m_copyProbe = 0; // moves on with every probe; older answers are dropped
    SettingsChoices *m_autoBackupMenu = nullptr;
    SettingsChoices *m_retentionMenu = nullptr;
    SettingsChoices *m_exportNamingMenu = nullptr;
    SettingsChoices *m_languageMenu = nullptr;
};

} // namespace Qivo

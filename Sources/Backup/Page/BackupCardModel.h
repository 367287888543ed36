// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Backup/Page/BackupCardRules.h"
#include "Backup/Service/VolumeFacts.h"
#include "DesignSystem/MenuCard.h"
#include "Platform/Text/Localizer.h"

#include <QFuture>
#include <QObject>
#include <QRectF>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace Qivo {

class BackupPageContext;
struct PasswordEntry;

// The one folder chooser of the backup folder, for the preflight and the
// settings: the desktop's folder chooser is open while `isOpen`, starting in
// `currentFolder`, and hands back the folder or the cancel. The chooser
// stores nothing itself, creates nothing and rescans nothing. Main thread
// only.
class BackupFolderChooser : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the backup card holds the chooser")
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY openChanged)
    Q_PROPERTY(QUrl currentFolder READ currentFolder NOTIFY openChanged)

public:
    using QObject::QObject;

    bool isOpen() const { return bool(m_done); }
    QUrl currentFolder() const { return m_currentFolder; }
    // Opens the dialog at `startFolder`; `done` is told the chosen folder's
    // path, or none when cancelled. A second request replaces the first,
    // which is told none.
    void choose(const QString &startFolder, std::function<void(const std::optional<QString> &folder)> done);

    Q_INVOKABLE void accept(const QUrl &folder);
    Q_INVOKABLE void reject();

Q_SIGNALS:
    void openChanged();

private:
    void finish(const std::optional<QString> &folder);
    QUrl m_currentFolder;
    std::function<void(const std::optional<QString> &)> m_done;
    int m_ask = 0; // the chooser's request being answered
};

// The backup card of the connected phone, shown in full on the backups page
// and compact on the dashboard: what the service does or did, the last
// backup or the first-backup estimate, and the start, cancel, result and
// encryption actions with their dialogs. Main thread only.
class BackupCardModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the backups page holds the card")
    Q_PROPERTY(QString headline READ headline NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(QString detailHelp READ detailHelp NOTIFY changed)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY changed)
    Q_PROPERTY(QString percentText READ percentText NOTIFY changed)
    Q_PROPERTY(QString largePercentText READ largePercentText NOTIFY changed)
    Q_PROPERTY(bool showsLargePercent READ showsLargePercent NOTIFY changed)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(Actions actions READ actions NOTIFY changed)
    Q_PROPERTY(bool canReveal READ canReveal NOTIFY changed)
    Q_PROPERTY(bool controlsLocked READ controlsLocked NOTIFY changed)
    Q_PROPERTY(EncryptionControl encryptionControl READ encryptionControl NOTIFY changed)
    Q_PROPERTY(Qivo::DesignSystem::MenuCardSource *passwordMenu READ passwordMenu CONSTANT)
    Q_PROPERTY(Qivo::BackupFolderChooser *folderChooser READ folderChooser CONSTANT)
    Q_PROPERTY(Qivo::Localizer *strings READ strings CONSTANT)

public:
    // The action row.
    enum class Actions { Idle, RunningBackup, RunningRestore, Succeeded, Failed };
    Q_ENUM(Actions)
    enum class EncryptionControl { None, TurnOn, PasswordMenu };
    Q_ENUM(EncryptionControl)

    explicit BackupCardModel(BackupPageContext &context, QObject *parent = nullptr);
    ~BackupCardModel() override;

    BackupCardRules::Inputs inputs() const;

    QString headline() const { return m_headline; }
    QString detail() const { return m_detail; }
    QString detailHelp() const { return m_detailHelp; }
    QString badgeText() const { return m_badge; }
    QString percentText() const { return m_percent; }
    QString largePercentText() const { return m_largePercent; }
    bool showsLargePercent() const { return m_showsLargePercent; }
    bool isRunning() const { return m_running; }
    double progress() const { return m_progress; }
    Actions actions() const { return m_actions; }
    bool canReveal() const { return m_canReveal; }
    bool controlsLocked() const { return m_locked; }
    EncryptionControl encryptionControl() const { return m_encryption; }
    DesignSystem::MenuCardSource *passwordMenu() const { return m_passwordMenu; }
    BackupFolderChooser *folderChooser() const { return m_chooser; }
    // The text lookup of the card's fixed labels.
    Localizer *strings() const { return m_strings; }

    // The start button, whose frame in the host the preflight dialog points
    // at (an all-zero frame centres it).
    Q_INVOKABLE void startBackup(QRectF startFrame = {});
    // Starts a backup of the connected phone without asking.
    Q_INVOKABLE void startNow();
    Q_INVOKABLE void cancelBackup();
    Q_INVOKABLE void resetStatus();
    Q_INVOKABLE void showLog();
    Q_INVOKABLE void revealLastBackup();

    // The first-backup dialog: destination and expected size, or the choice
    // of another folder when the volume holds less than expected.
    void showPreflight(QRectF startFrame);
    // The chooser of the not-enough-space dialog: true once a folder was
    // chosen and stored as `backupDirectory`.
    void chooseBackupDirectory(std::function<void(bool chosen)> done);
    std::optional<qint64> estimatedBackupBytes() const;

    // The question a run asks when no safety copy of the previous backup
    // fits on the volume: true only on the user's yes while the phone is
    // still the one connected.
    QFuture<bool> askWithoutSafetyCopy(const QString &udid);

    // The encryption and password conversations.
    Q_INVOKABLE void turnOnEncryption() { askEncryptionChange(true, false); }
    void askEncryptionChange(bool turningOn, bool refused);
    void askCurrentPassword(bool refused);

Q_SIGNALS:
    void changed();

private:
    struct Conversation
    {
        QUuid connection;
        QString udid;
        bool wireless = false;
    };
    // What the first-backup dialog reads of the backup folder, on a worker.
    struct PreflightFacts
    {
        // The readers asked; an empty one is not asked.
        struct Readers
        {
            std::function<std::optional<VolumeFacts::VolumeSpace>(const QString &folder)> volumeSpace;
            std::function<bool(const QString &folder)> keepsFilesPrivate;
        };
        std::optional<VolumeFacts::VolumeSpace> volume;
        bool readableByAnyone = false; // the drive keeps no owners' rights
        static PreflightFacts read(const Readers &readers, const QString &folder);
    };
    void presentPreflight(
        QRectF startFrame, std::optional<qint64> estimate, const QString &folder, const PreflightFacts &facts);
    void refresh();
    std::optional<Conversation> beginConversation() const;
    void runEncryptionChange(bool turningOn, Conversation talk, std::shared_ptr<PasswordEntry> entry);
    void judgeEncryptionChange(bool turningOn, Conversation talk, const BackupService::CommandOutcome &outcome);
    void askNewPassword(Conversation talk, std::shared_ptr<PasswordEntry> current);
    void runPasswordChange(Conversation talk, QString current, std::shared_ptr<PasswordEntry> fresh);
    void presentResult(const QString &title, const QString &message);
    QList<DesignSystem::MenuCardItem> passwordMenuItems();

    BackupPageContext &m_context;
    DesignSystem::MenuCardSource *m_passwordMenu;
    BackupFolderChooser *m_chooser;
    Localizer *m_strings;

    QString m_headline;
    QString m_detail;
    QString m_detailHelp;
    QString m_badge;
    QString m_percent;
    QString m_largePercent;
    bool m_showsLargePercent = false;
    bool m_running = false;
    double m_progress = 0;
    Actions m_actions = Actions::Idle;
    bool m_canReveal = false;
    bool m_locked = false;
    EncryptionControl m_encryption = EncryptionControl::None;
};

} // namespace Qivo

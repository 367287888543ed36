// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesignSystem/OperationPhase.h"
#include "DeviceServices/DiagnosticLogs.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace Qivo {

class CleanMediaPort;
class Settings;

// The clean page's model: what the user picked per kind, the state of the
// phone's crash logs, the expanded row and the clean run's outcome. It does
// no device work itself: crash logs go through the two injected operations,
// photos and videos through the media model during the run. Main thread only;
// every asynchronous result is applied only while the session it started in
// is still current (only a change of phone renews it).
class CleanModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase run READ run NOTIFY runChanged)
    Q_PROPERTY(bool logsPicked READ logsPicked WRITE setLogsPicked NOTIFY logsPickedChanged)

public:
    enum class Kind { Duplicates, Screenshots, Recordings, Logs, LargeVideos, OldMedia };
    Q_ENUM(Kind)
    static const QList<Kind> &allKinds();
    static QString rawValue(Kind kind);
    static std::optional<Kind> kindFromRaw(const QString &raw);

    struct LogsState
    {
        enum class Case { Measured, Unknown, Measuring, Clearing, Unavailable };
        Case state = Case::Unknown;
        DiagnosticLogs::Summary summary; // meaningful only when measured
        std::optional<DeviceError> error; // why it is unavailable

        static LogsState measured(DiagnosticLogs::Summary s) { return { Case::Measured, s, std::nullopt }; }
        static LogsState unavailable(const DeviceError &e) { return { Case::Unavailable, {}, e }; }
        static LogsState of(const DeviceResult<DiagnosticLogs::Summary> &result)
        {
            return result ? measured(*result) : unavailable(result.error());
        }
        bool isMeasured() const { return state == Case::Measured; }
        bool operator==(const LogsState &other) const
        {
            return state == other.state && (state != Case::Measured || summary == other.summary)
                && (state != Case::Unavailable || error == other.error);
        }
    };

    using Picks = QHash<Kind, QSet<QString>>;
    // Measures, or removes and measures what is left; the DeviceError when
    // the phone's crash-report store was out of reach.
    using LogOperation = std::function<QFuture<DeviceResult<DiagnosticLogs::Summary>>(const QString &udid)>;

    // The real operations (DiagnosticLogs on a worker) and the user's settings.
    explicit CleanModel(QObject *parent = nullptr);
    // `defaults` must outlive the model.
    CleanModel(Settings &defaults, LogOperation measure, LogOperation clear, QObject *parent = nullptr);

    // Asked before the run and the log clearing start; false refuses them.
    std::function<bool()> canStartOperation = [] { return true; };
    // The ledger of what was done for the user: bytes the log clearing freed.
    std::function<void(qint64 freedBytes, qint64 photosRemoved, const QString &udid)> recordCleanup;
    // The run and the log clearing while in flight; the application's busy
    // state follows it through activeWriteCountChanged.
    int activeWriteCount() const { return m_activeWriteCount; }
    void setActiveWriteCount(int count);

    const LogsState &logs() const { return m_logs; }
    const std::optional<QString> &currentUDID() const { return m_udid; }
    QUuid session() const { return m_session; }
    const std::optional<Kind> &expanded() const { return m_expanded; }
    void setExpanded(const std::optional<Kind> &kind);
    const Picks &picked() const { return m_picked; }
    void setPicked(const Picks &picks);
    bool logsPicked() const { return m_logsPicked; }
    void setLogsPicked(bool picked);
    const DesignSystem::OperationPhase &run() const { return m_run; }

    // A new phone (or none): new session, nothing measured, picked or
    // expanded, no outcome. The same phone again changes nothing.
    void updateDevice(const std::optional<QString> &udid);
    // Measures the current phone's crash logs when they are not known yet.
    void measureLogsIfNeeded();
    void setPicks(const QSet<QString> &ids, Kind kind);
    void togglePick(const QString &id, Kind kind);
    QSet<QString> pickedIDs() const;
    // The stored move folder while it exists as a directory; else none.
    std::optional<QString> cleanMoveFolder() const;
    void setCleanMoveFolder(const QString &path);

    // Clears the logs, deletes the selected duplicates and moves the picked
    // media to `folder`; the outcome lands in run(). The future finishes when
    // the run is over (or was refused).
    QFuture<void> runClean(CleanMediaPort &media, bool includeDuplicates, const std::optional<QString> &folder);
    // The run's log step: removes the crash logs and measures what is left.
    QFuture<void> clearLogs();

    // The outcome texts of a run (byte text of what was freed).
    static QString byteText(qint64 bytes);

Q_SIGNALS:
    void currentUDIDChanged();
    void logsChanged();
    void expandedChanged();
    void pickedChanged();
    void logsPickedChanged();
    void runChanged();
    void activeWriteCountChanged();

private:
    friend class CleanRun;
    void setLogs(const LogsState &logs);
    void setRun(const DesignSystem::OperationPhase &run);
    void finishedPickChange();

    Settings *m_defaults;
    LogOperation m_measure;
    LogOperation m_clear;
    int m_activeWriteCount = 0;
    std::optional<QString> m_udid;
    QUuid m_session = QUuid::createUuid();
    LogsState m_logs;
    std::optional<Kind> m_expanded;
    Picks m_picked;
    bool m_logsPicked = true;
    DesignSystem::OperationPhase m_run;
};

} // namespace Qivo

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace Qivo {

class Settings;

// Four running totals of what the application has done for the user: bytes
// freed on phones, photos and videos removed, backups made and bytes copied.
// They never decrease and are stored under `maintenanceLedger` after every
// change. Work on a phone whose UDID begins with "debug-fixture" (a test
// fixture) is never recorded.
//
// Main thread only, except that shared() may be first called from any thread.
class MaintenanceLedger : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application holds the one ledger.")
    Q_PROPERTY(QString summaryLine READ summaryLines NOTIFY totalsChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY totalsChanged)

public:
    struct Totals
    {
        qint64 freedBytes = 0;
        qint64 photosRemoved = 0;
        qint64 backups = 0;
        qint64 transferredBytes = 0;
        bool operator==(const Totals &) const = default;
    };

    // The process-wide ledger over the standard settings; in memory only
    // (no store) under the test harness.
    static MaintenanceLedger &shared();

    // Reads the totals from `store` (none: memory only, starting at zero).
    // A missing or unreadable stored value gives zero and is left in place
    // until the next record overwrites it. The store must outlive the ledger.
    explicit MaintenanceLedger(Settings *store, QObject *parent = nullptr);

    Totals totals() const { return m_totals; }
    bool isEmpty() const { return m_totals == Totals {}; }

    // Negative amounts count as zero; nothing to add changes and writes nothing.
    void recordCleanup(qint64 freedBytes, qint64 photosRemoved, const QString &udid);
    void recordBackup(const QString &udid);
    void recordTransfer(qint64 bytes, const QString &udid);

    // One line of the non-zero totals, joined by " · "; empty when all are zero.
    QString summaryLines() const;

    // The stored form: compact JSON with the four integer keys, and back.
    static QByteArray encode(const Totals &totals);
    static std::optional<Totals> decode(const QByteArray &data);
    // Text of a byte count in summaries: the byte-count text below 10^9,
    // gigabytes with " GB" from there on.
    static QString byteText(qint64 bytes);

Q_SIGNALS:
    void totalsChanged();

private:
    void apply(const Totals &next);

    Settings *m_store;
    Totals m_totals;
};

} // namespace Qivo

// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/MaintenanceLedger.h"

#include "DesignSystem/Tile.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>
#include <limits>

namespace Qivo {

namespace {

// Keeps the running totals in memory and mirrors them to the settings as JSON. Each record method
// turns away fixture phones, copies the current totals, adds to the copy and hands it to apply(),
// the one place that stores and signals a change. The constructor reads the stored form back
// through decode(), which accepts all the fields or none.
bool isFixture(const QString &udid)
{
    return udid.startsWith(QLatin1String("debug-fixture"));
}

// Totals that would pass the 64-bit range stay at its end instead of wrapping.
qint64 saturatedAdd(qint64 total, qint64 amount)
{
    // The builtin returns true when the sum does not fit. The amounts added here are never
    // negative, so only the upper end can be passed: 5 below the maximum plus 10 gives the
    // maximum.
    qint64 sum = 0;
    if (__builtin_add_overflow(total, amount, &sum))
        return std::numeric_limits<qint64>::max();
    return sum;
}

// These names are the stored format. With one renamed, decode() would refuse what was saved before
// and the totals would start again at zero.
const QString freedKey = QStringLiteral("freedBytes");
const QString photosKey = QStringLiteral("photosRemoved");
const QString backupsKey = QStringLiteral("backups");
const QString transferredKey = QStringLiteral("transferredBytes");

std::optional<qint64> integerField(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    // A missing key yields an undefined value and ends here too, as does a number written as a
    // string.
    if (!value.isDouble())
        return std::nullopt;
    // Whole numbers that fit 64 bits are kept as integers by the parser; a
    // double counts only when it is whole and in range (5.0 yes, 1.5 no).
    const QVariant number = value.toVariant();
    // Taken before any conversion to double, which is exact only up to 2^53: 9007199254740993
    // would come back as 9007199254740992.
    if (number.typeId() == QMetaType::LongLong)
        return number.toLongLong();
    const double x = value.toDouble();
    // The bounds lie just inside the 64-bit range (about 9.22e18), so the cast below is always
    // defined. NaN fails the first test, since it differs from itself.
    if (std::trunc(x) != x || x < -9.2e18 || x > 9.2e18)
        return std::nullopt;
    return static_cast<qint64>(x);
}

} // namespace

MaintenanceLedger &MaintenanceLedger::shared()
{
    // A function-local static is initialised once even when threads race for it. The ledger is
    // never deleted, so it can still be used during shutdown.
    static MaintenanceLedger *const ledger = [] {
        auto *created = new MaintenanceLedger(runsUnderTestHarness() ? nullptr : &Settings::standard());
        // It belongs to the main thread whoever asks first.
        if (QCoreApplication *app = QCoreApplication::instance())
            created->moveToThread(app->thread());
        return created;
    }();
    return *ledger;
}

MaintenanceLedger::MaintenanceLedger(Settings *store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
    if (!m_store)
        return;
    if (const std::optional<QByteArray> data = m_store->dataValue(SettingsKey::maintenanceLedger))
        m_totals = decode(*data).value_or(Totals {});
}

QByteArray MaintenanceLedger::encode(const Totals &totals)
{
    const QJsonObject object { { freedKey, totals.freedBytes }, { photosKey, totals.photosRemoved },
        { backupsKey, totals.backups }, { transferredKey, totals.transferredBytes } };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<MaintenanceLedger::Totals> MaintenanceLedger::decode(const QByteArray &data)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const auto freed = integerField(object, freedKey);
    const auto photos = integerField(object, photosKey);
    const auto backups = integerField(object, backupsKey);
    const auto transferred = integerField(object, transferredKey);
    // One bad field rejects the whole value, so totals from a half-readable record are never mixed
    // with zeros.
    if (!freed || !photos || !backups || !transferred)
        return std::nullopt;
    // Filled by position: the order must follow the members of Totals, as all four have the same
    // type and a swap would compile.
    return Totals { *freed, *photos, *backups, *transferred };
}

void MaintenanceLedger::apply(const Totals &next)
{
    // Also met when a total already stands at its limit: the sum is unchanged, so nothing is
    // written or signalled.
    if (next == m_totals)
        return;
    // Updated and stored before the signal, so listeners read the new totals.
    m_totals = next;
    if (m_store)
        m_store->setValue(SettingsKey::maintenanceLedger, encode(m_totals));
    Q_EMIT totalsChanged();
}

void MaintenanceLedger::recordCleanup(qint64 freedBytes, qint64 photosRemoved, const QString &udid)
{
    if ((freedBytes <= 0 && photosRemoved <= 0) || isFixture(udid))
        return;
    Totals next = m_totals;
    // One amount may be negative while the other counts: -5 bytes with 3 photos adds 0 and 3,
    // which keeps the totals from falling.
    next.freedBytes = saturatedAdd(next.freedBytes, std::max<qint64>(freedBytes, 0));
    next.photosRemoved = saturatedAdd(next.photosRemoved, std::max<qint64>(photosRemoved, 0));
    apply(next);
}

void MaintenanceLedger::recordBackup(const QString &udid)
{
    if (isFixture(udid))
        return;
    Totals next = m_totals;
    next.backups = saturatedAdd(next.backups, 1);
    apply(next);
}

void MaintenanceLedger::recordTransfer(qint64 bytes, const QString &udid)
{
    if (bytes <= 0 || isFixture(udid))
        return;
    Totals next = m_totals;
    next.transferredBytes = saturatedAdd(next.transferredBytes, bytes);
    apply(next);
}

QString MaintenanceLedger::byteText(qint64 bytes)
{
    return Qivo::DesignSystem::sizeText(bytes);
}

QString MaintenanceLedger::summaryLines() const
{
    QStringList entries;
    // Zero totals are left out before joining, so they leave no separator: with 2 backups alone
    // the line is just the backups text.
    if (m_totals.freedBytes >= 1)
        entries.append(localized(u"ledger.freed", byteText(m_totals.freedBytes)));
    if (m_totals.photosRemoved >= 1)
        entries.append(localized(u"ledger.photos", m_totals.photosRemoved));
    if (m_totals.backups >= 1)
        entries.append(localized(u"ledger.backups", m_totals.backups));
    if (m_totals.transferredBytes >= 1)
        entries.append(localized(u"ledger.transferred", byteText(m_totals.transferredBytes)));
    return entries.join(QStringLiteral(" \u00B7 "));
}

} // namespace Qivo

#include "moc_MaintenanceLedger.cpp"

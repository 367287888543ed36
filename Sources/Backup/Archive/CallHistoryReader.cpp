// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Archive/CallHistoryReader.h"

#include "Backup/Archive/BackupDates.h"
#include "DeviceServices/SQLiteFile.h"

#include <sqlite3.h>

#include <cmath>

namespace Qivo::BackupContents {

const PhoneDatabase callHistoryDatabase { QStringLiteral("HomeDomain"),
    QStringLiteral("Library/CallHistoryDB/CallHistory.storedata") };

namespace {

// The other party's address is text on most systems and a blob on some; a
// blob is read as text up to its first NUL, as SQLite hands it out.
QString addressColumn(sqlite3_stmt *stmt, int column)
{
    if (isNull(stmt, column))
        return {};
    if (const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)))
        return QString::fromUtf8(text);
    return QString::fromUtf8(blobColumn(stmt, column).value_or(QByteArray()));
}

// A duration that is no finite number of seconds, or beyond any count, is 0.
double durationColumn(sqlite3_stmt *stmt, int column)
{
    const double seconds = realColumn(stmt, column).value_or(0);
    return std::isfinite(seconds) && std::fabs(seconds) < 9.2233720368547758e18 ? seconds : 0;
}

void callFromRow(sqlite3_stmt *stmt, QList<Call> &calls)
{
    Call call;
    if (const auto seconds = realColumn(stmt, 0))
        call.date = dateFromReferenceSeconds(*seconds);
    call.number = addressColumn(stmt, 1);
    call.outgoing = flagColumn(stmt, 2);
    call.answered = flagColumn(stmt, 3);
    call.durationSeconds = durationColumn(stmt, 4);
    const auto provider = textColumn(stmt, 5);
    call.faceTime = provider && provider->contains(u"FaceTime");
    calls.append(call);
}

} // namespace

ReadResult<QList<Call>> readCallsAt(const QString &path)
{
    auto opened = openDatabaseCopy(path);
    if (!opened.ok())
        return opened.error();
    SQLiteFile &file = **opened;
    const bool hasCalls = file.tableExists(QStringLiteral("ZCALLRECORD"));
    if (file.hasReadError())
        return *file.readError();
    if (!hasCalls)
        return QList<Call>();
    const QSet<QString> columns = file.columnNames(QStringLiteral("ZCALLRECORD"));
    const QByteArray sql = "SELECT ZDATE, ZADDRESS, ZORIGINATED, ZANSWERED, ZDURATION, "
        + columnOrFallback(columns, "ZSERVICE_PROVIDER") + " FROM ZCALLRECORD ORDER BY ZDATE DESC";
    QList<Call> calls;
    forEachRow(file, sql, [&calls](sqlite3_stmt *stmt) { callFromRow(stmt, calls); });
    if (file.hasReadError())
        return *file.readError();
    return calls;
}

QFuture<ReadResult<QList<Call>>> readCalls(BackupArchive &archive)
{
    return readDatabase<QList<Call>>(archive, callHistoryDatabase, {}, &readCallsAt);
}

} // namespace Qivo::BackupContents

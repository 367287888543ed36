// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/PhotoLibrary/PhotoLibraryStatements.h"

#include "Media/PhotoLibrary/PhotoLibraryLog.h"
#include "Platform/Text/SafeFileName.h"

#include <limits>

namespace Qivo::PhotoLibraryReader {

namespace {

// Runs SQL text one statement at a time and hands each row to a callback, on which the table,
// column and key queries are built. SQLite errors and cancellation both leave as a ReadFailure
// exception, and the owning pointer finalizes the statement on that path too. A callback may use
// the statement only during its call.
struct Finalize
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};

} // namespace

// An empty function means the read cannot be cancelled.
void Statements::checkCancelled() const
{
    if (m_cancelled && m_cancelled())
        throw ReadFailure {};
}

void Statements::run(const QString &sql, const std::function<void(sqlite3_stmt *)> &row) const
{
    checkCancelled();
    sqlite3_stmt *raw = nullptr;
    const QByteArray text = sql.toUtf8();
    const int prepared = sqlite3_prepare_v2(m_db, text.constData(), -1, &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, Finalize> statement(raw);
    // SQLite reports success with a null statement when the text holds no SQL, so both are
    // checked.
    if (prepared != SQLITE_OK || !statement)
        throw ReadFailure {};
    for (;;) {
        checkCancelled();
        const int step = sqlite3_step(statement.get());
        if (step == SQLITE_ROW) {
            row(statement.get());
            continue;
        }
        if (step != SQLITE_DONE)
            throw ReadFailure {};
        return;
    }
}

bool Statements::tableExists(const QString &name) const
{
    bool found = false;
    // Doubling the quotes keeps the name inside its literal: a'b becomes 'a''b'. The comparison is
    // case-sensitive, and views do not count.
    run(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = '")
            + QString(name).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\''),
        [&](sqlite3_stmt *) { found = true; });
    return found;
}

QSet<QString> Statements::tableColumns(const QString &table) const
{
    QSet<QString> columns;
    run(QStringLiteral("PRAGMA table_info(") + quotedIdentifier(table) + QLatin1Char(')'), [&](sqlite3_stmt *s) {
        if (!columnIsNull(s, 1))
            columns.insert(columnText(s, 1));
    });
    return columns;
}

QSet<qint64> Statements::readPrimaryKeys(const QString &sql) const
{
    QSet<qint64> keys;
    // The key must be the query's first column; a NULL there would be read as 0.
    run(sql, [&](sqlite3_stmt *s) { keys.insert(sqlite3_column_int64(s, 0)); });
    return keys;
}

QString quotedIdentifier(const QString &name)
{
    QString inner = name;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QString columnText(sqlite3_stmt *statement, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    if (!text)
        return QString();
    // Asked after the text, so that it counts the bytes of the UTF-8 form.
    const qsizetype bytes = sqlite3_column_bytes(statement, column);
    // A name or a title longer than any a phone makes is kept as its start
    // (what is shown and matched), never whole: one of megabytes would be
    // carried into every list, match and log line.
    if (bytes > FileNames::maxListedNameBytes) {
        qCWarning(lcPhotoLibrary).noquote() << "library: a text of" << bytes << "bytes is kept as its start";
        return FileNames::cutName(QString::fromUtf8(text, FileNames::shortFormBytes + 4));
    }
    return QString::fromUtf8(text, bytes);
}

bool columnIsNull(sqlite3_stmt *statement, int column)
{
    // Ask this before reading the value: once SQLite has converted a column, its reported type is
    // undefined.
    return sqlite3_column_type(statement, column) == SQLITE_NULL;
}

} // namespace Qivo::PhotoLibraryReader

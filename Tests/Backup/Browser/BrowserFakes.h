// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Readers and writers of the backup browser that answer when the test says:
// each call either answers at once from its `answer` function or, when that
// gives none, waits in `pending` until the test resolves it.
#include "Backup/Browser/BackupBrowserModel.h"
#include "Slowness.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPromise>
#include <QThread>

#include <deque>
#include <functional>
#include <memory>

namespace QivoTest {

template <typename T> struct Held
{
    std::deque<std::shared_ptr<QPromise<T>>> pending;

    QFuture<T> answerOrHold(std::optional<T> answer)
    {
        auto promise = std::make_shared<QPromise<T>>();
        promise->start();
        if (answer) {
            promise->addResult(std::move(*answer));
            promise->finish();
        } else {
            pending.push_back(promise);
        }
        return promise->future();
    }
    // Resolves the oldest waiting call.
    void resolve(T value)
    {
        auto promise = pending.front();
        pending.pop_front();
        promise->addResult(std::move(value));
        promise->finish();
    }
    // Every waiting call ends cancelled, as a worker pool shutting down ends them.
    void cancelAll() { pending.clear(); }
};

// Lets every queued main-thread step run.
inline void drain()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

// Runs main-thread events until `done` holds, while workers (an archive's
// own executor) finish what they were given; false when they never do.
template <typename Predicate> bool settleUntil(Predicate done)
{
    QDeadlineTimer deadline(QivoTest::boundMs(10000));
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::yieldCurrentThread();
    }
    return done();
}

struct BrowserFakes
{
    using Item = Qivo::BackupContents::Item;
    using Record = Qivo::BackupContents::Record;
    using Kind = Qivo::BackupContentKind;
    template <typename T> using Result = Qivo::BackupContents::ReadResult<T>;

    // Plain backups open at once; encrypted ones with "right".
    std::function<std::optional<Qivo::BackupArchive::Opened>(
        const Qivo::BackupRecord &, const std::optional<QString> &)>
        openAnswer = [](const Qivo::BackupRecord &record,
                         const std::optional<QString> &password) -> std::optional<Qivo::BackupArchive::Opened> {
        if (record.isEncrypted && password != QStringLiteral("right"))
            return Qivo::BackupArchive::Opened(Qivo::BackupArchive::OpenError::WrongPassword);
        return Qivo::BackupArchive::Opened(std::make_shared<Qivo::BackupArchive>(record));
    };
    std::function<std::optional<Result<qint64>>(Kind)> countAnswer = [](Kind) { return Result<qint64>(qint64(2)); };
    std::function<std::optional<Result<QList<Item>>>(Kind)> itemsAnswer
        = [](Kind) { return Result<QList<Item>>(QList<Item> {}); };
    std::function<std::optional<Result<std::optional<Record>>>(Kind, qint64)> recordAnswer
        = [](Kind, qint64) { return std::optional<Result<std::optional<Record>>>(); };
    std::function<std::optional<Qivo::BackupContents::ExportResult>(Kind)> exportAnswer
        = [](Kind) { return std::optional<Qivo::BackupContents::ExportResult>(); };
    std::function<std::optional<std::optional<QString>>(const Record &)> writeAnswer
        = [](const Record &) { return std::optional<std::optional<QString>>(); };
    std::function<std::optional<Result<Qivo::BackupContents::MessageSearchBatch>>(const QString &, qint64)> searchAnswer
        = [](const QString &, qint64) {
              return Result<Qivo::BackupContents::MessageSearchBatch>(Qivo::BackupContents::MessageSearchBatch {});
          };

    Held<Qivo::BackupArchive::Opened> opens;
    QList<std::optional<QString>> passwords;
    Held<Result<qint64>> counts;
    QList<Kind> countedKinds;
    Held<Result<QList<Item>>> itemLoads;
    Held<Result<std::optional<Record>>> recordLoads;
    Held<Qivo::BackupContents::ExportResult> exports;
    QList<Qivo::BackupContents::ExportProgress> exportProgress;
    QList<Qivo::BackupContents::ExportFailure> exportFailures;
    QStringList exportFolders;
    Held<std::optional<QString>> writes;
    Held<Result<Qivo::BackupContents::MessageSearchBatch>> searches;
    QList<std::pair<QString, qint64>> searchCalls;
    QStringList revealed;
    QStringList writtens; // what each reveal of something written said was written

    Qivo::BackupBrowserServices services()
    {
        Qivo::BackupBrowserServices s;
        s.openArchive = [this](const Qivo::BackupRecord &record, const std::optional<QString> &password) {
            passwords.append(password);
            return opens.answerOrHold(openAnswer(record, password));
        };
        s.countKind = [this](Kind kind, const auto &) {
            countedKinds.append(kind);
            return counts.answerOrHold(countAnswer(kind));
        };
        s.loadItems = [this](Kind kind, const auto &) { return itemLoads.answerOrHold(itemsAnswer(kind)); };
        s.loadRecord
            = [this](Kind kind, qint64 id, const auto &) { return recordLoads.answerOrHold(recordAnswer(kind, id)); };
        s.exportKind = [this](Kind kind, const auto &, const QString &folder, Qivo::BackupContents::ExportProgress p,
                           Qivo::BackupContents::ExportFailure f) {
            exportFolders.append(folder);
            exportProgress.append(std::move(p));
            exportFailures.append(std::move(f));
            return exports.answerOrHold(exportAnswer(kind));
        };
        s.writeRecord
            = [this](const Record &record, const QString &) { return writes.answerOrHold(writeAnswer(record)); };
        s.searchMessages = [this](const QString &query, const auto &, qint64 after) {
            searchCalls.append({ query, after });
            return searches.answerOrHold(searchAnswer(query, after));
        };
        s.reveal = [this](const QString &path) { revealed.append(path); };
        s.revealWritten = [this](const QString &path, const QString &written) {
            revealed.append(path);
            writtens.append(written);
        };
        return s;
    }
};

// Lets every close a case started end on the main thread before the model
// goes. A close runs on its archive's own thread, and a continuation that
// ends there after its model has gone drops the archive's last reference on
// that thread: at the process's exit that thread then met Qt's thread pool
// torn down under it and crashed after the case had passed. Calls the
// fakes still hold end cancelled first, so the closes waiting for them end.
inline bool settleClosing(BrowserFakes &fakes, Qivo::BackupBrowserModel &model)
{
    fakes.opens.cancelAll();
    fakes.counts.cancelAll();
    fakes.itemLoads.cancelAll();
    fakes.recordLoads.cancelAll();
    fakes.exports.cancelAll();
    fakes.writes.cancelAll();
    fakes.searches.cancelAll();
    const QFuture<void> closed = model.awaitClosing();
    return settleUntil([&] { return closed.isFinished(); });
}

inline Qivo::BackupRecord plainRecord(const QString &id = QStringLiteral("A"))
{
    Qivo::BackupRecord record;
    record.id = id;
    record.udid = id;
    record.path = QStringLiteral("/nowhere/") + id;
    record.date = QDateTime(QDate(2026, 12, 5), QTime(10, 15), Qt::UTC);
    return record;
}

inline Qivo::BackupRecord encryptedRecord(const QString &id = QStringLiteral("E"))
{
    Qivo::BackupRecord record = plainRecord(id);
    record.isEncrypted = true;
    return record;
}

} // namespace QivoTest

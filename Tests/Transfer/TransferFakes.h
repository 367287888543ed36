// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The transfer model over fakes of its readers and copiers: every call is
// kept with its promise, so a test answers calls in the order it wants and
// sees exactly which reads and copies the model asked for.
#include "Previews/FileThumbnails.h"
#include "PrintTo.h"
#include "Transfer/TransferPageModel.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace QivoTest {

using namespace Qivo;

// Lets every queued hop, watcher and timer of zero delay run.
inline void drain()
{
    for (int i = 0; i < 40; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

inline TransferItem file(const QString &path, qint64 size = 10, std::optional<qint64> seconds = 1700000000)
{
    std::optional<QDateTime> date;
    if (seconds)
        date = QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC);
    return { path, path.mid(path.lastIndexOf(u'/') + 1), path, size, false, date };
}

inline TransferItem folder(const QString &path)
{
    return { path, path.mid(path.lastIndexOf(u'/') + 1), path, 0, true, std::nullopt };
}

struct Listing
{
    QString udid;
    QString path;
    TransferSource source;
    std::shared_ptr<QPromise<TransferDirectoryListing>> promise;

    void answer(const QList<TransferItem> &items)
    {
        promise->addResult(TransferDirectoryListing { items, std::nullopt });
        promise->finish();
    }
    void fail(const QString &key = QStringLiteral("transfer.readFailedDetail"))
    {
        promise->addResult(TransferDirectoryListing { {}, key });
        promise->finish();
    }
};

struct SizeRequest
{
    QString udid;
    QStringList paths;
    std::shared_ptr<QPromise<QHash<QString, qint64>>> promise;

    void answer(const QHash<QString, qint64> &sizes)
    {
        promise->addResult(sizes);
        promise->finish();
    }
};

struct Copy
{
    bool isDownload = false;
    QString udid;
    TransferSource source;
    QString from;
    QString to;
    bool isDirectory = false;
    std::shared_ptr<TransferCancellation> cancellation;
    TransferProgress progress;
    TransferFolderProgress folderProgress;
    std::shared_ptr<QPromise<TransferCopyResult>> promise;

    // Ends the copy; a successful download writes `bytes` at its destination.
    void finish(bool ok, const QByteArray &bytes = {})
    {
        if (!ok)
            return fail(deviceError(DeviceError::Kind::Failed, QStringLiteral("copy")));
        if (isDownload && !isDirectory) {
            QFile out(to);
            if (out.open(QIODevice::WriteOnly))
                out.write(bytes);
        }
        promise->addResult(TransferCopyResult(to));
        promise->finish();
    }
    // Ends an upload that landed under `landed` on the phone.
    void landAt(const QString &landed)
    {
        promise->addResult(TransferCopyResult(landed));
        promise->finish();
    }
    // Ends the copy with this cause.
    void fail(const DeviceError &error)
    {
        promise->addResult(TransferCopyResult(error));
        promise->finish();
    }
};

class TransferFixture : public ::testing::Test
{
public:
    TransferFixture() = default;

    // Every function of the page answers from the fixture's lists and flags.
    TransferPageModel::Environment fakeEnvironment()
    {
        TransferPageModel::Environment env;
        env.browser.directoryReader = [this](const QString &udid, const QString &path, const TransferSource &source) {
            auto promise = std::make_shared<QPromise<TransferDirectoryListing>>();
            promise->start();
            listings.append({ udid, path, source, promise });
            return promise->future();
        };
        env.browser.sizeReader = [this](const QString &udid, const QStringList &paths) {
            auto promise = std::make_shared<QPromise<QHash<QString, qint64>>>();
            promise->start();
            sizes.append({ udid, paths, promise });
            return promise->future();
        };
        env.queue.download
            = [this](const QString &udid, const TransferSource &source, const QString &phonePath, bool isDirectory,
                  const QString &destination, std::shared_ptr<TransferCancellation> cancellation,
                  TransferProgress progress, TransferFolderProgress folderProgress) {
                  auto promise = std::make_shared<QPromise<TransferCopyResult>>();
                  promise->start();
                  copies.append({ true, udid, source, phonePath, destination, isDirectory, cancellation, progress,
                      folderProgress, promise });
                  return promise->future();
              };
        env.queue.upload = [this](const QString &udid, const TransferSource &source, const QString &localPath,
                               const QString &phoneFolder, std::shared_ptr<TransferCancellation> cancellation,
                               TransferProgress progress, TransferFolderProgress folderProgress) {
            auto promise = std::make_shared<QPromise<TransferCopyResult>>();
            promise->start();
            copies.append({ false, udid, source, localPath, phoneFolder, QFileInfo(localPath).isDir(), cancellation,
                progress, folderProgress, promise });
            return promise->future();
        };
        env.queue.recordTransfer = [this](qint64 bytes, const QString &udid) { ledger.append({ bytes, udid }); };
        env.queue.canStartOperation = [this] { return gateOpen; };
        env.queue.reveal = [this](const QString &path) { revealed.append(path); };
        env.queue.nowMs = [this] { return nowMs; };
        env.previews.previewCache = PreviewCache::create(cacheDir.path() + QStringLiteral("/Transfer Previews"));
        env.previews.makeFileThumbnail
            = [this](const QString &path, const QString &id) { return thumbnailer(path, id); };
        env.sharingApps = [this] { return sharingApps; };
        env.appsLoading = [this] { return appsLoading; };
        env.loadApps = [this](const QString &udid) { appsAsked.append(udid); };
        return env;
    }

    // Also lets the preview cache's own thread answer its leases.
    void drain()
    {
        for (int i = 0; i < 8; ++i) {
            previews.environment().previewCache->drain();
            QivoTest::drain();
        }
    }

    // The phone "A" loaded with its media root listed.
    void loadPhone(const QList<TransferItem> &root = {})
    {
        browser.switchDevice(QStringLiteral("A"));
        browser.loadDirectory(QStringLiteral("/"), QStringLiteral("A"));
        drain();
        listings.takeLast().answer(root);
        drain();
        if (!sizes.isEmpty())
            sizes.takeLast().answer({});
        drain();
    }

    // Ends every copy still running the same way.
    void finishAll(bool ok, const QByteArray &bytes = {})
    {
        for (Copy &copy : copies) {
            if (!copy.promise->future().isFinished())
                copy.finish(ok, bytes);
        }
    }

    QString localFile(const QString &name, const QByteArray &bytes = "0123456789")
    {
        const QString path = localDir.path() + u'/' + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }

    // Holds a column's rows to the rules of item models from now on.
    void checkRows(const QString &path)
    {
        if (TransferColumnRows *rows = browser.browserColumns()->rowsFor(path))
            rowTesters.push_back(std::make_unique<QAbstractItemModelTester>(
                rows, QAbstractItemModelTester::FailureReportingMode::Fatal));
        else
            ADD_FAILURE() << "no column " << path.toStdString();
    }

    QTemporaryDir cacheDir;
    QTemporaryDir localDir;
    QList<Listing> listings;
    QList<SizeRequest> sizes;
    QList<Copy> copies;
    QList<std::pair<qint64, QString>> ledger;
    QStringList revealed;
    bool gateOpen = true;
    qint64 nowMs = 0; // the queue's clock
    QList<TransferApp> sharingApps;
    bool appsLoading = false;
    QStringList appsAsked; // the phones whose apps the page asked for
    // The shared thumbnailer's own builder, run at once, so that a drained
    // event loop has every thumbnail the model asked for.
    std::function<QFuture<std::optional<FileContentPreview>>(const QString &path, const QString &id)> thumbnailer
        = [](const QString &path, const QString &id) {
              return QtFuture::makeReadyFuture(FileThumbnails::makePreview(path, id));
          };
    TransferPageModel model { fakeEnvironment() };
    TransferBrowser &browser = *model.browser();
    TransferQueue &queue = *model.queue();
    TransferPreviews &previews = *model.previews();
    // The job list and the columns keep the rules of item models in every test.
    QAbstractItemModelTester jobsTester { queue.jobList(), QAbstractItemModelTester::FailureReportingMode::Fatal };
    QAbstractItemModelTester columnsTester { browser.browserColumns(),
        QAbstractItemModelTester::FailureReportingMode::Fatal };
    std::vector<std::unique_ptr<QAbstractItemModelTester>> rowTesters;
};

} // namespace QivoTest

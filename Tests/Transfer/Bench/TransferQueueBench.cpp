// SPDX-License-Identifier: GPL-3.0-or-later
// The queue's own cost per job, with copies that finish at once: the time a
// run of n jobs takes over n, at 1,000 and at 10,000 jobs. A queue that
// rescanned its list per job would cost ten times more per job at 10,000.
#include "Transfer/TransferPageModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

using namespace Qivo;

namespace {

double nanosecondsPerJob(int jobs)
{
    TransferPageModel::Environment env;
    env.browser.directoryReader = [](const QString &, const QString &, const TransferSource &) {
        return QtFuture::makeReadyFuture(TransferDirectoryListing {});
    };
    env.queue.upload = [](const QString &, const TransferSource &, const QString &, const QString &,
                           std::shared_ptr<TransferCancellation>, TransferProgress, TransferFolderProgress) {
        return QtFuture::makeReadyFuture(TransferCopyResult(QStringLiteral("/f")));
    };
    TransferPageModel model(std::move(env));
    TransferBrowser &browser = *model.browser();
    TransferQueue &queue = *model.queue();
    browser.switchDevice(QStringLiteral("A"));
    // Uploads into another source than the one shown: no listing after each.
    browser.load(TransferSource::app(QStringLiteral("com.example.notes")), QStringLiteral("A"));
    QCoreApplication::processEvents();
    for (int i = 0; i < jobs; ++i) {
        TransferJob job;
        job.udid = QStringLiteral("A");
        job.sessionID = browser.sessionID();
        job.fileName = QStringLiteral("f%1").arg(i);
        job.sourcePath = QStringLiteral("/nowhere/f%1").arg(i);
        job.destinationPath = QStringLiteral("/");
        queue.appendJob(job);
    }
    QElapsedTimer timer;
    timer.start();
    queue.processQueue();
    while (queue.isProcessingQueue())
        QCoreApplication::processEvents();
    return double(timer.nsecsElapsed()) / jobs;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    nanosecondsPerJob(200); // warm up
    const double small = nanosecondsPerJob(1000);
    const double large = nanosecondsPerJob(10000);
    QTextStream(stdout) << "queue overhead per job: " << small / 1000.0 << " us at 1,000 jobs, " << large / 1000.0
                        << " us at 10,000 jobs; ratio " << large / small << " (goal <= 1.2)\n";
    return 0;
}

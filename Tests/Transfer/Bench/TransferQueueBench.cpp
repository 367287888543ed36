// The queue's own cost per job, with copies that finish at once: the time a
// run of n jobs takes over n, at 1,000 and at 10,000 jobs. A queue that
// rescanned its list per job would cost ten times more per job at 10,000.
#include "Transfer/TransferViewModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

using namespace Qivo;

namespace {

double nanosecondsPerJob(int jobs)
{
    TransferViewModel model(
        [](const QString &, const QString &, const TransferSource &) {
            return QtFuture::makeReadyFuture(TransferDirectoryListing {});
        },
        std::nullopt);
    model.upload = [](const QString &, const TransferSource &, const QString &, const QString &,
                       std::shared_ptr<TransferCancellation>, TransferViewModel::Progress) {
        return QtFuture::makeReadyFuture(TransferViewModel::CopyResult(QStringLiteral("/f")));
    };
    model.switchDevice(QStringLiteral("A"));
    // Uploads into another source than the one shown: no listing after each.
    model.load(TransferSource::app(QStringLiteral("com.example.notes")), QStringLiteral("A"));
    QCoreApplication::processEvents();
    for (int i = 0; i < jobs; ++i) {
        TransferJob job;
        job.udid = QStringLiteral("A");
        job.sessionID = model.sessionID();
        job.fileName = QStringLiteral("f%1").arg(i);
        job.sourcePath = QStringLiteral("/nowhere/f%1").arg(i);
        job.destinationPath = QStringLiteral("/");
        model.appendJob(job);
    }
    QElapsedTimer timer;
    timer.start();
    model.processQueue();
    while (model.isProcessingQueue())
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

// SPDX-License-Identifier: GPL-3.0-or-later
// Two costs of the hardware check, each beside the floor it cannot go under,
// measured in alternating rounds so both see the same machine:
// - an inspection (the whole hardware report read from the virtual phone:
//   session, relay start, queries, goodbye) against as many bare relay round
//   trips: the same IORegistry queries sent raw over a relay already open;
// - a battery record on an unchanged day (5 phones x 1830 samples in the
//   file, so no write) against one read of the file.
// Prints medians and their ratios.
#include "Device/DiagnosticsRelay.h"
#include "Hardware/BatteryHistory.h"
#include "Hardware/HardwareStores.h"
#include "Platform/Files/AtomicFile.h"

#include "VirtualPhone/Harness.h"

#include <libimobiledevice/diagnostics_relay.h>
#include <libimobiledevice/libimobiledevice.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qivo;

namespace {

constexpr int rounds = 41;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Work> double timed(Work work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

struct Query
{
    QByteArray name;
    QByteArray className;
};

// The IORegistry queries one inspection sent, in order, as the phone got them.
std::vector<Query> queriesOfOneInspection(VirtualPhone::Phone &phone)
{
    std::vector<Query> queries;
    for (const VirtualPhone::Received &request : phone.received(QLatin1String(VirtualPhone::Services::diagnostics))) {
        if (request.command != QLatin1String("IORegistry"))
            continue;
        const QVariantMap message = request.message.toMap();
        queries.push_back({ message.value(QStringLiteral("EntryName")).toString().toUtf8(),
            message.value(QStringLiteral("EntryClass")).toString().toUtf8() });
    }
    return queries;
}

// A relay client held open across rounds, so a round is the queries alone.
class RawRelay
{
public:
    explicit RawRelay(const QString &udid)
    {
        if (idevice_new(&m_device, udid.toUtf8().constData()) == IDEVICE_E_SUCCESS)
            diagnostics_relay_client_start_service(m_device, &m_client, "qivo");
    }
    ~RawRelay()
    {
        if (m_client) {
            diagnostics_relay_goodbye(m_client);
            diagnostics_relay_client_free(m_client);
        }
        if (m_device)
            idevice_free(m_device);
    }
    bool isOpen() const { return m_client != nullptr; }

    // How many queries were answered; a phone without an entry answers
    // Failure, as it does to the inspection's queries for other models.
    int ask(const std::vector<Query> &queries)
    {
        int answered = 0;
        for (const Query &query : queries) {
            plist_t reply = nullptr;
            const diagnostics_relay_error_t error = diagnostics_relay_query_ioregistry_entry(m_client,
                query.name.isEmpty() ? nullptr : query.name.constData(),
                query.className.isEmpty() ? nullptr : query.className.constData(), &reply);
            if (error == DIAGNOSTICS_RELAY_E_SUCCESS && reply)
                ++answered;
            if (reply)
                plist_free(reply);
        }
        return answered;
    }

private:
    idevice_t m_device = nullptr;
    diagnostics_relay_client_t m_client = nullptr;
};

int inspectionAgainstRawQueries(VirtualPhone::Phone &phone)
{
    const QString udid = phone.udid();
    phone.clearReceived();
    if (!readHardwareReport(udid)) {
        std::printf("the hardware report was not read\n");
        return 1;
    }
    const std::vector<Query> queries = queriesOfOneInspection(phone);
    RawRelay raw(udid);
    const int answered = raw.isOpen() ? raw.ask(queries) : 0;
    if (answered == 0) {
        std::printf("the raw relay did not answer\n");
        return 1;
    }
    std::vector<double> inspections;
    std::vector<double> bare;
    std::vector<double> ownRelay;
    bool failed = false;
    for (int round = 0; round < rounds; ++round) {
        inspections.push_back(timed([&] { failed = failed || !readHardwareReport(udid); }));
        bare.push_back(timed([&] { failed = failed || raw.ask(queries) != answered; }));
        ownRelay.push_back(timed([&] {
            RawRelay fresh(udid);
            failed = failed || fresh.ask(queries) != answered;
        }));
    }
    if (failed) {
        std::printf("a round failed\n");
        return 1;
    }
    const double inspection = median(inspections);
    const double floor = median(bare);
    std::printf("inspection: %.2f ms (%zu IORegistry queries, %d answered); the same queries raw over an open relay: "
                "%.2f ms; ratio %.2f\n",
        inspection, queries.size(), answered, floor, inspection / floor);
    // Where the difference goes: the device session and relay start, which
    // the raw client pays as well when it opens a relay of its own.
    const double withStart = median(ownRelay);
    std::printf("the same raw queries over a relay started for them: %.2f ms; inspection over that: %.2f\n", withStart,
        inspection / withStart);
    return 0;
}

ino_t inodeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

int unchangedDayAgainstOneRead()
{
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/BatteryHistory.json");
    const QDate last(2026, 12, 17);
    QMap<QString, QList<BatterySample>> histories;
    for (int phone = 0; phone < 5; ++phone) {
        QList<BatterySample> samples;
        for (int day = BatteryHistoryFile::sampleLimit - 1; day >= 0; --day)
            samples.append({ batteryDayText(last.addDays(-day).startOfDay()), 80 + (day % 20), 400 + phone });
        histories.insert(QStringLiteral("00008130-00000000000000%1").arg(phone), samples);
    }
    if (!writeFileAtomically(path, BatteryHistoryFile::encode(histories))) {
        std::printf("the history file was not written\n");
        return 1;
    }
    const QString udid = histories.lastKey();
    const BatterySample today = histories.last().last();
    const QDateTime now = last.startOfDay().addSecs(3600);
    const ino_t before = inodeOf(path);

    std::vector<double> records;
    std::vector<double> reads;
    std::vector<double> parses;
    qint64 readBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        records.push_back(
            timed([&] { BatteryHistoryStore::shared().record(today, udid, path, now).waitForFinished(); }));
        reads.push_back(timed([&] { readBytes = readWholeFile(path).value_or(QByteArray()).size(); }));
        parses.push_back(timed([&] {
            const QJsonDocument document = QJsonDocument::fromJson(readWholeFile(path).value_or(QByteArray()));
            readBytes = document.isObject() ? readBytes : 0;
        }));
    }
    if (inodeOf(path) != before) {
        std::printf("an unchanged day rewrote the file\n");
        return 1;
    }
    const double record = median(records);
    const double read = median(reads);
    std::printf("battery record on an unchanged day (5 phones x %d samples, %.0f kB, no write): %.3f ms; one read "
                "of the file: %.3f ms; ratio %.1f\n",
        BatteryHistoryFile::sampleLimit, double(readBytes) / 1000, record, read, record / read);
    // A floor in between: no record avoids parsing the file; what it adds
    // is decoding every phone's samples and the hop to the worker.
    const double parse = median(parses);
    std::printf("one read and JSON parse of the file: %.3f ms; record over that: %.2f\n", parse, record / parse);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    VirtualPhone::Harness harness;
    if (!harness.isReady()) {
        std::fprintf(stderr, "the virtual phone did not start\n");
        return 1;
    }
    if (const int failed = inspectionAgainstRawQueries(harness.phone()))
        return failed;
    return unchangedDayAgainstOneRead();
}

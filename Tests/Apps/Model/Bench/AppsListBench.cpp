// SPDX-License-Identifier: GPL-3.0-or-later
// What the apps list and the catalogue cost at their sizes in the field:
// the page reads visibleApps on every change of the list, so 1,000 apps with
// catalogue rows are printed against a budget of 2 ms; a catalogue of
// 100,000 rows is decompressed, parsed and patched by a delta on a worker,
// printed per row.
#include "Apps/Model/AppCatalog.h"
#include "Apps/Model/AppsViewModel.h"
#include "Apps/Model/CatalogCodec.h"
#include "Platform/Settings/Settings.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Qivo;

namespace {

// Times two workloads with Google Benchmark: repeated visibleApps calls on a model filled once,
// and a full decompress, parse and patch of a large catalogue. Both get their input from
// catalogue() and compressLZMA ahead of the timed loop, so only the loop bodies are measured. Each
// adds an inverted rate counter that turns the elapsed time into a share or a per-row figure. main
// creates the Qt application before running them, as the first one pumps its event loop while the
// catalogue loads.
constexpr double visibleBudgetSeconds = 0.002;

// Each app becomes an array whose positions follow the "columns" list written below, so a change
// to one must be made to the other.
QByteArray catalogue(int rows, const QString &version)
{
    QJsonObject apps;
    // The fields vary with i: for i = 37 the flags are empty (37 % 7 is 2), the rating is 2.0 + 7
    // / 10 = 2.7 and the count is 37; i = 35 gets the flag "x".
    for (int i = 0; i < rows; ++i)
        apps.insert(QStringLiteral("com.example.app%1").arg(i),
            QJsonArray { QStringLiteral("games"), QStringLiteral("游戏%1").arg(i), QStringLiteral("Game %1").arg(i),
                i % 7 ? QString() : QStringLiteral("x"), 2.0 + (i % 30) / 10.0, i % 500 });
    // The keys link up: rows name the category "games", and that category's second element names
    // the folder "play".
    const QJsonObject taxonomy {
        { QStringLiteral("folders"),
            QJsonObject {
                { QStringLiteral("play"), QJsonArray { QStringLiteral("游戏"), QStringLiteral("Games") } } } },
        { QStringLiteral("categories"),
            QJsonObject { { QStringLiteral("games"), QJsonArray { QStringLiteral("游戏"), QStringLiteral("play") } } } }
    };
    return QJsonDocument(QJsonObject { { QStringLiteral("published"), version },
                             { QStringLiteral("columns"),
                                 QJsonArray { QStringLiteral("cat"), QStringLiteral("nameZh"), QStringLiteral("nameEn"),
                                     QStringLiteral("flags"), QStringLiteral("rating"), QStringLiteral("ratings") } },
                             { QStringLiteral("taxonomy"), taxonomy }, { QStringLiteral("apps"), apps } })
        .toJson(QJsonDocument::Compact);
}

void VisibleAppsOfAThousand(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("c.xz"));
    QFile file(store);
    file.open(QIODevice::WriteOnly);
    file.write(*compressLZMA(catalogue(1000, QStringLiteral("v1"))));
    // Closing flushes QFile's buffer, so the load below finds the whole archive on disk.
    file.close();
    AppCatalog catalog({}, {}, store, std::nullopt);
    QFuture<void> loaded = catalog.load();
    // Pumps events rather than blocking on the future, so work posted to this thread can still run
    // while the load is pending.
    while (!loaded.isFinished())
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    auto settings = Settings::inMemory();
    AppsViewModel model(AppsViewModel::Operations {}, AppSortKey::Suggested, false, *settings);
    model.catalog = &catalog;
    QList<InstalledApp> apps;
    // The ids repeat those of the catalogue rows, so each app has a row to be matched with.
    for (int i = 0; i < 1000; ++i) {
        InstalledApp app;
        app.id = QStringLiteral("com.example.app%1").arg(i);
        app.name = QStringLiteral("App %1").arg(i);
        // The modulus breaks the steady growth: app 899 has 899,002,697 bytes, app 900 only 2,700.
        app.appBytes = qint64(i) * 1000003 % 900000000;
        app.isFromAppStore = true;
        app.sdk = i % 3 ? QStringLiteral("18.0") : QStringLiteral("17.5");
        apps.append(app);
    }
    model.setApps(apps);
    model.setSearchText(QStringLiteral("app"));
    for (auto _ : state)
        benchmark::DoNotOptimize(model.visibleApps());
    // Below 1 the list keeps within its budget.
    state.counters["share_of_budget"] = benchmark::Counter(
        double(state.iterations()) * visibleBudgetSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void CatalogueOfAHundredThousandRows(benchmark::State &state)
{
    const QByteArray document = catalogue(100000, QStringLiteral("v1"));
    const QByteArray packed = *compressLZMA(document);
    QJsonObject set;
    // These ids are absent from the base document, so the delta adds rows rather than replacing
    // them.
    for (int i = 0; i < 1000; ++i)
        set.insert(QStringLiteral("com.example.new%1").arg(i), QJsonArray { QStringLiteral("games") });
    const QByteArray delta = *compressLZMA(QJsonDocument(
        QJsonObject { { QStringLiteral("set"), set },
            { QStringLiteral("meta"), QJsonObject { { QStringLiteral("published"), QStringLiteral("v2") } } } })
                                               .toJson(QJsonDocument::Compact));
    for (auto _ : state) {
        const auto unpacked = decompressLZMA(packed);
        benchmark::DoNotOptimize(AppCatalog::parseCatalog(*unpacked));
        benchmark::DoNotOptimize(AppCatalog::applyDelta(delta, *unpacked));
    }
    // The 100000 must equal the row count passed to catalogue() above. Three iterations in 3 s
    // give 3 / 300,000, or 10 microseconds per row.
    state.counters["seconds_per_row"] = benchmark::Counter(
        double(state.iterations()) * 100000, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(VisibleAppsOfAThousand)->Unit(benchmark::kMillisecond);
BENCHMARK(CatalogueOfAHundredThousandRows)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

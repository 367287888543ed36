// SPDX-License-Identifier: GPL-3.0-or-later
// The browser's two costs that grow with a backup: the message search in
// batches of 5,000 over 1,000,000 messages against one pass of the same
// match over the same rows (goal: at most 1.5 times), and the first frame
// of an item list of 50,000 rows against one of 500 (goal: at most 2 times,
// the rows' delegates being made only near the visible part).
#include "../BrowserFakes.h"

#include "Backup/Archive/BackupSearchText.h"
#include "Backup/Archive/MessagesReader.h"
#include "Backup/Browser/BrowserServices.h"
#include "DeviceServices/SQLiteFile.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

using namespace Qivo;

namespace {

// Mean time per iteration by benchmark name, filled as each Timed goes away and read by main for
// the ratios. The library may call a benchmark function several times while it settles the
// iteration count; each call overwrites the entry, so the last one stays.
std::map<std::string, double> meanMs;

// Adds up the time spent inside run() alone, so set-up within the loop does not enter the printed
// ratios. It refers to the benchmark's state and has to be destroyed before it.
struct Timed
{
    const char *name;
    benchmark::State &state;
    double total = 0;
    ~Timed()
    {
        // A benchmark that did no iterations leaves no entry, which also avoids a division by
        // zero.
        if (state.iterations() > 0)
            meanMs[name] = total / double(state.iterations());
    }
    template <typename F> void run(F &&work)
    {
        // The steady clock cannot jump when the system time is set.
        const auto start = std::chrono::steady_clock::now();
        work();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
};

// Used for the printed line only. The SQL below spells the same number out, so the two must change
// together.
constexpr int messageCount = 1'000'000;

// A message database of a million messages in 50 chats, one in a thousand
// mentioning the ferry.
const QString &messageDatabase()
{
    // Made before `path` and therefore destroyed after it; the folder and its database last until
    // the program ends. The lambda runs on the first call only, so both searches read the same
    // file.
    static QTemporaryDir folder;
    static const QString path = [] {
        const QString file = folder.filePath(QStringLiteral("sms.db"));
        sqlite3 *db = nullptr;
        sqlite3_open(file.toUtf8().constData(), &db);
        // Message i holds the word when i is a multiple of 1,000, which gives 1,000 hits. Chats go
        // by ROWID % 50 + 1, so message 3,000 falls in chat 1, as do all the other hits. The index
        // lets a query go from a message to its chat without scanning the join table.
        const char *sql = "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, display_name TEXT, chat_identifier TEXT);"
                          "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);"
                          "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);"
                          "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, date INTEGER, is_from_me INTEGER, "
                          "text TEXT, handle_id INTEGER, attributedBody BLOB, cache_has_attachments INTEGER);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
                          "INSERT INTO message (ROWID, date, is_from_me, text, handle_id) SELECT i, i, i % 2, "
                          "CASE WHEN i % 1000 = 0 THEN 'see you at the ferry ' || i ELSE 'a message of the "
                          "conversation, number ' || i END, 1 FROM n;"
                          "INSERT INTO chat_message_join SELECT ROWID % 50 + 1, ROWID FROM message;"
                          "CREATE INDEX join_message ON chat_message_join (message_id);";
        sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return file;
    }();
    return path;
}

// Repeats the search from where the last batch stopped until no position to continue from comes
// back, which is the whole cost of one complete search.
void BM_MessageSearchInBatches(benchmark::State &state)
{
    const QString &path = messageDatabase();
    Timed timed { "batches", state };
    for (auto _ : state) {
        int batches = 0;
        qsizetype chats = 0;
        timed.run([&] {
            qint64 after = 0;
            for (;;) {
                const auto batch = BrowserReaders::searchMessagesAt(path, QStringLiteral("ferry"), after);
                ++batches;
                if (!batch.ok())
                    break;
                // A chat found in several batches is counted each time. The sum only gives the
                // optimizer a result it must keep.
                chats += batch.value().chats.size();
                if (!batch.value().continueAfter)
                    break;
                after = *batch.value().continueAfter;
            }
        });
        benchmark::DoNotOptimize(chats);
        // Holds the count of the latest iteration, not a sum over all of them.
        state.counters["batches"] = batches;
    }
}
BENCHMARK(BM_MessageSearchInBatches)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same match over the same rows in one statement and one connection.
void BM_MessageSearchOnePass(benchmark::State &state)
{
    // Fetched before the timing starts, so building the database is never part of the measurement.
    const QString &path = messageDatabase();
    Timed timed { "onePass", state };
    for (auto _ : state) {
        QSet<qint64> chats;
        timed.run([&] {
            auto file = SQLiteFile::open(path, false);
            if (!file.ok())
                return;
            // The search word is folded once, outside the row loop, and the folded form is what
            // each comparison takes.
            const QString folded = BackupContents::searchFolded(QStringLiteral("ferry"));
            sqlite3_stmt *stmt = nullptr;
            sqlite3_prepare_v2((*file)->db(),
                "SELECT j.chat_id, m.text, m.attributedBody FROM message m JOIN chat_message_join j ON j.message_id = "
                "m.ROWID ORDER BY m.ROWID",
                -1, &stmt, nullptr);
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                const auto *text = reinterpret_cast<const char16_t *>(sqlite3_column_text16(stmt, 1));
                // SQLite gives the length in bytes and QString wants UTF-16 units, hence the half:
                // "ferry" is 10 bytes and 5 units. The text is copied here, as SQLite's pointer
                // does not outlive the next step.
                QString body = text ? QString::fromUtf16(text, sqlite3_column_bytes16(stmt, 1) / 2) : QString();
                // The fallback for messages without plain text. Each generated message has text,
                // so this data does not reach it.
                if (body.isEmpty() && sqlite3_column_type(stmt, 2) == SQLITE_BLOB) {
                    const QByteArray blob(
                        static_cast<const char *>(sqlite3_column_blob(stmt, 2)), sqlite3_column_bytes(stmt, 2));
                    body = BackupContents::messageBodyText(blob).value_or(QString());
                }
                if (BackupContents::searchContainsFolded(body, folded))
                    chats.insert(sqlite3_column_int64(stmt, 0));
            }
            sqlite3_finalize(stmt);
        });
        benchmark::DoNotOptimize(chats);
    }
}
BENCHMARK(BM_MessageSearchOnePass)->Unit(benchmark::kMillisecond)->UseRealTime();

// The item list of `rows` conversations, made and drawn once.
void firstFrame(benchmark::State &state, const char *name, int rows)
{
    QivoTest::BrowserFakes fakes;
    fakes.itemsAnswer = [rows](BackupContentKind) {
        QList<BackupContents::Item> items;
        items.reserve(rows);
        const QDateTime now = QDateTime::currentDateTime();
        // One minute apart and newest first.
        for (int i = 0; i < rows; ++i) {
            BackupContents::Item item;
            item.id = i + 1;
            item.title = QStringLiteral("Conversation %1").arg(i + 1);
            item.detail = QStringLiteral("The latest message of conversation %1").arg(i + 1);
            item.date = now.addSecs(-60 * i);
            item.searchText = item.title;
            items.append(item);
        }
        return QivoTest::BrowserFakes::Result<QList<BackupContents::Item>>(items);
    };
    BackupBrowserModel browser({ .services = fakes.services() });
    browser.open(QivoTest::plainRecord(), QStringLiteral("Phone"));
    // The backup is opened before its list is browsed, and the rows are requested before the loop,
    // so loading them is not timed.
    QivoTest::drain();
    browser.list()->browse(BackupContentKind::Messages);
    QivoTest::drain();
    // Declared after the browser model and so destroyed before it; QML never outlives the model it
    // shows.
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    // Given its source once, ahead of the loop, so the timed part only creates objects from it.
    component.setData("import Qivo.Backup.Browser\nBackupItemList {}", QUrl());
    Timed timed { name, state };
    for (auto _ : state) {
        // A new window for every iteration, since a second grab of the same one would no longer be
        // a first frame. Creating it is not timed.
        QQuickWindow window;
        window.resize(560, 440);
        timed.run([&] {
            QObject *made
                = component.createWithInitialProperties({ { QStringLiteral("model"), QVariant::fromValue(&browser) } });
            auto *item = qobject_cast<QQuickItem *>(made);
            if (!item)
                return;
            // Without a parent in the window the item would not be drawn. The fixed size bounds
            // the visible part, which is the same for 500 rows and 50,000.
            item->setParentItem(window.contentItem());
            item->setSize(QSizeF(560, 440));
            window.show();
            // Grabbing renders the window and waits for the image, while show() alone would leave
            // the frame for later.
            benchmark::DoNotOptimize(window.grabWindow());
            // Deleted while the window still exists, and inside the timed part, so tearing the
            // list down counts as well.
            delete made;
        });
    }
}

void BM_ItemList500FirstFrame(benchmark::State &state)
{
    // The name is the key under which main looks the mean up.
    firstFrame(state, "list500", 500);
}
BENCHMARK(BM_ItemList500FirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ItemList50000FirstFrame(benchmark::State &state)
{
    firstFrame(state, "list50000", 50000);
}
BENCHMARK(BM_ItemList50000FirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before the application object, which picks its platform plugin when
    // constructed. No display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A filter on the command line may have left one of the pair out. Asking with count() first
    // keeps operator[] from inserting a zero and dividing by it.
    if (meanMs.count("batches") && meanMs.count("onePass"))
        std::printf("message search over %d messages in batches %.1f ms, one pass %.1f ms: ratio %.2f (goal <= 1.50)\n",
            messageCount, meanMs["batches"], meanMs["onePass"], meanMs["batches"] / meanMs["onePass"]);
    if (meanMs.count("list500") && meanMs.count("list50000"))
        std::printf("item list first frame: 50,000 rows %.1f ms, 500 rows %.1f ms: ratio %.2f (goal <= 2.00)\n",
            meanMs["list50000"], meanMs["list500"], meanMs["list50000"] / meanMs["list500"]);
    // The goals are printed for a reader to judge; the ratios do not change the exit code.
    return 0;
}

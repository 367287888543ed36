// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/SoftwareUpdateCatalog.h"

#include "Fixtures.h"
#include "LoopbackHttpServer.h"
#include "MessageCatcher.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qivo;

using Release = SoftwareUpdateCatalog::Release;

namespace {

using Bytes = std::optional<QByteArray>;

// Builds an expected value for the comparisons below. The devices go into a set-like container, so
// a device named twice counts once and their order plays no part in equality.
Release release(const char *version, std::initializer_list<const char *> devices)
{
    Release r;
    r.version = QString::fromUtf8(version);
    for (const char *device : devices)
        r.devices.insert(QString::fromUtf8(device));
    return r;
}

// The vendor's document, shaped as it is served: other platforms and keys
// beside the phone releases.
QByteArray catalogJson(const QList<Release> &releases)
{
    // Build, PostingDate, the macOS list and AssetSets have no counterpart in a Release built
    // here. Tests that compare a catalogue's releases() with the list passed in therefore also
    // show that the parser passes over them.
    QJsonArray phone;
    for (const Release &r : releases) {
        QJsonObject entry;
        entry.insert(QStringLiteral("ProductVersion"), r.version);
        entry.insert(QStringLiteral("Build"), QStringLiteral("22A3354"));
        entry.insert(QStringLiteral("PostingDate"), QStringLiteral("2026-09-15"));
        entry.insert(QStringLiteral("SupportedDevices"), QJsonArray::fromStringList(r.deviceList()));
        phone.append(entry);
    }
    QJsonObject sets;
    sets.insert(QStringLiteral("iOS"), phone);
    sets.insert(QStringLiteral("macOS"), QJsonArray());
    QJsonObject root;
    root.insert(QStringLiteral("PublicAssetSets"), sets);
    root.insert(QStringLiteral("AssetSets"), QJsonObject());
    return QJsonDocument(root).toJson();
}

// The two lists share no version, so a test can tell from releases() alone whether a fetch
// replaced the earlier list or left it in place.
const QList<Release> offeredReleases
    = { release("18.1", { "iPhone15,2", "iPhone16,1" }), release("17.6", { "iPhone15,2" }) };
const QList<Release> newerReleases = { release("18.2", { "iPhone15,2", "iPhone16,1" }) };

// A fetch the test answers by hand, so no network and no timing is involved.
struct ManualFetch
{
    // Unanswered fetches, oldest first. Each entry owns its promise, so removing one without an
    // answer cancels and finishes the future that was handed out.
    std::vector<std::shared_ptr<QPromise<Bytes>>> pending;
    // Counts fetches started, not answered. Tests set it back to 0 after a preparing fetch, so
    // that the next expectation counts only its own.
    int calls = 0;

    // The returned callable captures this object by pointer, so the ManualFetch must outlive each
    // catalogue given the callable. In the fixture it does: the catalogues are locals of the test
    // body, and m_fetch is destroyed after them.
    SoftwareUpdateCatalog::Fetch function()
    {
        return [this] {
            ++calls;
            auto promise = std::make_shared<QPromise<Bytes>>();
            // Marks the future as running before it is handed out, so it stays unfinished until
            // answer() is called or the promise is dropped.
            promise->start();
            pending.push_back(promise);
            return promise->future();
        };
    }

    // Answers the oldest waiting fetch; nullopt stands for a fetch that brought no bytes. Call it
    // only after a refresh has really started a fetch: with nothing pending the assertion fails
    // and returns from this helper, not from the test.
    void answer(const Bytes &bytes)
    {
        ASSERT_FALSE(pending.empty());
        // The local copy keeps the promise alive after its entry is erased. Without it the erase
        // would destroy the promise and cancel the future before the result is added.
        std::shared_ptr<QPromise<Bytes>> promise = pending.front();
        pending.erase(pending.begin());
        // The result has to come before finish(), since a finished future takes no more results.
        promise->addResult(bytes);
        promise->finish();
    }
};

// Runs the event loop until the future finishes: the loopback server, the
// network reply and the continuations all need it. The timer only ends a hung
// test; nothing here waits for time to pass.
template <typename T> void finish(const QFuture<T> &future)
{
    // A future can already be finished here, as when no fetch was needed; then no loop is run. A
    // cancelled future also counts once it has finished, which the abandoned-fetch test relies on.
    if (!future.isFinished()) {
        QEventLoop loop;
        QFutureWatcher<T> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        QTimer hangGuard;
        hangGuard.setSingleShot(true);
        QObject::connect(&hangGuard, &QTimer::timeout, &loop, &QEventLoop::quit);
        // Set only after the finished signal is connected, so a future that finishes in between
        // still ends the loop.
        watcher.setFuture(future);
        hangGuard.start(30000);
        loop.exec();
    }
    // Tells the two ways out of the loop apart: after the 30-second guard the future is still
    // unfinished and this fails. A fatal failure returns only from this helper, so the calling
    // test goes on to its next line.
    ASSERT_TRUE(future.isFinished());
}

// Tests hand the time to refreshIfStale() themselves, so staleness depends on this fixed value and
// not on the clock. In UTC, addDays(1) is exactly 86400 seconds, with no daylight-saving shift.
const QDateTime startTime = QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC);

// A loopback port nothing listens on (0 when none could be had).
quint16 closedLocalPort()
{
    QTcpServer probe;
    // Port 0 lets the system choose a free port. The number is read while the probe still listens;
    // the probe's destructor then closes the socket, leaving a port that refuses connections.
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// A loopback TLS server whose certificate no trust store holds, as a
// catalogue host missing from the system's store looks to us.
bool listenUntrusted(QSslServer &tls)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(
        QSslCertificate(QivoTest::fixtureBytes(QStringLiteral("DeviceServices/untrusted-cert.pem"))));
    // The algorithm has to be named for the key to be read. A key that is missing, unreadable or
    // of another kind comes out null instead of raising an error.
    config.setPrivateKey(QSslKey(QivoTest::fixtureBytes(QStringLiteral("DeviceServices/untrusted-key.pem")), QSsl::Ec));
    // Stops here on a null key, so the caller's assertion points at the fixture and not at a later
    // handshake that fails for a different reason than the one under test.
    if (config.privateKey().isNull())
        return false;
    tls.setSslConfiguration(config);
    return tls.listen(QHostAddress::LocalHost, 0);
}

// Gives each test its own temporary folder and its own hand-answered fetch. The folder starts
// empty: the Qivo subfolder appears only when writeStore() or a catalogue that stores its list
// creates it.
class SoftwareUpdateCatalogTest : public testing::Test
{
protected:
    QString storePath() const { return m_dir.filePath(QStringLiteral("Qivo/Software Updates.json")); }

    // Replaces the whole file, because WriteOnly truncates it; loops can call it repeatedly
    // without traces of the previous case. The file is flushed and closed when the local QFile
    // goes out of scope.
    void writeStore(const QByteArray &bytes)
    {
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("Qivo"))));
        QFile file(storePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Returns nullopt when the file cannot be opened, which keeps a store that was never written
    // apart from one that is empty.
    Bytes readStore() const
    {
        QFile file(storePath());
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }

    // A catalogue whose last fetch succeeded at `at` with offeredReleases.
    std::unique_ptr<SoftwareUpdateCatalog> fetchedCatalog(const QDateTime &at)
    {
        // In a loop, the store may still hold the list of the previous case, and the new catalogue
        // starts with it. That does no harm: a list read from the store carries no fetch time, so
        // the refresh below still fetches and puts offeredReleases in its place.
        auto catalog = std::make_unique<SoftwareUpdateCatalog>(m_fetch.function(), storePath());
        const QFuture<void> refresh = catalog->refreshIfStale(at);
        // Works straight after the call because refreshIfStale() starts the fetch before it
        // returns, so the promise is already pending.
        m_fetch.answer(catalogJson(offeredReleases));
        finish(refresh);
        return catalog;
    }

    QTemporaryDir m_dir;
    ManualFetch m_fetch;
};

} // namespace

TEST_F(SoftwareUpdateCatalogTest, StartsWithTheCachedListAndStillFetchesOnce)
{
    writeStore(SoftwareUpdateCatalog::encodeReleases(offeredReleases));
    SoftwareUpdateCatalog catalog(m_fetch.function(), storePath());
    EXPECT_EQ(catalog.releases(), offeredReleases);
    // The cached list comes without a fetch time, which is why the refresh below fetches although
    // a list is already there.
    EXPECT_FALSE(catalog.fetchedAt());

    // Created after the constructor has loaded the cache, so the one signal expected below is that
    // of the fetched list.
    QSignalSpy changed(&catalog, &SoftwareUpdateCatalog::releasesChanged);
    const QFuture<void> refresh = catalog.refreshIfStale(startTime);
    EXPECT_EQ(m_fetch.calls, 1);
    EXPECT_TRUE(catalog.isFetching());
    m_fetch.answer(catalogJson(newerReleases));
    finish(refresh);

    EXPECT_EQ(catalog.releases(), newerReleases);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(catalog.fetchedAt(), startTime);
    EXPECT_FALSE(catalog.isFetching());
    const Bytes stored = readStore();
    ASSERT_TRUE(stored);
    // Compares the decoded releases and not the bytes, so the test does not depend on the order in
    // which devices are written.
    EXPECT_EQ(SoftwareUpdateCatalog::decodeReleases(*stored), newerReleases);

    // The next run starts from what this one stored.
    SoftwareUpdateCatalog nextRun(m_fetch.function(), storePath());
    EXPECT_EQ(nextRun.releases(), newerReleases);
}

TEST_F(SoftwareUpdateCatalogTest, FetchesAgainOnlyOnceADayHasPassed)
{
    // Pairs of seconds since the last successful fetch and the number of fetches expected. The
    // limit is 24 * 3600 = 86400: at 86399 the list is still fresh, at 86400 it is stale.
    const std::pair<qint64, int> cases[] = {
        { 1, 0 }, { 86399, 0 }, { 86400, 1 }, { 86400 * 3, 1 }, { -3600, 0 }, // a fetch "in the future" counts as fresh
    };
    for (const auto &[seconds, fetches] : cases) {
        SCOPED_TRACE(seconds);
        const std::unique_ptr<SoftwareUpdateCatalog> catalog = fetchedCatalog(startTime);
        // Drops the fetch that fetchedCatalog() made, so the count below is that of the second
        // refresh alone.
        m_fetch.calls = 0;
        const QFuture<void> refresh = catalog->refreshIfStale(startTime.addSecs(seconds));
        EXPECT_EQ(m_fetch.calls, fetches);
        if (fetches) {
            m_fetch.answer(catalogJson(newerReleases));
            finish(refresh);
            EXPECT_EQ(catalog->fetchedAt(), startTime.addSecs(seconds));
            EXPECT_EQ(catalog->releases(), newerReleases);
        } else {
            // With a fresh list the returned future is finished at once, and the fetch time stays
            // as it was. Asking often therefore does not push the next fetch further away.
            EXPECT_TRUE(refresh.isFinished());
            EXPECT_EQ(catalog->fetchedAt(), startTime);
        }
    }
}

TEST_F(SoftwareUpdateCatalogTest, AFailedFetchKeepsEverythingAndTheNextCallTriesAgain)
{
    struct Case
    {
        const char *name;
        Bytes reply;
    };
    // The replies fail at successive depths of the document. The one without PublicAssetSets does
    // hold an iOS list under AssetSets, which shows that the parser does not fall back to that
    // key.
    const Case cases[] = {
        { "no bytes", std::nullopt },
        { "not JSON", QByteArray("<html>busy</html>") },
        { "top level is an array", QByteArray("[]") },
        { "no PublicAssetSets", QByteArray(R"({"AssetSets": {"iOS": []}})") },
        { "PublicAssetSets not an object", QByteArray(R"({"PublicAssetSets": []})") },
        { "no iOS", QByteArray(R"({"PublicAssetSets": {"macOS": []}})") },
        { "iOS not an array", QByteArray(R"({"PublicAssetSets": {"iOS": {}}})") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<SoftwareUpdateCatalog> catalog = fetchedCatalog(startTime);
        const Bytes storedBefore = readStore();
        // Two days on, so the list is stale and a fetch is certain to start.
        const QDateTime later = startTime.addDays(2);

        QSignalSpy changed(catalog.get(), &SoftwareUpdateCatalog::releasesChanged);
        QFuture<void> refresh = catalog->refreshIfStale(later);
        m_fetch.answer(c.reply);
        finish(refresh);
        EXPECT_EQ(catalog->releases(), offeredReleases);
        EXPECT_EQ(catalog->fetchedAt(), startTime);
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(readStore(), storedBefore);
        EXPECT_FALSE(catalog->isFetching());

        m_fetch.calls = 0;
        // Asks again at the very same time. The failed fetch left fetchedAt at startTime, so the
        // list is still two days old and no waiting time holds back the retry.
        refresh = catalog->refreshIfStale(later);
        EXPECT_EQ(m_fetch.calls, 1);
        m_fetch.answer(catalogJson(newerReleases));
        finish(refresh);
        EXPECT_EQ(catalog->releases(), newerReleases);
    }
}

TEST_F(SoftwareUpdateCatalogTest, AnEmptyListReplacesThePreviousOneAndIsStored)
{
    const std::unique_ptr<SoftwareUpdateCatalog> catalog = fetchedCatalog(startTime);
    const QFuture<void> refresh = catalog->refreshIfStale(startTime.addDays(1));
    // Neither element has SupportedDevices, so both are dropped. The iOS array itself is present,
    // though, which makes this a valid catalogue with no releases and not a failed fetch: the list
    // is emptied and the fetch time moves on.
    m_fetch.answer(
        QByteArray(R"({"PublicAssetSets": {"iOS": [{"ProductVersion": "18.2"}, {"ProductVersion": "18.3"}]}})"));
    finish(refresh);
    EXPECT_TRUE(catalog->releases().isEmpty());
    EXPECT_EQ(catalog->fetchedAt(), startTime.addDays(1));
    EXPECT_EQ(readStore(), QByteArray("[]"));
}

TEST_F(SoftwareUpdateCatalogTest, RunsOneFetchAtATime)
{
    SoftwareUpdateCatalog catalog(m_fetch.function(), storePath());
    QSignalSpy fetching(&catalog, &SoftwareUpdateCatalog::isFetchingChanged);
    const QFuture<void> first = catalog.refreshIfStale(startTime);
    const QFuture<void> second = catalog.refreshIfStale(startTime);
    EXPECT_EQ(m_fetch.calls, 1);
    // The second call does not join the running fetch; its future is finished at once. A finished
    // future therefore does not prove that the list has been updated.
    EXPECT_TRUE(second.isFinished());
    EXPECT_TRUE(catalog.isFetching());
    m_fetch.answer(std::nullopt);
    finish(first);
    EXPECT_FALSE(catalog.isFetching());
    // One change to fetching and one back; the second call, which started nothing, adds no signal.
    EXPECT_EQ(fetching.count(), 2);
}

TEST_F(SoftwareUpdateCatalogTest, AnAbandonedFetchClearsTheFetchingFlag)
{
    SoftwareUpdateCatalog catalog(m_fetch.function(), storePath());
    const QFuture<void> refresh = catalog.refreshIfStale(startTime);
    // Makes sure there is a promise to abandon; otherwise the clear() below would do nothing and
    // the test would show nothing.
    ASSERT_EQ(m_fetch.pending.size(), 1u);
    m_fetch.pending.clear(); // the fetch's promise goes away unanswered
    finish(refresh);
    EXPECT_FALSE(catalog.isFetching());
    EXPECT_TRUE(catalog.releases().isEmpty());

    // The abandoned fetch recorded no fetch time, so a call at the same startTime fetches again.
    const QFuture<void> retry = catalog.refreshIfStale(startTime);
    EXPECT_EQ(m_fetch.calls, 2);
    m_fetch.answer(catalogJson(offeredReleases));
    finish(retry);
    EXPECT_EQ(catalog.releases(), offeredReleases);
}

TEST_F(SoftwareUpdateCatalogTest, AnUnusableCacheFileIsSilent)
{
    // Declared before the first catalogue, so the check at the end covers the loading of each bad
    // file as well as the failed write.
    QivoTest::MessageCatcher messages;
    struct Case
    {
        const char *name;
        QByteArray stored;
    };
    // The first case passes its length, 9 (two control bytes and seven letters), because the text
    // would otherwise end at its leading zero byte. The third shows that the store is read all or
    // nothing, whereas parseReleases() skips a bad element and keeps the rest.
    const Case cases[] = {
        { "not JSON", QByteArray("\x00\x01garbage", 9) },
        { "an object, not an array", QByteArray(R"({"version": "18.1", "devices": []})") },
        { "one element without devices spoils all",
            QByteArray(R"([{"version": "18.1", "devices": ["iPhone15,2"]}, {"version": "18.0"}])") },
        { "devices not texts", QByteArray(R"([{"version": "18.1", "devices": [15]}])") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeStore(c.stored);
        SoftwareUpdateCatalog catalog(m_fetch.function(), storePath());
        EXPECT_TRUE(catalog.releases().isEmpty());
    }

    // A store that cannot be written: the list still updates.
    writeStore("not a folder");
    // This path runs through storePath(), which is now a regular file, so the folder it needs
    // cannot be created whatever rights the test runs with.
    SoftwareUpdateCatalog catalog(m_fetch.function(), storePath() + QStringLiteral("/inside/Software Updates.json"));
    const QFuture<void> refresh = catalog.refreshIfStale(startTime);
    m_fetch.answer(catalogJson(offeredReleases));
    finish(refresh);
    EXPECT_EQ(catalog.releases(), offeredReleases);
    EXPECT_EQ(catalog.fetchedAt(), startTime);
    EXPECT_EQ(messages.warnings(), QStringList());
}

TEST_F(SoftwareUpdateCatalogTest, WithoutAStoreNothingIsReadOrWritten)
{
    // A valid list lies at the usual path, so an empty catalogue shows that it was not read, and
    // the unchanged bytes at the end show that it was not overwritten.
    writeStore(SoftwareUpdateCatalog::encodeReleases(offeredReleases));
    SoftwareUpdateCatalog catalog(m_fetch.function(), std::nullopt);
    EXPECT_TRUE(catalog.releases().isEmpty());
    const QFuture<void> refresh = catalog.refreshIfStale(startTime);
    m_fetch.answer(catalogJson(newerReleases));
    finish(refresh);
    EXPECT_EQ(catalog.releases(), newerReleases);
    EXPECT_EQ(readStore(), SoftwareUpdateCatalog::encodeReleases(offeredReleases));

    EXPECT_EQ(SoftwareUpdateCatalog::storePath(false, QStringLiteral("/home/u/.cache")),
        QStringLiteral("/home/u/.cache/Qivo/Software Updates.json"));
    // No path results when the first argument is true, even with a usable cache folder, nor when
    // the cache folder is unknown. A catalogue given nullopt keeps its list in memory only.
    EXPECT_EQ(SoftwareUpdateCatalog::storePath(true, QStringLiteral("/home/u/.cache")), std::nullopt);
    EXPECT_EQ(SoftwareUpdateCatalog::storePath(false, QString()), std::nullopt);
}

TEST_F(SoftwareUpdateCatalogTest, SettingAnEqualListNotifiesNobody)
{
    SoftwareUpdateCatalog catalog(m_fetch.function(), std::nullopt);
    QSignalSpy changed(&catalog, &SoftwareUpdateCatalog::releasesChanged);
    // Goes from the empty list to two releases and gives the first signal. The equal list after it
    // gives none, and emptying the list gives the second.
    catalog.setReleases(offeredReleases);
    // Same releases, devices in another order: still equal.
    catalog.setReleases({ release("18.1", { "iPhone16,1", "iPhone15,2" }), release("17.6", { "iPhone15,2" }) });
    EXPECT_EQ(changed.count(), 1);
    catalog.setReleases({});
    EXPECT_EQ(changed.count(), 2);
}

TEST(SoftwareUpdateCatalogParse, KeepsOnlyElementsWithAVersionAndTextDevices)
{
    // A fault drops its own element and leaves the others. Here 18.0 is a number and not text,
    // 17.7 has one device that is not text, and 17.6 has a bare text in place of a list. An empty
    // device list is no fault, so 17.5 stays, and the device repeated under 18.1 counts once.
    const QByteArray json = R"({"PublicAssetSets": {"iOS": [
        {"ProductVersion": "18.1", "SupportedDevices": ["iPhone15,2", "iPhone15,2", "iPhone16,1"], "Build": "x"},
        {"ProductVersion": 18.0, "SupportedDevices": ["iPhone15,2"]},
        {"ProductVersion": "17.7", "SupportedDevices": ["iPhone15,2", 7]},
        {"ProductVersion": "17.6", "SupportedDevices": "iPhone15,2"},
        "not an object",
        {"ProductVersion": "17.5", "SupportedDevices": []}
    ]}})";
    EXPECT_EQ(SoftwareUpdateCatalog::parseReleases(json),
        (QList<Release> { release("18.1", { "iPhone15,2", "iPhone16,1" }), release("17.5", {}) }));
}

TEST(SoftwareUpdateCatalogVersions, OffersTheNewestOfEachNewerMajorVersion)
{
    // Deliberately unsorted, with 18.1 also written as 18.1.0. For iPhone15,2 on 17.5, major 17
    // offers 17.5.1 and 17.6, so 17.6 wins; major 18 offers 18.1, 18.0 and 18.1.0, so 18.1 wins;
    // 19.0 does not name this model. The result is ordered from oldest to newest.
    const QList<Release> offered = {
        release("17.5.1", { "iPhone15,2" }),
        release("18.1", { "iPhone15,2" }),
        release("17.6", { "iPhone15,2" }),
        release("18.0", { "iPhone15,2" }),
        release("19.0", { "iPhone16,1" }),
        release("18.1.0", { "iPhone15,2" }),
    };
    struct Case
    {
        const char *name;
        const char *productType;
        const char *installed;
        QStringList expected;
    };
    // The installed version's own major counts too, hence 17.6 for a phone on 17.5. The last two
    // cases use 1.0, older than everything offered, so only the product type can be the reason for
    // their empty results.
    const Case cases[] = {
        { "two majors ahead", "iPhone15,2", "17.5", { QStringLiteral("17.6"), QStringLiteral("18.1") } },
        { "up to date", "iPhone15,2", "18.1", {} },
        { "equal text forms are not newer", "iPhone15,2", "18.1.0", {} },
        { "an older phone", "iPhone15,2", "16.7", { QStringLiteral("17.6"), QStringLiteral("18.1") } },
        { "another model", "iPhone16,1", "18.2", { QStringLiteral("19.0") } },
        { "a model no release names", "iPad13,1", "1.0", {} },
        { "product types match exactly", "iphone15,2", "1.0", {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            SoftwareUpdateCatalog::availableVersions(offered, QLatin1String(c.productType), QLatin1String(c.installed)),
            c.expected);
    }
    // Of two equal versions the first listed is kept, as written.
    EXPECT_EQ(SoftwareUpdateCatalog::availableVersions(
                  { release("18.1", { "A" }), release("18.1.0", { "A" }) }, QStringLiteral("A"), QStringLiteral("17")),
        QStringList { QStringLiteral("18.1") });
}

TEST(SoftwareUpdateCatalogEndpoint, BuildsTheCatalogueUrlFromTheHostSetting)
{
    // Checks only the scheme, so the default host can change without touching this test.
    EXPECT_EQ(SoftwareUpdateCatalog::endpoint(SoftwareUpdateCatalog::defaultHost()).scheme(), QLatin1String("https"));
    EXPECT_EQ(SoftwareUpdateCatalog::endpoint(QStringLiteral("updates.example.org")),
        QUrl(QStringLiteral("https://updates.example.org/v2/pmv")));
    EXPECT_EQ(SoftwareUpdateCatalog::endpoint(QStringLiteral("updates.example.org:8443")),
        QUrl(QStringLiteral("https://updates.example.org:8443/v2/pmv")));
    // The setting may hold a host and an optional port, nothing more. With the last of these
    // simply joined on, the fixed path would end up inside the query and another path would be
    // asked for; an empty URL is returned instead.
    for (const char *host : { "", "a b", "user@updates.example.org", "updates.example.org/other?x=" }) {
        SCOPED_TRACE(host);
        EXPECT_TRUE(SoftwareUpdateCatalog::endpoint(QLatin1String(host)).isEmpty());
    }
}

TEST(SoftwareUpdateCatalogFetch, GivesTheBodyOfA200ReplyOnly)
{
    QivoTest::LoopbackHttpServer server;
    ASSERT_TRUE(server.isListening());
    const QByteArray body = catalogJson(offeredReleases);
    const std::pair<int, Bytes> cases[] = {
        { 200, body },
        { 304, std::nullopt },
        { 404, std::nullopt },
        { 500, std::nullopt },
        { 204, std::nullopt },
    };
    for (const auto &[status, expected] : cases) {
        SCOPED_TRACE(status);
        // HTTP allows no body with 204 and 304, so these are served empty. The 404 and 500 replies
        // do carry the full catalogue, which shows that the status decides and not the content.
        server.setReply(status, status == 304 || status == 204 ? QByteArray() : body);
        const QFuture<Bytes> fetched = SoftwareUpdateCatalog::fetchCatalog(server.url(QStringLiteral("/v2/pmv")));
        finish(fetched);
        EXPECT_EQ(fetched.result(), expected);
    }
    // Five cases, five requests: a failed status is not retried.
    EXPECT_EQ(server.requestCount(), 5);
    EXPECT_TRUE(server.lastRequest().startsWith("GET /v2/pmv HTTP/1.1\r\n"));
}

TEST(SoftwareUpdateCatalogFetch, RefusesABodyOverTheLimit)
{
    QivoTest::LoopbackHttpServer server;
    server.setReply(200, QByteArray(4096, ' '));
    QFuture<Bytes> fetched = SoftwareUpdateCatalog::fetchCatalog(server.url(QStringLiteral("/v2/pmv")), 1024);
    finish(fetched);
    EXPECT_EQ(fetched.result(), std::nullopt);

    // The limit is inclusive: a body of exactly 4096 bytes passes a limit of 4096, while the same
    // body failed at 1024.
    fetched = SoftwareUpdateCatalog::fetchCatalog(server.url(QStringLiteral("/v2/pmv")), 4096);
    finish(fetched);
    EXPECT_EQ(fetched.result(), QByteArray(4096, ' '));
}

TEST(SoftwareUpdateCatalogFetch, AnUnreachableHostOrBadUrlGivesNone)
{
    const quint16 closedPort = closedLocalPort();
    ASSERT_NE(closedPort, 0);
    QUrl url(QStringLiteral("http://127.0.0.1/v2/pmv"));
    url.setPort(closedPort);
    QFuture<Bytes> fetched = SoftwareUpdateCatalog::fetchCatalog(url);
    finish(fetched);
    EXPECT_EQ(fetched.result(), std::nullopt);

    fetched = SoftwareUpdateCatalog::fetchCatalog(QUrl());
    // An unusable URL is answered without the event loop. The assertion has to be fatal because
    // result() would block on an unfinished future.
    ASSERT_TRUE(fetched.isFinished());
    EXPECT_EQ(fetched.result(), std::nullopt);
}

// Every way a fetch fails says so once, with the host and the reason, and
// never with what the server sent.
TEST(SoftwareUpdateCatalogFetch, EachFailureLeavesOneWarningWithoutTheReply)
{
    // A marker sent in the 500 reply and in the oversized one, so a warning that quoted the
    // server's text would be caught by the last check in the loop.
    const QByteArray privateText("private-reply-text");
    QivoTest::LoopbackHttpServer server;
    ASSERT_TRUE(server.isListening());

    const quint16 closedPort = closedLocalPort();
    ASSERT_NE(closedPort, 0);

    QSslServer tls;
    ASSERT_TRUE(listenUntrusted(tls));

    struct Case
    {
        const char *name;
        int status;
        QByteArray body;
        QUrl url;
        qint64 maxBytes;
        QString reason; // part of the warning
    };
    const QString host = QStringLiteral("127.0.0.1");
    QUrl refused = server.url(QStringLiteral("/v2/pmv"));
    refused.setPort(closedPort);
    QUrl untrusted(QStringLiteral("https://127.0.0.1/v2/pmv"));
    untrusted.setPort(tls.serverPort());
    const QUrl served = server.url(QStringLiteral("/v2/pmv"));
    // Qt reports a 500 as a network error, but 204 and 304 as successful replies, so those two are
    // named by their status. The oversized body is 8 * 18 = 144 bytes against a limit of 16.
    const Case cases[] = {
        { "server error", 500, privateText, served, 1024, QStringLiteral("network error") },
        { "no content", 204, {}, served, 1024, QStringLiteral("HTTP status 204") },
        { "not modified", 304, {}, served, 1024, QStringLiteral("HTTP status 304") },
        { "over the limit", 200, privateText.repeated(8), served, 16, QStringLiteral("larger than 16 bytes") },
        { "connection refused", 200, {}, refused, 1024, QStringLiteral("refused") },
        { "untrusted certificate", 200, {}, untrusted, 1024, QStringLiteral("certificate") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.setReply(c.status, c.body);
        // A new catcher for each case, so the count of one does not include warnings from earlier
        // cases.
        QivoTest::MessageCatcher messages;
        const QFuture<Bytes> fetched = SoftwareUpdateCatalog::fetchCatalog(c.url, c.maxBytes);
        finish(fetched);
        EXPECT_EQ(fetched.result(), std::nullopt);
        const QStringList warnings = messages.warnings();
        // Fatal, because first() below needs a list that is not empty.
        ASSERT_EQ(warnings.size(), 1) << warnings.join(u'\n').toStdString();
        EXPECT_TRUE(warnings.first().contains(host)) << warnings.first().toStdString();
        EXPECT_TRUE(warnings.first().contains(c.reason, Qt::CaseInsensitive)) << warnings.first().toStdString();
        EXPECT_FALSE(warnings.first().contains(QLatin1String(privateText))) << warnings.first().toStdString();
    }

    QivoTest::MessageCatcher messages;
    const QFuture<Bytes> unusable = SoftwareUpdateCatalog::fetchCatalog(QUrl());
    ASSERT_TRUE(unusable.isFinished());
    EXPECT_EQ(messages.warnings().size(), 1);

    // Forgets the warning about the empty URL, so the final check shows that a successful fetch is
    // silent.
    messages.clear();
    server.setReply(200, catalogJson(offeredReleases));
    const QFuture<Bytes> good = SoftwareUpdateCatalog::fetchCatalog(served);
    finish(good);
    EXPECT_TRUE(good.result().has_value());
    EXPECT_EQ(messages.warnings(), QStringList());
}

// The catalogue of the host setting: asked for at each fetch, so a changed
// setting applies at once, and always over verified TLS. Under the test
// harness it has no cache file, so nothing of the user's is read.
TEST(SoftwareUpdateCatalogFetch, TheHostSettingIsAskedAtEachFetchAndReachedOverTls)
{
    const quint16 closedPort = closedLocalPort();
    ASSERT_NE(closedPort, 0);
    QSslServer tls;
    ASSERT_TRUE(listenUntrusted(tls));

    QString host;
    int asked = 0;
    // The callable refers to host and asked by reference. Both are declared before the catalogue
    // and so outlive it, and assigning host in the loop changes what the next refresh sees.
    SoftwareUpdateCatalog catalog([&] {
        ++asked;
        return host;
    });
    ASSERT_EQ(SoftwareUpdateCatalog::defaultStorePath(), std::nullopt);

    struct Case
    {
        const char *name;
        QString host;
        QString reason; // part of the warning
    };
    // Both cases run on one catalogue at the same startTime. The second still fetches because the
    // first failed and left no fetch time. The different reasons show that the second refresh went
    // to the new host.
    const Case cases[] = {
        { "a host whose certificate nobody trusts", QStringLiteral("127.0.0.1:%1").arg(tls.serverPort()),
            QStringLiteral("certificate") },
        { "then a host that refuses", QStringLiteral("127.0.0.1:%1").arg(closedPort), QStringLiteral("refused") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host = c.host;
        const int before = asked;
        QivoTest::MessageCatcher messages;
        finish(catalog.refreshIfStale(startTime));
        EXPECT_EQ(asked, before + 1);
        const QStringList warnings = messages.warnings();
        ASSERT_EQ(warnings.size(), 1) << warnings.join(u'\n').toStdString();
        EXPECT_TRUE(warnings.first().contains(c.reason, Qt::CaseInsensitive)) << warnings.first().toStdString();
        EXPECT_TRUE(catalog.releases().isEmpty());
        EXPECT_EQ(catalog.fetchedAt(), std::nullopt);
    }
}

// An empty host setting is the way to turn the lookup off: each refresh
// asks the setting, reaches for no host and warns of nothing.
TEST(SoftwareUpdateCatalogFetch, AnEmptyHostSettingTurnsTheLookupOff)
{
    int asked = 0;
    QString host;
    SoftwareUpdateCatalog catalog([&] {
        ++asked;
        return host;
    });
    for (const QString &off : { QString(), QStringLiteral("  ") }) {
        // The values cannot be seen in a failure message, so their lengths, 0 and 2, tell the
        // cases apart.
        SCOPED_TRACE(off.size());
        host = off;
        QivoTest::MessageCatcher messages;
        const int before = asked;
        finish(catalog.refreshIfStale(startTime));
        EXPECT_EQ(asked, before + 1);
        EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join(u'\n').toStdString();
        EXPECT_FALSE(catalog.isFetching());
        // A lookup that is turned off does not count as a fetch. That is also why the second value
        // is asked for at the same startTime and not skipped as fresh.
        EXPECT_EQ(catalog.fetchedAt(), std::nullopt);
    }
}

TEST(SoftwareUpdateCatalogFetch, ARefreshOverTheNetworkStoresTheCatalogue)
{
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("Qivo/Software Updates.json"));
    QivoTest::LoopbackHttpServer server;
    const QUrl url = server.url(QStringLiteral("/v2/pmv"));
    // Joins the real network fetch to a catalogue with a store, the two halves that the other
    // tests examine apart. The URL is captured by value, so the callable depends on no local
    // variable.
    SoftwareUpdateCatalog catalog([url] { return SoftwareUpdateCatalog::fetchCatalog(url); }, store);

    server.setReply(200, catalogJson(offeredReleases));
    QFuture<void> refresh = catalog.refreshIfStale(startTime);
    finish(refresh);
    EXPECT_EQ(catalog.releases(), offeredReleases);
    // Read straight after the refresh has finished, so the store must be written before the
    // returned future finishes.
    QFile file(store);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(SoftwareUpdateCatalog::decodeReleases(file.readAll()), offeredReleases);

    // A failed refresh, and one that brings no catalogue, each leave exactly
    // one warning.
    QivoTest::MessageCatcher messages;
    server.setReply(500, QByteArray("oops"));
    refresh = catalog.refreshIfStale(startTime.addDays(1));
    finish(refresh);
    EXPECT_EQ(catalog.releases(), offeredReleases);
    EXPECT_EQ(catalog.fetchedAt(), startTime);
    // Shows that the second refresh really reached the server, and that the old list was not kept
    // merely because no fetch took place.
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_EQ(messages.warnings().size(), 1) << messages.warnings().join(u'\n').toStdString();

    messages.clear();
    // This reply passes the fetch itself, having status 200 and a body, and fails only when it is
    // parsed. The same day can be used again because the 500 before it left fetchedAt at
    // startTime.
    server.setReply(200, QByteArray("<html>busy</html>"));
    refresh = catalog.refreshIfStale(startTime.addDays(1));
    finish(refresh);
    EXPECT_EQ(catalog.releases(), offeredReleases);
    ASSERT_EQ(messages.warnings().size(), 1);
    EXPECT_FALSE(messages.warnings().first().contains(QLatin1String("busy")));
}

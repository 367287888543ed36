// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClientSession.h"

#include "VirtualPhone/Harness.h"
#include "VirtualPhone/Plist.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sqlite3.h>
#include <thread>
#include <vector>

using namespace VirtualPhone;
using namespace QivoTest;

namespace {

// Adds to the device fixture what the tests below share: opening an AFC connection, and reading or
// writing a whole file through it. The tests mostly work from both ends, asking over AFC and then
// looking at the folders of the virtual phone on the host.
class AfcTest : public DeviceTest
{
public:
    // Starts the service through lockdown and connects to the port it was given. Other services
    // that speak AFC can be named, as the crash report test does. The result is null if the
    // service did not start or the client could not connect, so callers assert it before use.
    Afc startAfc(const char *service = Services::afc)
    {
        Descriptor descriptor = startService(device.get(), service);
        if (!descriptor)
            return nullptr;
        afc_client_t afc = nullptr;
        afc_client_new(device.get(), descriptor.get(), &afc);
        // The returned Afc owns the client. The descriptor is let go on return, once the
        // connection has been made.
        return Afc(afc);
    }

    // Gives empty bytes both for a file that cannot be opened and for one that is empty. An error
    // in the middle ends the loop and returns what had arrived, so a caller who needs to know
    // about a cut transfer must compare the content.
    QByteArray readAll(afc_client_t afc, const char *path)
    {
        uint64_t handle = 0;
        if (afc_file_open(afc, path, AFC_FOPEN_RDONLY, &handle) != AFC_E_SUCCESS)
            return {};
        QByteArray out;
        // Files longer than the buffer take several reads: 2500 bytes arrive as 1000, 1000 and
        // 500, and a read of 0 bytes then ends the loop.
        char buffer[1000];
        uint32_t got = 0;
        while (afc_file_read(afc, handle, buffer, sizeof(buffer), &got) == AFC_E_SUCCESS && got > 0)
            out.append(buffer, got);
        afc_file_close(afc, handle);
        return out;
    }

    // Opens for writing, which creates the file or empties an old one, and sends the bytes in one
    // request. True means that the phone accepted both calls and counted every byte; error, if
    // given, receives the first failure of the two.
    bool writeFile(afc_client_t afc, const char *path, const QByteArray &bytes, afc_error_t *error = nullptr)
    {
        uint64_t handle = 0;
        afc_error_t result = afc_file_open(afc, path, AFC_FOPEN_WRONLY, &handle);
        uint32_t written = 0;
        if (result == AFC_E_SUCCESS)
            result = afc_file_write(afc, handle, bytes.constData(), uint32_t(bytes.size()), &written);
        // The handle is still 0 if the open failed, and then there is nothing to close.
        if (handle)
            afc_file_close(afc, handle);
        if (error)
            *error = result;
        return result == AFC_E_SUCCESS && written == uint32_t(bytes.size());
    }
};

} // namespace

// Compares what AFC lists and describes with the files that lie in the phone's media folder on the
// host.
TEST_F(AfcTest, MediaTreeListsPhotosThePhotoLibraryAndHiddenNames)
{
    Afc afc = startAfc();
    ASSERT_TRUE(afc);
    // The root is checked name by name and may hold more entries; the photo folder below is
    // compared as a whole, order included.
    const QStringList root = afcList(afc.get(), "/");
    for (const char *name :
        { "DCIM", "PhotoData", "Downloads", "iTunes_Control", "Photos", "com.apple.itunes.lock_sync" }) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(root.contains(QLatin1String(name)));
    }
    EXPECT_EQ(afcList(afc.get(), "/DCIM/100APPLE"),
        (QStringList { QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0002.JPG"), QStringLiteral("IMG_0003.PNG"),
            QStringLiteral("IMG_0004.MOV") }));
    const QStringList photoData = afcList(afc.get(), "/PhotoData");
    EXPECT_TRUE(photoData.contains(QStringLiteral("Photos.sqlite")));
    EXPECT_TRUE(photoData.contains(QStringLiteral("Photos.sqlite-wal")));

    const auto info = afcInfo(afc.get(), "/DCIM/100APPLE/IMG_0001.JPG");
    EXPECT_EQ(info.value(QStringLiteral("st_ifmt")), QStringLiteral("S_IFREG"));
    EXPECT_EQ(info.value(QStringLiteral("st_size")).toLongLong(),
        QFileInfo(phone().mediaFolder() + QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG")).size());
    // The time is in nanoseconds since 1970. 10^18 of them are 10^9 seconds, a moment in 2001, so
    // a value given in seconds or milliseconds by mistake would fail here.
    EXPECT_GT(info.value(QStringLiteral("st_mtime")).toLongLong(), 1000000000000000000ll);
    EXPECT_EQ(afcInfo(afc.get(), "/DCIM").value(QStringLiteral("st_ifmt")), QStringLiteral("S_IFDIR"));
    const QByteArray jpeg = readAll(afc.get(), "/DCIM/100APPLE/IMG_0001.JPG");
    // The two bytes every JPEG begins with.
    EXPECT_TRUE(jpeg.startsWith("\xff\xd8"));
}

// Counts the assets in a copy of the database twice, first without its write-ahead log and then
// with it. The difference shows that the newest commit lives in the log alone, so a reader who
// fetches just the main file misses it.
TEST_F(AfcTest, PhotoLibraryKeepsItsLatestCommitInTheWal)
{
    const QString folder = phone().mediaFolder() + QStringLiteral("/PhotoData");
    EXPECT_GT(QFileInfo(folder + QStringLiteral("/Photos.sqlite-wal")).size(), 0);
    // The counting is done on a copy, because opening a database in WAL mode can create or change
    // files beside it, and the phone's own must stay as they are.
    QTemporaryDir copy;
    ASSERT_TRUE(copy.isValid());
    // Returns the number of rows, or -1 if the query cannot be prepared or run, which no expected
    // count equals.
    auto count = [](const QString &db) {
        sqlite3 *handle = nullptr;
        sqlite3_open_v2(QFile::encodeName(db).constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *statement = nullptr;
        int rows = -1;
        if (sqlite3_prepare_v2(handle, "SELECT COUNT(*) FROM ZASSET", -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            rows = sqlite3_column_int(statement, 0);
        // The statement goes before the connection: sqlite3_close() refuses to close while a
        // statement is still open.
        sqlite3_finalize(statement);
        sqlite3_close(handle);
        return rows;
    };
    ASSERT_TRUE(QFile::copy(folder + QStringLiteral("/Photos.sqlite"), copy.filePath(QStringLiteral("main.sqlite"))));
    EXPECT_EQ(count(copy.filePath(QStringLiteral("main.sqlite"))), 3);
    // Opening the database alone may leave an empty log of its own behind.
    QFile::remove(copy.filePath(QStringLiteral("main.sqlite-wal")));
    // The shared-memory file is an index of the log. Removing it makes SQLite build a new one from
    // the log copied next, instead of going by that of an empty log.
    QFile::remove(copy.filePath(QStringLiteral("main.sqlite-shm")));
    ASSERT_TRUE(
        QFile::copy(folder + QStringLiteral("/Photos.sqlite-wal"), copy.filePath(QStringLiteral("main.sqlite-wal"))));
    // Three rows from the main file and one from the log. SQLite finds the log by its name, the
    // database's own with -wal added, so the copy has to be called that.
    EXPECT_EQ(count(copy.filePath(QStringLiteral("main.sqlite"))), 4);
}

// One chain of operations on /Downloads/New, in which each step needs the state the last one left.
// It ends with the folder removed and a look at the storage figures.
TEST_F(AfcTest, FileOperationsChangeThePhoneFiles)
{
    Afc afc = startAfc();
    ASSERT_TRUE(afc);
    // Both levels in one request; nothing before this makes New.
    ASSERT_EQ(afc_make_directory(afc.get(), "/Downloads/New/Deeper"), AFC_E_SUCCESS);
    ASSERT_TRUE(writeFile(afc.get(), "/Downloads/New/a.txt", "hello world"));
    EXPECT_EQ(readAll(afc.get(), "/Downloads/New/a.txt"), QByteArray("hello world"));

    uint64_t handle = 0;
    // This mode opens an existing file for reading and writing without emptying it, so "hello
    // world" is still there to seek in.
    ASSERT_EQ(afc_file_open(afc.get(), "/Downloads/New/a.txt", AFC_FOPEN_RW, &handle), AFC_E_SUCCESS);
    // Offset 6 is the w of "world", and the 5 bytes read from there are the rest of the file.
    // Cutting it to length 5 afterwards leaves "hello".
    ASSERT_EQ(afc_file_seek(afc.get(), handle, 6, SEEK_SET), AFC_E_SUCCESS);
    uint64_t position = 0;
    ASSERT_EQ(afc_file_tell(afc.get(), handle, &position), AFC_E_SUCCESS);
    EXPECT_EQ(position, 6u);
    char part[5] = {};
    uint32_t got = 0;
    ASSERT_EQ(afc_file_read(afc.get(), handle, part, 5, &got), AFC_E_SUCCESS);
    // The buffer has room for the 5 characters but not for a terminating zero, so the length is
    // passed along.
    EXPECT_EQ(QByteArray(part, int(got)), QByteArray("world"));
    ASSERT_EQ(afc_file_truncate(afc.get(), handle, 5), AFC_E_SUCCESS);
    afc_file_close(afc.get(), handle);
    EXPECT_EQ(readAll(afc.get(), "/Downloads/New/a.txt"), QByteArray("hello"));

    ASSERT_EQ(afc_make_link(afc.get(), AFC_HARDLINK, "/Downloads/New/a.txt", "/Downloads/New/b.txt"), AFC_E_SUCCESS);
    // Two names for one file. Removing a.txt further down therefore takes away just a name, and
    // the renamed one stays listed.
    EXPECT_EQ(afcInfo(afc.get(), "/Downloads/New/b.txt").value(QStringLiteral("st_nlink")), QStringLiteral("2"));
    ASSERT_EQ(afc_rename_path(afc.get(), "/Downloads/New/b.txt", "/Downloads/New/renamed.txt"), AFC_E_SUCCESS);
    ASSERT_EQ(afc_remove_path(afc.get(), "/Downloads/New/a.txt"), AFC_E_SUCCESS);
    EXPECT_EQ(afcList(afc.get(), "/Downloads/New"),
        (QStringList { QStringLiteral("Deeper"), QStringLiteral("renamed.txt") }));
    // Plain removal refuses a folder that still holds Deeper and renamed.txt; the call after it
    // removes the folder with its contents.
    EXPECT_EQ(afc_remove_path(afc.get(), "/Downloads/New"), AFC_E_DIR_NOT_EMPTY);
    ASSERT_EQ(afc_remove_path_and_contents(afc.get(), "/Downloads/New"), AFC_E_SUCCESS);
    EXPECT_FALSE(QFileInfo::exists(phone().mediaFolder() + QStringLiteral("/Downloads/New")));

    char **raw = nullptr;
    ASSERT_EQ(afc_get_device_info(afc.get(), &raw), AFC_E_SUCCESS);
    const auto deviceInfo = afcPairs(raw);
    EXPECT_EQ(deviceInfo.value(QStringLiteral("Model")), QStringLiteral("iPhone16,1"));
    EXPECT_GT(deviceInfo.value(QStringLiteral("FSFreeBytes")).toLongLong(), 0);
    EXPECT_GT(deviceInfo.value(QStringLiteral("FSTotalBytes")).toLongLong(),
        deviceInfo.value(QStringLiteral("FSFreeBytes")).toLongLong());

    // Changed while the client stays connected: the next question must bring the new figure, so
    // the phone may not fix its storage values when a connection opens.
    phone().setStorage(64000000000ll, 12345);
    raw = nullptr;
    ASSERT_EQ(afc_get_device_info(afc.get(), &raw), AFC_E_SUCCESS);
    EXPECT_EQ(afcPairs(raw).value(QStringLiteral("FSFreeBytes")), QStringLiteral("12345"));
}

// Each case makes one call that must fail and names the code it must fail with. All of them use
// the same connection, so the table also shows that a refused request leaves it usable for the
// next.
TEST_F(AfcTest, ErrorsComeBackAsAfcStatusCodes)
{
    Afc afc = startAfc();
    ASSERT_TRUE(afc);
    const struct
    {
        const char *name;
        std::function<afc_error_t(afc_client_t)> call;
        afc_error_t expected;
    } cases[] = {
        { "info of a missing file",
            [](afc_client_t a) {
                // A fresh pointer in each case, so nothing from an earlier call is freed again.
                char **i = nullptr;
                auto r = afc_get_file_info(a, "/nope", &i);
                afc_dictionary_free(i);
                return r;
            },
            AFC_E_OBJECT_NOT_FOUND },
        { "list a missing folder",
            [](afc_client_t a) {
                char **l = nullptr;
                auto r = afc_read_directory(a, "/nope", &l);
                afc_dictionary_free(l);
                return r;
            },
            AFC_E_OBJECT_NOT_FOUND },
        { "read-open a missing file",
            [](afc_client_t a) {
                uint64_t h = 0;
                return afc_file_open(a, "/nope.txt", AFC_FOPEN_RDONLY, &h);
            },
            AFC_E_OBJECT_NOT_FOUND },
        { "open a folder",
            [](afc_client_t a) {
                uint64_t h = 0;
                return afc_file_open(a, "/DCIM", AFC_FOPEN_RDONLY, &h);
            },
            AFC_E_OBJECT_IS_DIR },
        { "remove a missing file", [](afc_client_t a) { return afc_remove_path(a, "/nope.txt"); },
            AFC_E_OBJECT_NOT_FOUND },
        { "climb out of the area",
            [](afc_client_t a) {
                // A path that leads above the root is a matter of permission and not of a missing
                // object, so the two codes must not be mixed up.
                char **l = nullptr;
                auto r = afc_read_directory(a, "/../..", &l);
                afc_dictionary_free(l);
                return r;
            },
            AFC_E_PERM_DENIED },
        { "rename out of the area", [](afc_client_t a) { return afc_rename_path(a, "/Downloads", "/../stolen"); },
            AFC_E_PERM_DENIED },
        { "write a read-only handle",
            [](afc_client_t a) {
                uint64_t h = 0;
                // The file exists and opens normally; what fails is the write on a handle opened
                // for reading. The handle is closed afterwards, since the connection is shared by
                // the whole table.
                afc_file_open(a, "/DCIM/100APPLE/IMG_0001.JPG", AFC_FOPEN_RDONLY, &h);
                uint32_t w = 0;
                auto r = afc_file_write(a, h, "x", 1, &w);
                afc_file_close(a, h);
                return r;
            },
            AFC_E_PERM_DENIED },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(afc.get()), c.expected);
    }
}

// Three faults in turn: a full disk, an error given as the answer, and a phone pulled in
// mid-transfer. Each block sets its fault before opening its own connection, and the later two
// first clear the fault of the block before.
TEST_F(AfcTest, InjectedFaultsFailTransfersAndLeaveFilesAlone)
{
    const QString photo = phone().mediaFolder() + QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG");
    const qint64 size = QFileInfo(photo).size();
    {
        phone().setDiskFull(true);
        Afc afc = startAfc();
        ASSERT_TRUE(afc);
        afc_error_t error;
        EXPECT_FALSE(writeFile(afc.get(), "/Downloads/big.bin", QByteArray(1000, 'x'), &error));
        EXPECT_EQ(error, AFC_E_NO_SPACE_LEFT);
        char **raw = nullptr;
        afc_get_device_info(afc.get(), &raw);
        // A full disk shows in the storage figures too, not just as a failed write.
        EXPECT_EQ(afcPairs(raw).value(QStringLiteral("FSFreeBytes")), QStringLiteral("0"));
    }
    {
        phone().clearFaults();
        // The status to answer with is handed over as text, the number of the AFC code written
        // out.
        phone().answerError(QLatin1String(Services::afc), QString::number(AFC_E_IO_ERROR));
        Afc afc = startAfc();
        ASSERT_TRUE(afc);
        afc_error_t error;
        afcInfo(afc.get(), "/DCIM", &error);
        EXPECT_EQ(error, AFC_E_IO_ERROR);
    }
    {
        // The phone is pulled after part of the photo has been sent.
        phone().clearFaults();
        // The connection serves 500 bytes and then breaks.
        phone().failAfterBytes(QLatin1String(Services::afc), 500);
        Afc afc = startAfc();
        ASSERT_TRUE(afc);
        QFile original(photo);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        // readAll() reports no error and returns the part that arrived, so the cut shows as a
        // difference from the whole photo.
        EXPECT_NE(readAll(afc.get(), "/DCIM/100APPLE/IMG_0001.JPG"), original.readAll());
        afc_error_t error;
        // The break is lasting: a further question on the same connection fails as well.
        afcInfo(afc.get(), "/DCIM", &error);
        EXPECT_NE(error, AFC_E_SUCCESS);
    }
    // None of the three faults changed the length of the file on the phone.
    EXPECT_EQ(QFileInfo(photo).size(), size);
}

// A client blocked on an answer that will not come must be released when the device goes away. The
// call runs in its own thread, because the test has to unplug the phone while it is blocked.
TEST_F(AfcTest, StalledReadEndsWhenThePhoneIsUnplugged)
{
    Afc afc = startAfc();
    ASSERT_TRUE(afc);
    phone().stall(QLatin1String(Services::afc));
    // Starts as success, so the check at the end passes only if the blocked call really reported a
    // failure.
    afc_error_t error = AFC_E_SUCCESS;
    std::thread client([&] { afcList(afc.get(), "/DCIM", &error); });
    // Waits until the request has reached the phone. Detaching earlier could fail the call before
    // it was ever stalled, and the test would then prove something else.
    ASSERT_TRUE(phone().waitForRequest(QLatin1String(Services::afc), QStringLiteral("ReadDirectory")));
    phone().detach();
    // The join comes before the check because the thread writes error.
    client.join();
    EXPECT_NE(error, AFC_E_SUCCESS);
}

// The phone keeps a record of the requests it received, and this test reads it to prove what a
// session did not do: no write was sent, and each file was opened for reading.
TEST_F(AfcTest, RecordShowsAReadOnlySessionNeverWrote)
{
    Afc afc = startAfc();
    ASSERT_TRUE(afc);
    readAll(afc.get(), "/PhotoData/Photos.sqlite");
    readAll(afc.get(), "/PhotoData/Photos.sqlite-wal");
    const QList<Received> requests = phone().received(QLatin1String(Services::afc));
    // An empty record would let the loop below pass without having checked a single request.
    ASSERT_FALSE(requests.isEmpty());
    int opens = 0;
    for (const Received &r : requests) {
        SCOPED_TRACE(r.command.toStdString());
        EXPECT_NE(r.command, QStringLiteral("FileWrite"));
        if (r.command == QLatin1String("FileOpen")) {
            ++opens;
            EXPECT_EQ(r.message.toMap().value(QStringLiteral("mode")).toInt(), AFC_FOPEN_RDONLY);
        }
    }
    // One open for each of the two reads above.
    EXPECT_EQ(opens, 2);
}

// Asks for an app's documents or its whole container, then uses the same connection for AFC. Each
// case opens a client of its own, since a client that has been vended a container turns to AFC and
// takes no further house arrest commands.
TEST_F(AfcTest, HouseArrestVendsAppContainers)
{
    const struct
    {
        const char *name;
        const char *command;
        const char *bundle;
        const char *error; // nullptr when the phone vends the container
        // A path that must exist in the vended container; null for the refused cases, which leave
        // the loop before it is used.
        const char *file;
    } cases[] = {
        { "documents of a sharing app", "VendDocuments", "com.example.notes", nullptr, "/Documents/Trip.txt" },
        { "container of any app", "VendContainer", "com.example.tracker", nullptr, "/Library/Preferences" },
        { "documents of an app that does not share", "VendDocuments", "com.example.tracker", "InstallationLookupFailed",
            nullptr },
        { "unknown app", "VendContainer", "com.example.missing", "ApplicationLookupFailed", nullptr },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        house_arrest_client_t raw = nullptr;
        ASSERT_EQ(house_arrest_client_start_service(device.get(), &raw, "qivo"), HOUSE_ARREST_E_SUCCESS);
        HouseArrest client(raw);
        ASSERT_EQ(house_arrest_send_command(client.get(), c.command, c.bundle), HOUSE_ARREST_E_SUCCESS);
        plist_t reply = nullptr;
        ASSERT_EQ(house_arrest_get_result(client.get(), &reply), HOUSE_ARREST_E_SUCCESS);
        const QVariantMap result = Plist(reply).toVariant().toMap();
        // A refusal comes inside the reply and not as a return code: sending and receiving succeed
        // either way. With nothing vended there is no AFC client to make, so the case ends here.
        if (c.error) {
            EXPECT_EQ(result.value(QStringLiteral("Error")).toString(), QLatin1String(c.error));
            continue;
        }
        EXPECT_EQ(result.value(QStringLiteral("Status")).toString(), QStringLiteral("Complete"));
        afc_client_t afc = nullptr;
        ASSERT_EQ(afc_client_new_from_house_arrest_client(client.get(), &afc), AFC_E_SUCCESS);
        // Declared after client, and so freed before it, as both work over the one connection.
        Afc files(afc);
        afc_error_t error;
        afcInfo(files.get(), c.file, &error);
        EXPECT_EQ(error, AFC_E_SUCCESS);
        EXPECT_TRUE(writeFile(files.get(), "/Documents/From host.txt", "written"));
        // What was written over AFC has to appear in the folder of this very app on the host.
        EXPECT_TRUE(QFileInfo::exists(
            phone().containerFolder(QLatin1String(c.bundle)) + QStringLiteral("/Documents/From host.txt")));
    }
}

// Crash reports take two services in order. The first moves them into place and says "ping" when
// it is done; the second serves the result over AFC.
TEST_F(AfcTest, CrashReportsAreMovedThenServedOverAfc)
{
    {
        Descriptor descriptor = startService(device.get(), Services::crashMover);
        ASSERT_TRUE(descriptor);
        service_client_t mover = nullptr;
        ASSERT_EQ(service_client_new(device.get(), descriptor.get(), &mover), SERVICE_E_SUCCESS);
        char ping[5] = {};
        uint32_t got = 0;
        // Waits up to 10 seconds for the 4 bytes. Their arrival is the sign that the reports may
        // be read, so the copying service is started after this block and not alongside it.
        EXPECT_EQ(service_receive_with_timeout(mover, ping, 4, &got, 10000), SERVICE_E_SUCCESS);
        EXPECT_EQ(QByteArray(ping, int(got)), QByteArray("ping"));
        service_client_free(mover);
    }
    Afc afc = startAfc(Services::crashCopy);
    ASSERT_TRUE(afc);
    const QStringList top = afcList(afc.get(), "/");
    EXPECT_TRUE(top.contains(QStringLiteral("Reader-2026-12-14-101502.ips")));
    EXPECT_TRUE(top.contains(QStringLiteral("Retired")));
    EXPECT_EQ(afcInfo(afc.get(), "/Retired/JetsamEvent-2026-12-01-080000.ips").value(QStringLiteral("st_size")),
        QStringLiteral("4096"));
    // Goes by the names listed before, each made into a path from the root. The call that also
    // removes contents is needed because Retired is a folder with a report in it.
    for (const QString &name : top)
        afc_remove_path_and_contents(afc.get(), (QLatin1Char('/') + name).toUtf8().constData());
    EXPECT_TRUE(afcList(afc.get(), "/").isEmpty());
    // The reports are gone from the phone's own folder as well, not merely from the listing.
    EXPECT_TRUE(QDir(phone().crashFolder()).isEmpty());
}

// A client opens several AFC connections as a phone serves them: each one
// through its own StartService and port, served apart from the others, so
// one held in the middle of a request does not hold another's answer; and a
// phone that runs no more than so many answers "ServiceLimit" until one of
// them closes.
TEST_F(AfcTest, SeveralConnectionsAreServedApartEachFromItsOwnStart)
{
    // The descriptors are kept beside the clients because their ports are compared below.
    std::vector<Descriptor> descriptors;
    std::vector<Afc> clients;
    for (int i = 0; i < 3; ++i) {
        descriptors.push_back(startService(device.get(), Services::afc));
        ASSERT_TRUE(descriptors.back());
        afc_client_t afc = nullptr;
        ASSERT_EQ(afc_client_new(device.get(), descriptors.back().get(), &afc), AFC_E_SUCCESS);
        clients.emplace_back(afc);
    }
    // Three clients took three starts; none of them shared an earlier one's service.
    EXPECT_EQ(phone().serviceStarts(QLatin1String(Services::afc)), 3);
    // A set drops duplicates, so a size of 3 means three different ports.
    QSet<quint16> ports;
    for (const Descriptor &descriptor : descriptors)
        ports.insert(descriptor->port);
    EXPECT_EQ(ports.size(), 3);
    EXPECT_TRUE(phone().waitForConnections(QLatin1String(Services::afc), 3));

    // The first connection's open is held until the third connection's
    // question has been answered: served one after the other, neither would
    // come (and the wait would end at its bound).
    Phone &served = phone();
    // Runs on the phone's side ahead of the first open and blocks there until a folder read has
    // come in, which the third connection sends below.
    served.beforeOperation(QLatin1String(Services::afc), QStringLiteral("FileOpen"), 1,
        [&served] { served.waitForRequest(QLatin1String(Services::afc), QStringLiteral("ReadDirectory"), 1); });
    // In a thread of its own, since this read cannot return before the main thread has sent its
    // question.
    std::thread held([&] { EXPECT_FALSE(readAll(clients[0].get(), "/DCIM/100APPLE/IMG_0001.JPG").isEmpty()); });
    // Makes sure that the first connection is already being held when the third one asks;
    // otherwise the answer would prove nothing about the two being served apart.
    ASSERT_TRUE(served.waitForRequest(QLatin1String(Services::afc), QStringLiteral("FileOpen"), 1));
    char **names = nullptr;
    // The result is kept and checked after the join, so the thread is finished by then whatever
    // came of the question.
    const bool answeredMeanwhile = afc_read_directory(clients[2].get(), "/DCIM", &names) == AFC_E_SUCCESS;
    afc_dictionary_free(names);
    held.join();
    EXPECT_TRUE(answeredMeanwhile);

    // Three open: a fourth is refused while the limit holds, and served
    // once one of them closed.
    served.limitConnections(QLatin1String(Services::afc), 3);
    {
        // Goes to lockdown directly, because startService() just gives an empty descriptor on
        // failure and the code itself is wanted here.
        Handshake session = handshake(device.get());
        ASSERT_TRUE(session.client);
        lockdownd_service_descriptor_t refused = nullptr;
        EXPECT_EQ(lockdownd_start_service(session.client.get(), Services::afc, &refused), LOCKDOWN_E_SERVICE_LIMIT);
        EXPECT_EQ(refused, nullptr);
        lockdownd_service_descriptor_free(refused);
    }
    // Destroys the third client, which closes its connection. The phone notices that a little
    // later, so the wait for a count of 2 must come before the next start, or that might still be
    // refused.
    clients.pop_back();
    ASSERT_TRUE(served.waitForConnections(QLatin1String(Services::afc), 2));
    Afc fourth = startAfc();
    ASSERT_TRUE(fourth);
    EXPECT_FALSE(readAll(fourth.get(), "/DCIM/100APPLE/IMG_0001.JPG").isEmpty());
    // Back to two open connections, so that the started but unused service below is the third.
    fourth.reset();
    ASSERT_TRUE(served.waitForConnections(QLatin1String(Services::afc), 2));
    // A started service whose port nobody connected to yet counts too.
    const Descriptor pending = startService(device.get(), Services::afc);
    ASSERT_TRUE(pending);
    // Two connected clients and one pending start make 3, which meets the limit and refuses the
    // next start.
    EXPECT_EQ(served.openConnections(QLatin1String(Services::afc)), 3);
    EXPECT_FALSE(startService(device.get(), Services::afc));
    // A limit of 0 means none: the start that was just refused now succeeds, with the same three
    // still counted.
    served.limitConnections(QLatin1String(Services::afc), 0);
    EXPECT_TRUE(startService(device.get(), Services::afc));
}

// The connections made are counted for good: closed, they still count,
// while the open ones are counted down.
TEST_F(AfcTest, TheConnectionsMadeCountTheClosedOnesToo)
{
    const QString afc = QLatin1String(Services::afc);
    // The checks count from here, so connections made earlier do not matter.
    const int before = phone().connectionsMade(afc);
    {
        Afc first = startAfc();
        ASSERT_TRUE(first);
        Afc second = startAfc();
        ASSERT_TRUE(second);
        // Waits because the phone counts a connection when it takes it up, which may be after the
        // client's call has returned. The end of the block then closes both clients.
        EXPECT_TRUE(phone().waitForConnectionsMade(afc, before + 2));
    }
    ASSERT_TRUE(phone().waitForConnections(afc, 0));
    // Still two more than at the start, though none is open now. The wait on the next line, for a
    // number already reached, is met as well.
    EXPECT_EQ(phone().connectionsMade(afc), before + 2);
    EXPECT_TRUE(phone().waitForConnectionsMade(afc, before + 2));
}

// A change bound to the next connection to open runs before that
// connection's request of its kind, once: a connection open before it
// sends one first and passes, as does a later request of the same kind.
TEST_F(AfcTest, AChangeOfTheNextConnectionIsRunByThatConnectionAlone)
{
    const char *path = "/DCIM/100APPLE/IMG_0001.JPG";
    Afc earlier = startAfc();
    ASSERT_TRUE(earlier);
    // Served, and so numbered, once it has an answer: the client's open
    // returns before the phone takes the connection up.
    EXPECT_FALSE(readAll(earlier.get(), path).isEmpty());
    // Atomic because the change is run by the phone while it serves a request, not by the test's
    // own thread.
    std::atomic<int> ran { 0 };
    phone().beforeOperationOfNextConnection(
        QLatin1String(Services::afc), QStringLiteral("FileOpen"), 1, [&ran] { ++ran; });
    EXPECT_FALSE(readAll(earlier.get(), path).isEmpty());
    // The older connection has opened a file since the change was set, and the change has not run.
    EXPECT_EQ(ran, 0);
    Afc next = startAfc();
    ASSERT_TRUE(next);
    // Run before the open is answered: done once the read is.
    EXPECT_FALSE(readAll(next.get(), path).isEmpty());
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(readAll(next.get(), path).isEmpty());
    EXPECT_FALSE(readAll(earlier.get(), path).isEmpty());
    // Two more opens, one on each connection, and the count has not moved.
    EXPECT_EQ(ran, 1);
}

// Two clients open the same file and take turns at locking it. The steps are one sequence: what
// each expects depends on the locks left by those before it.
TEST_F(AfcTest, FileLocksExcludeOtherClientsUntilReleased)
{
    Afc first = startAfc();
    Afc second = startAfc();
    ASSERT_TRUE(first && second);
    const char *path = "/DCIM/100APPLE/IMG_0001.JPG";
    uint64_t a = 0;
    uint64_t b = 0;
    // Each client has its own handle, and a lock belongs to the handle that took it.
    ASSERT_EQ(afc_file_open(first.get(), path, AFC_FOPEN_RDONLY, &a), AFC_E_SUCCESS);
    ASSERT_EQ(afc_file_open(second.get(), path, AFC_FOPEN_RDONLY, &b), AFC_E_SUCCESS);
    // libimobiledevice's operations all carry "do not wait".
    const struct
    {
        const char *name;
        afc_client_t client;
        uint64_t handle;
        afc_lock_op_t operation;
        afc_error_t expected;
    } steps[] = {
        { "shared locks hold together", first.get(), a, AFC_LOCK_SH, AFC_E_SUCCESS },
        { "  a second shared one", second.get(), b, AFC_LOCK_SH, AFC_E_SUCCESS },
        { "an exclusive one waits for the other's shared one", first.get(), a, AFC_LOCK_EX, AFC_E_OP_WOULD_BLOCK },
        { "  which lets go", second.get(), b, AFC_LOCK_UN, AFC_E_SUCCESS },
        { "  then it is granted", first.get(), a, AFC_LOCK_EX, AFC_E_SUCCESS },
        { "the other's exclusive one would wait", second.get(), b, AFC_LOCK_EX, AFC_E_OP_WOULD_BLOCK },
        { "  and so would a shared one", second.get(), b, AFC_LOCK_SH, AFC_E_OP_WOULD_BLOCK },
        { "unlocking releases it", first.get(), a, AFC_LOCK_UN, AFC_E_SUCCESS },
        { "  for the other's exclusive one", second.get(), b, AFC_LOCK_EX, AFC_E_SUCCESS },
        { "  which now shuts out the first", first.get(), a, AFC_LOCK_SH, AFC_E_OP_WOULD_BLOCK },
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(afc_file_lock(step.client, step.handle, step.operation), step.expected);
    }
    // Closing a handle drops its lock; a handle the client never had is refused.
    ASSERT_EQ(afc_file_close(second.get(), b), AFC_E_SUCCESS);
    // The second client held the exclusive lock when its handle was closed, so this is granted
    // because the close released it.
    EXPECT_EQ(afc_file_lock(first.get(), a, AFC_LOCK_EX), AFC_E_SUCCESS);
    // The handle b was closed two lines up; the phone answers that it does not know it, rather
    // than that the lock is taken.
    EXPECT_EQ(afc_file_lock(second.get(), b, AFC_LOCK_EX), AFC_E_INVALID_ARG);
    afc_file_close(first.get(), a);
    QVariantList operations;
    for (const Received &r : phone().received(QLatin1String(Services::afc))) {
        if (r.command == QLatin1String("FileLock"))
            operations.append(r.message.toMap().value(QStringLiteral("operation")));
    }
    EXPECT_EQ(operations.first().toULongLong(), quint64(AFC_LOCK_SH));
    // Ten steps in the table and the two calls after it make 12 lock requests in the record.
    EXPECT_EQ(operations.size(), int(std::size(steps)) + 2);
}

namespace {

// One AFC request on a bare connection, for operations libimobiledevice
// cannot send; the reply's operation and its first 8 bytes.
struct RawReply
{
    quint64 operation = 0;
    // All bits set, so that a failed exchange cannot pass for a reply whose value is 0, which the
    // lock test takes as success.
    quint64 value = ~0ull;
};

// Builds one packet by hand, sends it and waits for the reply. The 40-byte header holds five
// little-endian fields of 8 bytes: the magic, two lengths, the packet number and the operation. A
// failure on the way gives a default RawReply, whose operation 0 matches nothing the test expects.
RawReply rawAfc(idevice_connection_t connection, quint64 packet, quint64 operation, const QByteArray &arguments)
{
    QByteArray header(40, '\0');
    std::memcpy(header.data(), "CFA6LPAA", 8);
    // The length of the whole packet, then that of the header with its arguments. They are equal
    // here, as no separate data follows. An open of the 27-character photo path has 8 + 27 + 1 =
    // 36 bytes of arguments, so both are 76.
    qToLittleEndian<quint64>(40 + arguments.size(), header.data() + 8);
    qToLittleEndian<quint64>(40 + arguments.size(), header.data() + 16);
    qToLittleEndian<quint64>(packet, header.data() + 24);
    qToLittleEndian<quint64>(operation, header.data() + 32);
    const QByteArray request = header + arguments;
    uint32_t sent = 0;
    if (idevice_connection_send(connection, request.constData(), uint32_t(request.size()), &sent) != IDEVICE_E_SUCCESS)
        return {};
    // Room for the 40 bytes of the header and the first 8 after it, which is as much as the
    // callers look at.
    QByteArray reply(48, '\0');
    uint32_t done = 0;
    // The bytes may come in pieces, so reading goes on until all 48 are there. Each wait is
    // bounded at 10 seconds, and a read that brings nothing ends the exchange instead of looping
    // on.
    while (done < 48) {
        uint32_t got = 0;
        if (idevice_connection_receive_timeout(connection, reply.data() + done, 48 - done, &got, 10000)
                != IDEVICE_E_SUCCESS
            || got == 0)
            return {};
        done += got;
    }
    // The operation lies at offset 32, as in the request, and the value starts right after the
    // header.
    return { qFromLittleEndian<quint64>(reply.constData() + 32), qFromLittleEndian<quint64>(reply.constData() + 40) };
}

// Eight bytes, lowest first, whatever the host's byte order: 2 becomes 02 followed by seven zero
// bytes.
QByteArray u64(quint64 value)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

} // namespace

// One client holds an exclusive lock while a second connection asks for the same without the flag
// that says "do not wait". The request has to stay open until the holder lets go, and then be
// granted. The second side uses rawAfc(), as the library adds that flag to its lock operations.
TEST_F(AfcTest, LockWithoutDoNotWaitWaitsForTheOtherHandle)
{
    Afc holder = startAfc();
    ASSERT_TRUE(holder);
    const char *path = "/DCIM/100APPLE/IMG_0002.JPG";
    uint64_t held = 0;
    ASSERT_EQ(afc_file_open(holder.get(), path, AFC_FOPEN_RDONLY, &held), AFC_E_SUCCESS);
    ASSERT_EQ(afc_file_lock(holder.get(), held, AFC_LOCK_EX), AFC_E_SUCCESS);

    Descriptor descriptor = startService(device.get(), Services::afc);
    ASSERT_TRUE(descriptor);
    idevice_connection_t connection = nullptr;
    ASSERT_EQ(idevice_connect(device.get(), descriptor->port, &connection), IDEVICE_E_SUCCESS);
    // The arguments are the open mode in 8 bytes and then the path with its terminating zero. The
    // value of the reply is the file handle, which the lock request below passes on.
    const RawReply opened = rawAfc(connection, 1, 0x0D, u64(1) + QByteArray(path) + '\0');
    ASSERT_EQ(opened.operation, 0x0Eu);
    RawReply locked;
    // The arguments are the handle and the operation. The call blocks until the lock is granted or
    // its 10 seconds are over, hence the thread; locked is read after the join.
    std::thread waiter([&] { locked = rawAfc(connection, 2, 0x1B, u64(opened.value) + u64(2)); });
    // The request arrived and waits; letting go on the other handle grants it.
    ASSERT_TRUE(phone().waitForRequest(QLatin1String(Services::afc), QStringLiteral("FileLock"), 2));
    // The count of 2 in the wait above takes in the holder's own lock request, so by now the
    // second one has arrived.
    EXPECT_EQ(afc_file_lock(holder.get(), held, AFC_LOCK_UN), AFC_E_SUCCESS);
    waiter.join();
    EXPECT_EQ(locked.operation, 0x01u);
    // A status of 0 is success: the request that waited was granted in the end, not refused.
    EXPECT_EQ(locked.value, 0u);
    // The lock now belongs to the other connection, so even a shared one is refused to its former
    // holder.
    EXPECT_EQ(afc_file_lock(holder.get(), held, AFC_LOCK_SH), AFC_E_OP_WOULD_BLOCK);
    idevice_disconnect(connection);
    afc_file_close(holder.get(), held);
}

// Makes links of both kinds and checks how they are described, what is read through them and what
// removing them leaves. The phone's files lie in a folder of the host, so link targets have to be
// resolved within that area.
TEST_F(AfcTest, LinksAreMadeListedReadThroughAndRemoved)
{
    Afc afc = startAfc();
    ASSERT_TRUE(afc);
    ASSERT_EQ(afc_make_directory(afc.get(), "/Downloads/Links"), AFC_E_SUCCESS);
    ASSERT_TRUE(writeFile(afc.get(), "/Downloads/Links/a.txt", "linked bytes"));
    const QByteArray photo = readAll(afc.get(), "/DCIM/100APPLE/IMG_0001.JPG");
    // Empty bytes would make the comparisons below equal to a failed read.
    ASSERT_FALSE(photo.isEmpty());
    const struct
    {
        const char *name;
        afc_link_type_t type;
        const char *target;
        const char *link;
        QByteArray read; // through the link; empty: it cannot be opened
        const char *format;
    } cases[] = {
        { "hard link", AFC_HARDLINK, "/Downloads/Links/a.txt", "/Downloads/Links/hard.txt", "linked bytes", "S_IFREG" },
        { "relative symbolic link", AFC_SYMLINK, "a.txt", "/Downloads/Links/soft.txt", "linked bytes", "S_IFLNK" },
        { "absolute symbolic link", AFC_SYMLINK, "/DCIM/100APPLE/IMG_0001.JPG", "/Downloads/Links/photo.jpg", photo,
            "S_IFLNK" },
        { "link up and over", AFC_SYMLINK, "../../DCIM/100APPLE/IMG_0001.JPG", "/Downloads/Links/up.jpg", photo,
            "S_IFLNK" },
        // Counted from the area's root, as on the phone: never the host's file.
        { "absolute path of the host", AFC_SYMLINK, "/etc/passwd", "/Downloads/Links/host.txt", {}, "S_IFLNK" },
        { "out of the area", AFC_SYMLINK, "../../../../../../etc/passwd", "/Downloads/Links/out.txt", {}, "S_IFLNK" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The target is given before the link's own path, and is handed over as written, relative
        // or absolute.
        ASSERT_EQ(afc_make_link(afc.get(), c.type, c.target, c.link), AFC_E_SUCCESS);
        const auto info = afcInfo(afc.get(), c.link);
        // The info describes the link and not the file behind it, so a symbolic one is S_IFLNK. A
        // hard link is simply another name of the file, hence S_IFREG.
        EXPECT_EQ(info.value(QStringLiteral("st_ifmt")), QLatin1String(c.format));
        if (c.type == AFC_SYMLINK) {
            EXPECT_EQ(info.value(QStringLiteral("LinkTarget")), QLatin1String(c.target));
        }
        // From /Downloads/Links, two steps up reach the root, so ../../DCIM finds the photo.
        // Targets that do not exist within the area cannot be opened, and readAll() then gives the
        // empty bytes the table expects.
        EXPECT_EQ(readAll(afc.get(), c.link), c.read);
    }
    // The two links that cannot be opened are listed all the same.
    EXPECT_EQ(afcList(afc.get(), "/Downloads/Links"),
        (QStringList { QStringLiteral("a.txt"), QStringLiteral("hard.txt"), QStringLiteral("host.txt"),
            QStringLiteral("out.txt"), QStringLiteral("photo.jpg"), QStringLiteral("soft.txt"),
            QStringLiteral("up.jpg") }));

    // A link to a folder is walked through, within the area.
    ASSERT_EQ(afc_make_link(afc.get(), AFC_SYMLINK, "/DCIM", "/Downloads/Links/Camera"), AFC_E_SUCCESS);
    EXPECT_EQ(afcList(afc.get(), "/Downloads/Links/Camera/100APPLE"), afcList(afc.get(), "/DCIM/100APPLE"));
    EXPECT_EQ(readAll(afc.get(), "/Downloads/Links/Camera/100APPLE/IMG_0001.JPG"), photo);
    ASSERT_EQ(afc_make_link(afc.get(), AFC_SYMLINK, "/", "/Downloads/Links/Root"), AFC_E_SUCCESS);
    afc_error_t error = AFC_E_SUCCESS;
    afcList(afc.get(), "/Downloads/Links/Root/..", &error);
    EXPECT_EQ(error, AFC_E_PERM_DENIED) << "the root's parent is out of the area";
    // A link that names itself. The read must come back empty rather than follow it round for
    // ever.
    ASSERT_EQ(afc_make_link(afc.get(), AFC_SYMLINK, "loop", "/Downloads/Links/loop"), AFC_E_SUCCESS);
    EXPECT_TRUE(readAll(afc.get(), "/Downloads/Links/loop").isEmpty());

    // Removing a link removes the link, never what it names.
    for (const char *link : { "/Downloads/Links/photo.jpg", "/Downloads/Links/Camera", "/Downloads/Links/soft.txt" })
        EXPECT_EQ(afc_remove_path(afc.get(), link), AFC_E_SUCCESS) << link;
    // Root links to the whole area, so following it here would delete everything; the checks after
    // it show that the photo and a.txt are still there.
    EXPECT_EQ(afc_remove_path_and_contents(afc.get(), "/Downloads/Links/Root"), AFC_E_SUCCESS);
    EXPECT_EQ(readAll(afc.get(), "/DCIM/100APPLE/IMG_0001.JPG"), photo);
    EXPECT_EQ(readAll(afc.get(), "/Downloads/Links/a.txt"), QByteArray("linked bytes"));
    EXPECT_TRUE(QFileInfo::exists(phone().mediaFolder() + QStringLiteral("/DCIM/100APPLE")));
    // The folder still holds links when it goes, up.jpg among them, and the photos they lead to
    // must survive that too.
    ASSERT_EQ(afc_remove_path_and_contents(afc.get(), "/Downloads/Links"), AFC_E_SUCCESS);
    EXPECT_EQ(afcList(afc.get(), "/DCIM/100APPLE").size(), 4);

    const QStringList made = phone().commands(QLatin1String(Services::afc)).filter(QStringLiteral("MakeLink"));
    // Six cases in the table, plus Camera, Root and loop: nine requests.
    EXPECT_EQ(made.size(), qsizetype(std::size(cases)) + 3);
}

// An entry made to vanish is listed by its folder's read and gone for the
// next question about it, on this connection or another; only its own
// folder's read removes it, and only once. A name longer than a file system
// here holds, which a phone lists, answers its info with an I/O error.
TEST_F(AfcTest, AnEntryVanishesOnceItsFolderIsListed)
{
    // Two connections, so that the listing can be made on one and the question about the vanished
    // entry asked on the other.
    Afc afc = startAfc();
    Afc other = startAfc();
    ASSERT_TRUE(afc && other);
    // Made straight in the phone's folder on the host; the files after it are written over AFC.
    ASSERT_TRUE(QDir().mkpath(phone().mediaFolder() + QStringLiteral("/Downloads/Trip/Maps")));
    ASSERT_TRUE(writeFile(afc.get(), "/Downloads/Trip/Maps/harbour.png", "png"));
    ASSERT_TRUE(writeFile(afc.get(), "/Downloads/Trip/day1.txt", "day one"));
    const QString afcService = QLatin1String(Services::afc);
    // Both entries are named before any listing takes place, and each waits for the read of its
    // own folder.
    phone().vanishAfterListing(afcService, QStringLiteral("/DCIM/100APPLE/IMG_0002.JPG"));
    phone().vanishAfterListing(afcService, QStringLiteral("/Downloads/Trip/Maps"));

    // Another folder's read removes nothing.
    EXPECT_TRUE(afcList(afc.get(), "/Downloads").contains(QStringLiteral("Trip")));
    // Reading /Downloads lists Trip, the parent of Maps, and so must not set off the removal of
    // Maps.
    EXPECT_FALSE(afcInfo(afc.get(), "/Downloads/Trip/Maps").isEmpty());
    struct Case
    {
        const char *name;
        const char *folder;
        const char *entry;
        // A neighbour in the same folder that must still be there after the entry has gone.
        QString kept;
    };
    const Case cases[] = {
        { "a file", "/DCIM/100APPLE", "/DCIM/100APPLE/IMG_0002.JPG", QStringLiteral("IMG_0001.JPG") },
        { "a folder and what it holds", "/Downloads/Trip", "/Downloads/Trip/Maps", QStringLiteral("day1.txt") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The part after the last slash: /Downloads/Trip/Maps gives Maps, the form in which a
        // listing names it.
        const QString name = QString::fromLatin1(c.entry).section(u'/', -1);
        // This read both names the entry and sets off its removal, so the result is kept and
        // checked, not fetched again.
        const QStringList listed = afcList(afc.get(), c.folder);
        EXPECT_TRUE(listed.contains(name));
        EXPECT_TRUE(listed.contains(c.kept));
        afc_error_t error = AFC_E_SUCCESS;
        EXPECT_TRUE(afcInfo(other.get(), c.entry, &error).isEmpty());
        EXPECT_EQ(error, AFC_E_OBJECT_NOT_FOUND);
        // The entry is really gone from the phone's folder, not just hidden from the answers.
        EXPECT_FALSE(QFileInfo::exists(phone().mediaFolder() + QLatin1String(c.entry)));
        // Once: the folder's next read lists what is there.
        EXPECT_FALSE(afcList(afc.get(), c.folder).contains(name));
        EXPECT_TRUE(afcList(afc.get(), c.folder).contains(c.kept));
    }

    // Dropped with the other faults.
    ASSERT_TRUE(writeFile(afc.get(), "/Downloads/Trip/day2.txt", "day two"));
    phone().vanishAfterListing(afcService, QStringLiteral("/Downloads/Trip/day2.txt"));
    // Cleared before the folder is read, so the pending removal is dropped and day2.txt outlives
    // its listing.
    phone().clearFaults();
    EXPECT_TRUE(afcList(afc.get(), "/Downloads/Trip").contains(QStringLiteral("day2.txt")));
    EXPECT_FALSE(afcInfo(afc.get(), "/Downloads/Trip/day2.txt").isEmpty());

    // One byte more than the 255 that common file systems allow for a name, so no such file can
    // exist on the host; it is added to the listing alone.
    const QByteArray overlong = QByteArray(256, 'n');
    phone().listExtraNames(afcService, { overlong });
    EXPECT_TRUE(afcList(afc.get(), "/Downloads/Trip").contains(QString::fromLatin1(overlong)));
    afc_error_t error = AFC_E_SUCCESS;
    EXPECT_TRUE(afcInfo(afc.get(), ("/Downloads/Trip/" + overlong).constData(), &error).isEmpty());
    // Not "object not found", which is what the vanished entries above gave: a name that was
    // listed but cannot be examined has to be told apart from one that has gone.
    EXPECT_EQ(error, AFC_E_IO_ERROR);
}

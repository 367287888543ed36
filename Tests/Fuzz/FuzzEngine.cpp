// SPDX-License-Identifier: GPL-3.0-or-later
// Harnesses over what the backup engine takes from the phone: the
// device-link messages of a backup or restore and the paths they name.
// Seeds and every input that ever crashed one are in corpus/<name>.
#include "FuzzTarget.h"

#include "Backup/Engine/engine_internal.h"
#include "Platform/Plist/PlistCheck.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char phoneFolder[] = "00008030-000A1B2C3D4E5F60";

// A backup folder for the process, with what a hostile name may try to
// reach through: a link out of it, a link back up from inside a folder, and
// a file beside it that must never be touched.
struct Root
{
    QTemporaryDir outer;
    std::string path;
    std::string resolved;
    engine_state state; // the run the handlers belong to

    Root()
    {
        const QString root = outer.filePath(QStringLiteral("backups"));
        QDir().mkpath(root + u'/' + QLatin1String(phoneFolder) + QStringLiteral("/dir"));
        QFile::link(QStringLiteral("/"), root + QStringLiteral("/link"));
        QFile::link(QStringLiteral(".."), root + u'/' + QLatin1String(phoneFolder) + QStringLiteral("/dir/up"));
        QFile outside(outer.filePath(QStringLiteral("outside")));
        if (outside.open(QIODevice::WriteOnly))
            outside.write("kept");
        path = QFile::encodeName(root).toStdString();
        resolved = QFile::encodeName(QFileInfo(root).canonicalFilePath()).toStdString();
        engine_state_init(&state);
        state.target_udid = phoneFolder;
        state.source_udid = phoneFolder;
        state.quiet = 1;
        static FILE *sink = std::fopen("/dev/null", "w");
        backup_engine_set_output(sink);
    }
};

Root &root()
{
    static Root made;
    return made;
}

bool isInside(const std::string &path, const std::string &folder)
{
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Aborts when a path the guard let through leaves the root, climbs with
// "..", or passes a link on its way: the finding libFuzzer reports.
void checkGuarded(const char *guarded)
{
    const std::string path = guarded;
    if (!isInside(path, root().resolved))
        std::abort();
    std::string walked = root().resolved;
    size_t start = walked.size() + 1;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "." || part == ".." || part.empty())
            std::abort();
        walked += '/' + part;
        struct stat facts;
        if (end < path.size() && ::lstat(walked.c_str(), &facts) == 0 && S_ISLNK(facts.st_mode))
            std::abort();
        start = end + 1;
    }
}

std::string textOf(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    return text.substr(0, text.find('\0'));
}

} // namespace

// A name the phone sends, through each form of the path guard.
QIVO_FUZZ_TARGET(pathguard)
{
    const std::string name = textOf(data, size);
    char *guarded[] = { engine_safe_backup_path(root().path.c_str(), name.c_str()),
        engine_phone_backup_path(&root().state, root().path.c_str(), name.c_str()) };
    for (char *path : guarded) {
        if (path)
            checkGuarded(path);
        std::free(path);
    }
    char *leaf = nullptr;
    const int folder = engine_open_backup_parent(&root().state, root().path.c_str(), name.c_str(), 0, &leaf);
    if (folder >= 0) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
        char opened[4096];
        const ssize_t length = ::readlink(link, opened, sizeof opened - 1);
        ::close(folder);
        if (length > 0) {
            const std::string where(opened, size_t(length));
            if (where != root().resolved && !isInside(where, root().resolved))
                std::abort();
        }
    }
    std::free(leaf);
    return 0;
}

// One message of the exchange as the phone sends it (a property list whose
// array starts with the message's name), handled with no phone to answer:
// every reply fails as on a lost connection. Nothing it does may leave the
// backup folder.
QIVO_FUZZ_TARGET(devicelink)
{
    // Parsed as the library's receive would parse it without the texts'
    // check (the loop's own reading of the name checks the whole message
    // first), but within the bounds every parse of the process keeps.
    if (size > std::numeric_limits<uint32_t>::max() || qivo_plist_check_bounds(data, size) != QIVO_PLIST_SOUND)
        return 0;
    plist_t message = qivo_plist_parse_unchecked(reinterpret_cast<const char *>(data), size);
    if (!message)
        return 0;
    if (char *name = engine_message_name(message)) {
        int result = 0;
        engine_handle_message(&root().state, nullptr, root().path.c_str(), message, name, &result, nullptr);
        std::free(name);
    }
    plist_free(message);
    engine_shared()->cancel_flag.store(0);
    QFile outside(root().outer.filePath(QStringLiteral("outside")));
    if (!outside.open(QIODevice::ReadOnly) || outside.readAll() != "kept")
        std::abort();
    return 0;
}

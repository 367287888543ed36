// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/FileChooser/FolderBrowserModel.h"

#include "Platform/Logging/PlatformLog.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Text/Localized.h"

#include <QDir>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

namespace Qivo {

namespace {

// Lists one folder for a chooser and works out what accepting would choose. Each change of folder,
// mode or filters goes through reload(), which empties the rows, has list() read the folder on a
// worker thread and fills the rows from the resulting Listing on the model's own thread. Selecting
// then only changes flags on those rows, and acceptedPaths() derives the answer from the flags,
// the mode, the folder and the typed name. A generation number ties each reading to the reload
// that began it.
struct Listing
{
    QFileInfoList entries;
    bool readable = true;
    // Files left out because only folders are chosen.
    bool holdsFiles = false;
};

// Runs on a worker thread, so it gets all it needs as arguments and must not touch the model.
Listing list(const QString &folder, bool withFiles, const QStringList &patterns)
{
    const QDir dir(folder);
    // Also the case for a folder that does not exist. The flag lets emptyText() tell this from a
    // folder that is merely empty.
    if (!dir.isReadable())
        return { {}, false };
    QDir::Filters filters = QDir::Dirs | QDir::NoDotAndDotDot;
    if (withFiles)
        filters |= QDir::Files;
    QFileInfoList found = dir.entryInfoList(filters, QDir::DirsFirst | QDir::Name | QDir::IgnoreCase);
    if (withFiles && !patterns.isEmpty()) {
        // Folders stay whatever their name, so the user can still walk through them: with "*.ttf",
        // a folder "old" stays and a file "a.txt" goes.
        found.erase(std::remove_if(found.begin(), found.end(),
                        [&patterns](const QFileInfo &info) {
                            return !info.isDir() && !QDir::match(patterns, info.fileName());
                        }),
            found.end());
    }
    // A second look at the folder, made only when the first one left files out.
    const bool holdsFiles = !withFiles && !dir.entryList(QDir::Files).isEmpty();
    return { found, true, holdsFiles };
}

} // namespace

FolderBrowserModel::FolderBrowserModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

FolderBrowserModel::~FolderBrowserModel() = default;

int FolderBrowserModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant FolderBrowserModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Entry &entry = m_entries.at(index.row());
    switch (role) {
    case NameRole:
        return entry.name;
    case PathRole:
        return entry.path;
    case IsFolderRole:
        return entry.folder;
    case IsSelectedRole:
        return entry.selected;
    case IsChoosableRole:
        return choosable(entry);
    default:
        return {};
    }
}

QHash<int, QByteArray> FolderBrowserModel::roleNames() const
{
    return { { NameRole, "name" }, { PathRole, "path" }, { IsFolderRole, "isFolder" }, { IsSelectedRole, "isSelected" },
        { IsChoosableRole, "isChoosable" } };
}

void FolderBrowserModel::setFolder(const QString &folder)
{
    const QString cleaned = folder.isEmpty() ? QDir::homePath() : QDir::cleanPath(QDir(folder).absolutePath());
    // Setting the folder already shown does not read it again; start() does.
    if (setIfChanged(this, m_folder, cleaned, &FolderBrowserModel::folderChanged))
        reload();
}

QString FolderBrowserModel::folderName() const
{
    const QString name = QDir(m_folder).dirName();
    // The root has no name of its own, so its path "/" is shown instead.
    return name.isEmpty() ? m_folder : name;
}

bool FolderBrowserModel::canGoUp() const
{
    return !m_folder.isEmpty() && !QDir(m_folder).isRoot();
}

void FolderBrowserModel::setMode(Mode mode)
{
    // Until a folder is set there is nothing to read, so mode and filters can be set first at no
    // cost.
    if (setIfChanged(this, m_mode, mode, &FolderBrowserModel::modeChanged) && !m_folder.isEmpty())
        reload();
}

void FolderBrowserModel::setNameFilters(const QStringList &filters)
{
    if (setIfChanged(this, m_nameFilters, filters, &FolderBrowserModel::nameFiltersChanged) && !m_folder.isEmpty())
        reload();
}

void FolderBrowserModel::setFileName(const QString &name)
{
    // When saving, the typed name decides acceptedPaths(), and canAccept is announced through
    // selectionChanged.
    if (setIfChanged(this, m_fileName, name, &FolderBrowserModel::fileNameChanged))
        Q_EMIT selectionChanged();
}

void FolderBrowserModel::start(
    Mode mode, const QStringList &nameFilters, const QString &fileName, const QString &folder)
{
    // The fields are set directly instead of through the setters, so that one reload covers them
    // all. It runs even when nothing changed, because a new request must start with no selection
    // and a fresh listing.
    setIfChanged(this, m_mode, mode, &FolderBrowserModel::modeChanged);
    setIfChanged(this, m_nameFilters, nameFilters, &FolderBrowserModel::nameFiltersChanged);
    setIfChanged(this, m_fileName, fileName, &FolderBrowserModel::fileNameChanged);
    const QString cleaned = folder.isEmpty() ? QDir::homePath() : QDir::cleanPath(QDir(folder).absolutePath());
    setIfChanged(this, m_folder, cleaned, &FolderBrowserModel::folderChanged);
    reload();
}

void FolderBrowserModel::reload()
{
    // Marks this reading as the newest. If the user opens two folders quickly, readings 5 and 6
    // both run; when 5 ends it finds m_generation at 6 and is dropped, whichever finishes first.
    const int generation = ++m_generation;
    beginResetModel();
    m_entries.clear();
    // The anchor is a row number and means nothing once the rows are gone.
    m_anchor = -1;
    endResetModel();
    Q_EMIT selectionChanged();
    m_loading = true;
    m_unreadable = false;
    m_holdsFiles = false;
    Q_EMIT loadingChanged();

    const bool withFiles = m_mode != Mode::Folder;
    const QStringList patterns = FileChoice::patterns(m_nameFilters);
    auto *watcher = new QFutureWatcher<Listing>(this);
    connect(watcher, &QFutureWatcher<Listing>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != m_generation)
            return;
        const Listing listing = watcher->result();
        beginResetModel();
        // Taken out so that it serves one reading only. An outdated reading returns before this
        // line and leaves the name for the newest one.
        const QString made = std::exchange(m_selectAfterLoad, QString());
        for (const QFileInfo &info : listing.entries)
            m_entries.append({ info.fileName(), info.absoluteFilePath(), info.isDir(), false });
        for (qsizetype row = 0; row < m_entries.size(); ++row) {
            // The check matters in modes that choose only files: there a newly made folder is
            // listed but not selected.
            if (!made.isEmpty() && m_entries[row].name == made && choosable(m_entries[row])) {
                m_entries[row].selected = true;
                m_anchor = int(row);
            }
        }
        endResetModel();
        m_loading = false;
        m_unreadable = !listing.readable;
        m_holdsFiles = listing.holdsFiles;
        Q_EMIT loadingChanged();
        // Sent after m_loading is false, because canAccept depends on it but is announced by this
        // signal.
        Q_EMIT selectionChanged();
    });
    // The future is set after the connection is made, so a reading that ends at once is still
    // noticed. The arguments are copied for the worker, so later changes to m_folder do not reach
    // it.
    watcher->setFuture(QtConcurrent::run(list, m_folder, withFiles, patterns));
}

QString FolderBrowserModel::emptyText() const
{
    if (m_unreadable)
        return localized(u"chooser.unreadableFolder");
    // A folder of files, where only folders are chosen, is not empty.
    return m_holdsFiles ? localized(u"chooser.noFolders") : localized(u"chooser.emptyFolder");
}

bool FolderBrowserModel::choosable(const Entry &entry) const
{
    switch (m_mode) {
    case Mode::Folder:
        return entry.folder;
    case Mode::File:
    case Mode::Files:
        return !entry.folder;
    case Mode::FilesAndFolders:
        return true;
    // A file can be picked while saving because select() takes over its name.
    case Mode::SaveFile:
        return !entry.folder;
    }
    return false;
}

int FolderBrowserModel::selectionCount() const
{
    return int(std::count_if(m_entries.cbegin(), m_entries.cend(), [](const Entry &e) { return e.selected; }));
}

void FolderBrowserModel::clearSelection()
{
    // Tells views only about rows that were selected. It leaves the anchor alone and does not emit
    // selectionChanged; select() does that once at its end.
    for (qsizetype row = 0; row < m_entries.size(); ++row) {
        if (m_entries[row].selected) {
            m_entries[row].selected = false;
            const QModelIndex at = index(int(row));
            Q_EMIT dataChanged(at, at, { IsSelectedRole });
        }
    }
}

void FolderBrowserModel::select(int row, Selection how)
{
    if (row < 0 || row >= m_entries.size())
        return;
    // Another cast by position: Mode and Kind must keep the same order. In modes that choose one
    // entry, Toggle and Range act as Replace.
    const bool several = FileChoice::choosesSeveral(FileChoiceRequest::Kind(int(m_mode)));
    if (!several)
        how = Selection::Replace;
    // The anchor does not move here, so a second range starts from the same row: with the anchor
    // at 2, row 5 selects 2 to 5 and then row 0 selects 0 to 2. Without an anchor a range falls
    // through to a plain selection.
    if (how == Selection::Range && m_anchor >= 0) {
        clearSelection();
        for (int at = std::min(m_anchor, row); at <= std::max(m_anchor, row); ++at) {
            if (choosable(m_entries[at]))
                m_entries[at].selected = true;
        }
        Q_EMIT dataChanged(index(0), index(int(m_entries.size()) - 1), { IsSelectedRole });
    } else if (how == Selection::Toggle) {
        // A selected row can be toggled off in any case, but only a choosable one can be toggled
        // on.
        m_entries[row].selected = !m_entries[row].selected && choosable(m_entries[row]);
        m_anchor = row;
        Q_EMIT dataChanged(index(row), index(row), { IsSelectedRole });
    } else {
        clearSelection();
        // An entry that cannot be chosen here is only the keyboard's place:
        // a folder among files, to open.
        m_entries[row].selected = choosable(m_entries[row]);
        m_anchor = row;
        Q_EMIT dataChanged(index(row), index(row), { IsSelectedRole });
    }
    // acceptedPaths() goes by the file name when saving, not by the selected row, so the name has
    // to follow the selection.
    if (m_mode == Mode::SaveFile && m_entries[row].selected && !m_entries[row].folder)
        setFileName(m_entries[row].name);
    Q_EMIT selectionChanged();
}

bool FolderBrowserModel::open(int row)
{
    if (row < 0 || row >= m_entries.size() || !m_entries[row].folder)
        return false;
    // The argument refers into m_entries, which reload() clears. setFolder() has made its own
    // cleaned copy by then and does not read the argument again.
    setFolder(m_entries[row].path);
    return true;
}

void FolderBrowserModel::goUp()
{
    if (!canGoUp())
        return;
    QDir dir(m_folder);
    dir.cdUp();
    setFolder(dir.absolutePath());
}

bool FolderBrowserModel::createFolder(const QString &name)
{
    const QString trimmed = name.trimmed();
    // The name must be a single path component; "a/b" or ".." would lead out of the folder shown.
    if (trimmed.isEmpty() || trimmed.contains(u'/') || trimmed == u"." || trimmed == u".." || m_folder.isEmpty())
        return false;
    QDir folder(m_folder);
    if (folder.exists(trimmed) || !folder.mkdir(trimmed)) {
        qCWarning(lcPlatform) << "A new folder could not be made in the chooser's folder";
        return false;
    }
    reload();
    // Setting this after reload() is early enough, since the result of the reading is delivered
    // later through the event loop.
    m_selectAfterLoad = trimmed;
    return true;
}

QStringList FolderBrowserModel::acceptedPaths() const
{
    QStringList chosen;
    // The paths come out in row order, not in the order in which they were clicked.
    for (const Entry &entry : m_entries) {
        if (entry.selected && choosable(entry))
            chosen.append(entry.path);
    }
    switch (m_mode) {
    case Mode::Folder:
        // The folder shown is a choice too: an empty folder has no row to select.
        return chosen.isEmpty() ? (m_folder.isEmpty() || m_unreadable ? QStringList() : QStringList { m_folder })
                                : chosen.mid(0, 1);
    case Mode::File:
        return chosen.mid(0, 1);
    case Mode::Files:
    case Mode::FilesAndFolders:
        return chosen;
    case Mode::SaveFile: {
        const QString name = m_fileName.trimmed();
        if (name.isEmpty() || name.contains(u'/') || name == u"." || name == u".." || m_folder.isEmpty())
            return {};
        QString file = name;
        const QStringList patterns = FileChoice::patterns(m_nameFilters);
        // Adds the first pattern's extension when no pattern fits. With "*.ttf *.otf", "Sans"
        // becomes "Sans.ttf", "Sans.otf" stays and "Sans.txt" becomes "Sans.txt.ttf". A pattern
        // such as "*.tar.*" gives no fixed ending, so nothing is added.
        if (!patterns.isEmpty() && !QDir::match(patterns, file)) {
            const QString pattern = patterns.first();
            if (pattern.startsWith(QStringLiteral("*.")) && !pattern.mid(1).contains(u'*'))
                file += pattern.mid(1);
        }
        return { QDir(m_folder).filePath(file) };
    }
    }
    return {};
}

QString FolderBrowserModel::replaceNotice() const
{
    if (m_mode != Mode::SaveFile)
        return {};
    // Checks the final path, so typing "Sans" gives notice of an existing "Sans.ttf".
    const QStringList paths = acceptedPaths();
    if (paths.isEmpty() || !QFileInfo::exists(paths.first()))
        return {};
    return localized(u"chooser.replaceExisting", QFileInfo(paths.first()).fileName());
}

bool FolderBrowserModel::canAccept() const
{
    // While loading, Folder mode would already offer the folder shown, before it is known whether
    // it can be read.
    return !m_loading && !acceptedPaths().isEmpty();
}

} // namespace Qivo

#include "moc_FolderBrowserModel.cpp"

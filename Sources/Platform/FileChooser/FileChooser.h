// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace Qivo {

// What a page asks the desktop to choose.
struct FileChoiceRequest
{
    enum class Kind {
        Folder, // one folder; the folder shown counts, also an empty one
        File, // one existing file
        Files, // one or more existing files
        FilesAndFolders, // one or more files or folders, mixed
        SaveFile, // a new or existing file to write, named by the user
    };

    Kind kind = Kind::Folder;
    QString title; // the chooser's message line
    QString acceptLabel; // the confirm button's text
    QString startFolder; // a local folder; empty: the home folder
    QStringList nameFilters; // "Fonts (*.ttf *.otf)"; empty: every file
    QString proposedName; // SaveFile: the file name offered

    bool operator==(const FileChoiceRequest &) const = default;
};

// The local paths chosen, in the order chosen and never empty, or none when
// the user cancelled (or the chooser answered nothing local).
using FileChoiceDone = std::function<void(const std::optional<QStringList> &paths)>;

// The desktop's file and folder choosers, asked by the pages' models. The
// answer comes later on the asking (GUI) thread, never inside ask(), and
// only while `receiver` lives. Another request while one is open cancels the
// open one first (its done is told none).
class FileChooser
{
public:
    virtual ~FileChooser() = default;
    virtual void ask(const FileChoiceRequest &request, QObject *receiver, FileChoiceDone done) = 0;

    // The process's chooser the pages use unless a test gives its own: set
    // by the application at start (DesktopFileChooser); without one a request
    // is never answered. Main thread only.
    static FileChooser &application();
    static void setApplication(FileChooser *chooser);
};

namespace FileChoice {

// Keeps the first path for the kinds that choose one, and only local files;
// none when nothing is left.
std::optional<QStringList> localPaths(FileChoiceRequest::Kind kind, const QStringList &urlsOrPaths);
// Whether the kind lets several entries be chosen.
bool choosesSeveral(FileChoiceRequest::Kind kind);
// The patterns of name filters ("Fonts (*.ttf *.otf)" -> "*.ttf", "*.otf").
QStringList patterns(const QStringList &nameFilters);
// The filter's label without its patterns ("Fonts").
QString filterLabel(const QString &nameFilter);

} // namespace FileChoice

} // namespace Qivo

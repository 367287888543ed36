// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/FileChooser/FileChooser.h"

#include "Platform/Logging/PlatformLog.h"

#include <QRegularExpression>
#include <QUrl>

namespace Qivo {

namespace {

// What a process without a desktop chooser (a tool, a test that set none)
// gets: the request is never answered, so a test answers through the model.
class NoFileChooser final : public FileChooser
{
public:
    void ask(const FileChoiceRequest &, QObject *, FileChoiceDone) override
    {
        qCDebug(lcPlatform) << "A file chooser was asked for, but none is set up";
    }
};

FileChooser *applicationChooser = nullptr;

} // namespace

FileChooser &FileChooser::application()
{
    // Made on first use, so application() can return a reference before setApplication() was
    // called or after it was given null.
    static NoFileChooser none;
    return applicationChooser ? *applicationChooser : none;
}

void FileChooser::setApplication(FileChooser *chooser)
{
    // Only the pointer is kept: the caller keeps ownership and must replace it or pass null before
    // destroying the chooser.
    applicationChooser = chooser;
}

namespace FileChoice {

std::optional<QStringList> localPaths(FileChoiceRequest::Kind kind, const QStringList &urlsOrPaths)
{
    QStringList paths;
    for (const QString &entry : urlsOrPaths) {
        // Plain paths are taken as they are, so a '%' or '#' in a file name is not read as URL
        // syntax. Other entries must be file URLs, else they are dropped.
        if (entry.startsWith(u'/')) {
            paths.append(entry);
            continue;
        }
        const QUrl url(entry);
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.append(url.toLocalFile());
    }
    if (paths.isEmpty())
        return std::nullopt;
    if (!choosesSeveral(kind))
        paths = paths.mid(0, 1);
    return paths;
}

bool choosesSeveral(FileChoiceRequest::Kind kind)
{
    return kind == FileChoiceRequest::Kind::Files || kind == FileChoiceRequest::Kind::FilesAndFolders;
}

QStringList patterns(const QStringList &nameFilters)
{
    // Matches only the last group, at the end of the filter: "Fonts (new) (*.ttf *.otf)" gives
    // "*.ttf" and "*.otf". A filter without such a group is itself read as a list of patterns.
    static const QRegularExpression inParentheses(QStringLiteral("\\(([^()]*)\\)\\s*$"));
    QStringList result;
    for (const QString &filter : nameFilters) {
        const QRegularExpressionMatch match = inParentheses.match(filter);
        const QString list = match.hasMatch() ? match.captured(1) : filter;
        result.append(list.split(u' ', Qt::SkipEmptyParts));
    }
    return result;
}

QString filterLabel(const QString &nameFilter)
{
    const qsizetype open = nameFilter.lastIndexOf(u'(');
    // With "(*.ttf)" the parenthesis is at 0 and the whole text is kept, so the label does not
    // come out empty.
    return open > 0 ? nameFilter.left(open).trimmed() : nameFilter.trimmed();
}

} // namespace FileChoice

} // namespace Qivo

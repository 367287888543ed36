// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace Qivo {

// Opens a file, a folder or a link with the desktop's default handler and
// learns whether it did. Qt's own openUrl answers true as soon as the
// desktop's opener program has started, which says nothing: xdg-open starts
// on every desktop and then exits non-zero when no application takes the
// item. Here the opener runs as a child process and its exit status is the
// answer. Nothing waits for it: `done` is called later from the event loop
// of the thread that called (the GUI thread for every page), never from
// within the call.
class DesktopOpener
{
public:
    // true: the opener exited 0. false: it could not be started, crashed or
    // exited with any other status; one warning in qivo.platform says which.
    using Done = std::function<void(bool opened)>;
    using Open = std::function<void(const QUrl &target, Done done)>;

    // Runs `program <target>` for each call. An empty program (none found)
    // answers false.
    static Open running(const QString &program);
    // The desktop's opener: xdg-open as found on PATH when called.
    static Open standard();
};

} // namespace Qivo

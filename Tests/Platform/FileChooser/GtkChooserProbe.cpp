// SPDX-License-Identifier: GPL-3.0-or-later
// Run by NativeGtkChooserTest under a private X server with Qt's GTK theme:
// asks the native chooser for a folder, answers GTK's dialog as a user who
// presses its accept button on the folder shown (or its cancel button, with
// "cancel"), and prints what the chooser handed back ("chose <path>", "cancelled", or why it could not ask).
//
// The dialog is GTK's own window, out of Qt's reach: it is found and
// answered through GTK's public functions (nothing links GTK itself).
#include "Platform/FileChooser/NativeFileChooser.h"

#include <QDir>
#include <QGuiApplication>
#include <QTimer>

#include <dlfcn.h>

#include <cstdio>

namespace {

struct GList
{
    void *data;
    GList *next;
    GList *prev;
};

// The theme's plugin loads GTK privately: its functions are looked up in
// that copy (and the GLib libraries it brings), once it is loaded.
template <typename F> F gtk(const char *name)
{
    void *library = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_NOLOAD);
    F function = library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
    if (library)
        dlclose(library);
    return function;
}

// GTK_RESPONSE_OK and GTK_RESPONSE_CANCEL, as Qt's GTK dialogs answer them
constexpr int responseCancel = -6;
constexpr int responseOk = -5;

// The shown file chooser dialog and its current folder, once GTK has one.
void *shownChooser(QString *folder)
{
    const auto toplevels = gtk<GList *(*)()>("gtk_window_list_toplevels");
    const auto listFree = gtk<void (*)(GList *)>("g_list_free");
    const auto isVisible = gtk<int (*)(void *)>("gtk_widget_get_visible");
    const auto chooserType = gtk<unsigned long (*)()>("gtk_file_chooser_get_type");
    const auto isA = gtk<int (*)(void *, unsigned long)>("g_type_check_instance_is_a");
    const auto currentFolder = gtk<char *(*)(void *)>("gtk_file_chooser_get_current_folder");
    const auto freeString = gtk<void (*)(void *)>("g_free");
    if (!toplevels || !listFree || !isVisible || !chooserType || !isA || !currentFolder || !freeString)
        return nullptr;
    void *found = nullptr;
    GList *windows = toplevels();
    for (GList *at = windows; at && !found; at = at->next) {
        if (!isVisible(at->data) || !isA(at->data, chooserType()))
            continue;
        if (char *path = currentFolder(at->data)) {
            *folder = QString::fromUtf8(path);
            freeString(path);
            found = at->data;
        }
    }
    listFree(windows);
    return found;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString start = QDir(app.arguments().value(1)).absolutePath();
    const bool cancels = app.arguments().value(2) == QLatin1String("cancel");
    if (!Qivo::NativeFileChooser::available()) {
        std::printf("no native dialog\n");
        return 2;
    }
    Qivo::NativeFileChooser chooser;
    Qivo::FileChoiceRequest request;
    request.kind = Qivo::FileChoiceRequest::Kind::Folder;
    request.title = QStringLiteral("Choose a folder");
    request.startFolder = start;
    Qivo::FileChoiceDone done = [&app](const std::optional<QStringList> &paths) {
        if (paths)
            std::printf("chose %s\n", qPrintable(paths->join(u'\n')));
        else
            std::printf("cancelled\n");
        app.quit();
    };
    if (!chooser.ask(request, nullptr, &app, done)) {
        std::printf("not shown\n");
        return 2;
    }
    // Waits on GTK showing the dialog in the start folder (it reads folders
    // on its own), then presses accept; the test's timeout ends a hang.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &app, [&look, start, cancels] {
        QString folder;
        void *dialog = shownChooser(&folder);
        if (!dialog || QDir(folder) != QDir(start))
            return;
        look.stop();
        gtk<void (*)(void *, int)>("gtk_dialog_response")(dialog, cancels ? responseCancel : responseOk);
    });
    look.start(20);
    const int code = app.exec();
    std::fflush(stdout);
    return code;
}

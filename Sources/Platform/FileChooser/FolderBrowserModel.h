// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Platform/FileChooser/FallbackFileChooser.h"

#include <QAbstractListModel>
#include <QFileInfo>
#include <QList>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace Qivo {

// One folder of the fallback chooser: its entries (folders first, then the
// files its filters let through; hidden ones left out), which of them are
// selected, and what choosing means in the chooser's mode. The folder is
// read off the GUI thread; `loading` holds until its entries arrive.
class FolderBrowserModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString folder READ folder WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(QString folderName READ folderName NOTIFY folderChanged)
    Q_PROPERTY(bool canGoUp READ canGoUp NOTIFY folderChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool unreadable READ unreadable NOTIFY loadingChanged)
    // What the list says when it shows nothing: the folder cannot be read,
    // holds no folders (only files, where a folder is chosen), or is empty.
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY loadingChanged)
    Q_PROPERTY(Qivo::FallbackFileChooser::Mode mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(QStringList nameFilters READ nameFilters WRITE setNameFilters NOTIFY nameFiltersChanged)
    Q_PROPERTY(QString fileName READ fileName WRITE setFileName NOTIFY fileNameChanged)
    Q_PROPERTY(int selectionCount READ selectionCount NOTIFY selectionChanged)
    Q_PROPERTY(bool canAccept READ canAccept NOTIFY selectionChanged)

public:
    enum Role { NameRole = Qt::UserRole + 1, PathRole, IsFolderRole, IsSelectedRole, IsChoosableRole };
    Q_ENUM(Role)
    enum class Selection { Replace, Toggle, Range };
    Q_ENUM(Selection)
    using Mode = FallbackFileChooser::Mode;

    explicit FolderBrowserModel(QObject *parent = nullptr);
    ~FolderBrowserModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString folder() const { return m_folder; }
    void setFolder(const QString &folder);
    QString folderName() const;
    bool canGoUp() const;
    bool loading() const { return m_loading; }
    bool unreadable() const { return m_unreadable; }
    QString emptyText() const;
    Mode mode() const { return m_mode; }
    void setMode(Mode mode);
    QStringList nameFilters() const { return m_nameFilters; }
    void setNameFilters(const QStringList &filters);
    QString fileName() const { return m_fileName; }
    void setFileName(const QString &name);
    int selectionCount() const;
    bool canAccept() const;

    // Shows `folder` afresh for a new request: nothing selected, re-read.
    Q_INVOKABLE void start(Qivo::FallbackFileChooser::Mode mode, const QStringList &nameFilters,
        const QString &fileName, const QString &folder);
    // Selects a row: alone, toggled in or out, or the run from the last
    // selected row (the last two only in a mode that chooses several).
    Q_INVOKABLE void select(int row, Selection how = Selection::Replace);
    // A folder's row opens that folder; a file's row does nothing (false).
    Q_INVOKABLE bool open(int row);
    Q_INVOKABLE void goUp();
    // Makes a folder of that name in the folder shown and selects it once
    // the folder is read again; false when the name is not one folder's
    // name or the folder could not be made (it exists, no right to write).
    Q_INVOKABLE bool createFolder(const QString &name);
    // What accepting chooses now: in Folder mode the one selected folder,
    // else the folder shown; the selected files (and folders, when mixed);
    // the typed name in the folder shown when saving, with the filter's
    // extension added when it has none. Empty when nothing can be chosen.
    Q_INVOKABLE QStringList acceptedPaths() const;
    // When saving over a file that is there: the line that says so (the
    // panel asks a second press first); else empty.
    Q_INVOKABLE QString replaceNotice() const;

Q_SIGNALS:
    void folderChanged();
    void loadingChanged();
    void modeChanged();
    void nameFiltersChanged();
    void fileNameChanged();
    void selectionChanged();

private:
    struct Entry
    {
        QString name;
        QString path;
        bool folder = false;
        bool selected = false;
    };
    void reload();
    bool choosable(const Entry &entry) const;
    void clearSelection();

    QString m_folder;
    Mode m_mode = Mode::Folder;
    QStringList m_nameFilters;
    QString m_fileName;
    QList<Entry> m_entries;
    int m_anchor = -1;
    bool m_loading = false;
    bool m_unreadable = false;
    bool m_holdsFiles = false;
    int m_generation = 0;
    QString m_selectAfterLoad;
};

} // namespace Qivo

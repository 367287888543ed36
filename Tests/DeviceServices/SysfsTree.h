// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <utility>

namespace QivoTest {

// A small sysfs tree of a test's own, in a private temporary folder: each
// entry is a file (path relative to the root, its text) or, with link(), a
// symbolic link as the kernel makes them. Movable, so helpers can build one.
class SysfsTree
{
public:
    SysfsTree() = default;
    explicit SysfsTree(std::initializer_list<std::pair<const char *, const char *>> files)
    {
        for (const auto &[path, text] : files)
            write(QString::fromUtf8(path), QString::fromUtf8(text));
    }

    QString root() const { return m_dir->path(); }

    void write(const QString &relative, const QString &text)
    {
        const QString path = m_dir->filePath(relative);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath())) << path.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        file.write(text.toUtf8() + '\n');
    }

    void link(const QString &relative, const QString &target)
    {
        const QString path = m_dir->filePath(relative);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath())) << path.toStdString();
        ASSERT_TRUE(QFile::link(target, path)) << path.toStdString();
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir = std::make_unique<QTemporaryDir>();
};

} // namespace QivoTest

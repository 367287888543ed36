// SPDX-License-Identifier: GPL-3.0-or-later
// The temporary folder and helpers the tests of the engine's local file
// operations share.
#pragma once

#include "Backup/Engine/engine_internal.h"

#include "EngineState.h"
#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QivoTest {

struct FreeDeleter
{
    void operator()(char *p) const { std::free(p); }
};
using CString = std::unique_ptr<char, FreeDeleter>;

inline mode_t umaskValue()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

inline QStringList names(std::initializer_list<const char *> list)
{
    QStringList result;
    for (const char *name : list)
        result.append(QString::fromUtf8(name));
    return result;
}

inline std::string str(const QString &text)
{
    return text.toStdString();
}

class FileOpsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The guard answers with resolved paths; compare against the same.
        root = QFileInfo(dir.path()).canonicalFilePath();
    }

    QString path(const char *relative) const { return root + QLatin1Char('/') + QString::fromUtf8(relative); }

    void makeFolder(const char *relative) { ASSERT_TRUE(QDir().mkpath(path(relative))); }

    void makeLink(const QString &target, const char *relative)
    {
        ASSERT_EQ(::symlink(str(target).c_str(), str(path(relative)).c_str()), 0);
    }

    QTemporaryDir dir;
    QString root;
};

// What a file operation's -1 left in errno; 0 when it succeeded.
inline int errorOf(int result)
{
    return result == 0 ? 0 : errno;
}

// The engine's output as text, for the one line a refused link leaves.
class CapturedOutput
{
public:
    CapturedOutput()
        : m_stream(open_memstream(&m_buffer, &m_size))
    {
        backup_engine_set_output(m_stream);
    }
    ~CapturedOutput()
    {
        backup_engine_set_output(nullptr);
        std::fclose(m_stream);
        std::free(m_buffer);
    }
    CapturedOutput(const CapturedOutput &) = delete;
    CapturedOutput &operator=(const CapturedOutput &) = delete;

    QString text()
    {
        std::fflush(m_stream);
        return QString::fromUtf8(m_buffer, static_cast<qsizetype>(m_size));
    }

private:
    char *m_buffer = nullptr;
    size_t m_size = 0;
    FILE *m_stream;
};

} // namespace QivoTest

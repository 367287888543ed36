// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Guards for what a test changes in its whole process: a test binary runs
// every case in one process when started by hand, so a case that sets an
// environment variable or the default locale puts it back when it ends,
// even when an assertion ends it early.
#include <QByteArray>
#include <QFile>
#include <QLocale>
#include <QString>

#include <optional>

namespace QivoTest {

// Sets or unsets one variable and puts back what it found.
class ScopedVariable
{
public:
    ScopedVariable(const char *name, const std::optional<QString> &value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_previous(qgetenv(name))
    {
        if (value)
            qputenv(name, QFile::encodeName(*value));
        else
            qunsetenv(name);
    }
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;
    ~ScopedVariable()
    {
        if (m_had)
            qputenv(m_name, m_previous);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_previous;
};

// Makes `locale` the default locale for a scope and puts back the one it
// found (not the C locale nor the system's: the one before).
class ScopedDefaultLocale
{
public:
    explicit ScopedDefaultLocale(const QLocale &locale) { QLocale::setDefault(locale); }
    ScopedDefaultLocale(const ScopedDefaultLocale &) = delete;
    ScopedDefaultLocale &operator=(const ScopedDefaultLocale &) = delete;
    ~ScopedDefaultLocale() { QLocale::setDefault(m_previous); }

private:
    const QLocale m_previous;
};

} // namespace QivoTest

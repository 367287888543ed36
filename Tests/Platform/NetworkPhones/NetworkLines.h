// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

namespace QivoTest {

// Every line logged in "qivo.network" while it lives, whatever its level
// (an info line per refused kind is what these tests count). Not nestable.
class NetworkLines
{
public:
    NetworkLines()
    {
        // Set before the handler is installed, so that the first message to reach handle() finds
        // its object; the destructor undoes the two steps in reverse order.
        current() = this;
        m_previous = qInstallMessageHandler(&NetworkLines::handle);
    }
    ~NetworkLines()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    NetworkLines(const NetworkLines &) = delete;
    NetworkLines &operator=(const NetworkLines &) = delete;

    QStringList lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    int count(const QString &part) const
    {
        std::lock_guard lock(m_mutex);
        // Counts lines that contain the part, so a line holding it twice still counts once.
        return int(std::count_if(m_lines.begin(), m_lines.end(), [&](const QString &l) { return l.contains(part); }));
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    // Qt's handler is a plain function without a user pointer, so handle() finds its object
    // through this one static slot.
    static NetworkLines *&current()
    {
        static NetworkLines *instance = nullptr;
        return instance;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        NetworkLines *self = current();
        if (self && context.category && qstrcmp(context.category, "qivo.network") == 0) {
            std::lock_guard lock(self->m_mutex);
            self->m_lines.append(message);
            return;
        }
        // Other categories go on to the earlier handler. It is still null for a message that
        // another thread logs before the constructor has stored it.
        if (self && self->m_previous)
            self->m_previous(type, context, message);
    }

    mutable std::mutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace QivoTest

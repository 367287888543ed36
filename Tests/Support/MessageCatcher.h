// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>
#include <QtGlobal>

namespace QivoTest {

// Collects every warning, critical and fatal message Qt prints while it lives,
// so a test can assert that loading a view said nothing. Not nestable.
class MessageCatcher
{
public:
    MessageCatcher();
    ~MessageCatcher();
    MessageCatcher(const MessageCatcher &) = delete;
    MessageCatcher &operator=(const MessageCatcher &) = delete;

    QStringList warnings() const;
    // Only those of one logging category ("qivo.services", ...).
    QStringList warningsIn(const char *category) const;
    void clear();

private:
    QtMessageHandler m_previous;
};

} // namespace QivoTest

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesignSystem/MenuCard.h"

#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace Qivo {

class TransferPageModel;

// The source picker's menu: the media area, then the apps that share their
// Documents folder, rebuilt from the models each time it opens.
class TransferSourceMenu : public DesignSystem::MenuCardSource
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The transfer model owns its source menu.")

public:
    explicit TransferSourceMenu(TransferPageModel *model);
    QList<DesignSystem::MenuCardItem> menuCardItems() override;

private:
    QPointer<TransferPageModel> m_model;
};

} // namespace Qivo

#pragma once

#include <QStringList>

// The colours of the class buttons and the page dots, in the order both cycle through them.
inline QStringList board_colours()
{
    return { QStringLiteral("#FF5722"), QStringLiteral("#E3A300"), QStringLiteral("#009688"),
        QStringLiteral("#4C6EA1"), QStringLiteral("#19A4DF") };
}

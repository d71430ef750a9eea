#pragma once

#include <QString>

// The product's name, as the window title, the guide bar and the about box show it.
inline QString product_name()
{
    return QStringLiteral("柯朵坊麦台精灵");
}

// The version the about box shows after the name.
inline QString product_version()
{
    return QStringLiteral("1.0.3");
}

/*
 * Builds an effect entry from its name, path, digest and class name.
 */
#include "AnchorEffect.h"

AnchorEffect::AnchorEffect(
    const QString &name, const QString &path, const QString &md5, const QString &class_name)
    : m_name(name)
    , m_path(path)
    , m_class_name(class_name)
    , m_md5(md5)
{ }

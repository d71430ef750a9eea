#pragma once

#include <QString>

// One effect of the effect menu, keyed everywhere by the lower-case hex MD5 of its sound file.
// Shared by reference count; only the path changes after creation (when the file scan finds
// the effect's file).
class AnchorEffect {
public:
    AnchorEffect(
        const QString &name, const QString &path, const QString &md5, const QString &class_name);

    QString name() const { return m_name; }
    QString path() const { return m_path; }
    QString class_name() const { return m_class_name; }
    QString md5() const { return m_md5; }
    void set_path(const QString &path) { m_path = path; }

private:
    QString m_name;
    QString m_path;
    QString m_class_name;
    QString m_md5;
};

#pragma once

#include <QByteArray>
#include <QStringList>

// Full path of Jinglebay's database file, as UTF-8, for the given environment (entries
// "NAME=value", as QProcess::systemEnvironment() lists them).
//
// The first entry named APPDATA, in any letter case, gives the base folder; later entries
// are not looked at. Without such an entry, or when its value is empty, the per-user
// configuration folder stands in. The file is "cache.db" in the folder "koanchor" below
// the base, and that folder is created with its parents when missing; whether that works
// shows only when the database is opened.
QByteArray data_file_path(const QStringList &environment);

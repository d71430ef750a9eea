#pragma once

#include <QByteArray>
#include <QStringList>

// The value of the first entry named APPDATA, in any letter case, of the given environment
// (entries "NAME=value", as QProcess::systemEnvironment() lists them); later entries are not
// looked at. Empty text when there is none. Both programs find their per-user data through it.
QString app_data_folder(const QStringList &environment);

// Full path of Jinglebay's database file, as UTF-8, for the given environment (entries
// "NAME=value", as QProcess::systemEnvironment() lists them).
//
// The first entry named APPDATA, in any letter case, gives the base folder; later entries
// are not looked at. Without such an entry, or when its value is empty, the per-user
// configuration folder stands in. The file is "cache.db" in the folder "koanchor" below
// the base, and that folder is created with its parents when missing, each folder made open to
// its owner only (0700); whether that works shows only when the database is opened.
QByteArray data_file_path(const QStringList &environment);

#pragma once

#include <QString>

class QApplication;

// The program's name as its windows and boxes show it, and the resource path of its logo.
QString tn_app_name();
QString tn_logo_path();

// The embedded style sheet ":/Tonalis/app.css" as text; empty when it cannot be read.
QString tn_style_sheet();

// What the program and the tests set up alike on the application object: the resources, the
// embedded style sheet, and the clean-up at quit (a plug-in host that "隐藏插件" hid is shown
// again; the main window stops its watcher thread itself).
void tn_setup_application(QApplication &app);

// The store's file: "tn.db" in the per-user configuration folder, which is created when
// missing, each folder made open to its owner only (0700).
QString tn_store_path();

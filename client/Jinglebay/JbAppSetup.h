#pragma once

#include <QString>

class QApplication;

// The style sheet ":/Jinglebay/Resources/app.css" as text; empty when it cannot be read.
QString jb_style_sheet();

// What the program and the tests set up alike on the application object: the resources, the
// style sheet, and the quit rule (only "退出" and the close button end the program, not the
// last window closing, since the main window hides in the tray).
void jb_setup_application(QApplication &app);

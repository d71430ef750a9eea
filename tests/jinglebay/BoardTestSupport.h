#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

class AnchorEffect;
class QEffectButton;
class QPushButton;
class QLabel;

// What the effect pages need around them in a test: a real store in a temporary folder, the
// application's style sheet, the signal bus and the real player on fast null ALSA devices
// (created before the first player call), and effects in the process-wide registry.
namespace boardtest {

struct Notice {
    QString title;
    QString text;
    int interval_ms = -1;
    int count = 0;
    // The text label shows its text as the characters they are, never as markup.
    bool text_plain = false;
};

class BoardEnvironment {
public:
    BoardEnvironment();
    ~BoardEnvironment();
    // False with the reason when a real part does not come up.
    bool start(QString *why);

    // Points the store at a new, empty database file and opens it; returns the file's path.
    QString fresh_store();
    QString folder() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    int m_stores = 0;
    struct Devices;
    std::unique_ptr<Devices> m_devices;
};

// A lower-case hex digest made from a word, as the menu would carry it.
QString digest_of(const QString &word);

// Registers an effect once (later calls with the same digest return the first), with the path
// of its file.
std::shared_ptr<AnchorEffect> register_effect(const QString &name,
    const QString &class_name = QStringLiteral("class"), const QString &path = QString());

// The favourites stored, in order.
QStringList stored_favourites();

// The cell's parts, by object name.
QPushButton *effect_btn(QEffectButton *cell);
QPushButton *add_comm_btn(QEffectButton *cell);
QLabel *short_cut_label(QEffectButton *cell);

// Opens the cell's menu and chooses the entry with this text.
void choose_menu_entry(QEffectButton *cell, const QString &entry);

// The timed notices open now (the last one's texts), which are then closed.
Notice take_notices();

// Deletes what was handed to deleteLater so far.
void flush_deleted();

// The text a tool tip renders to.
QString rendered_tool_tip(const QString &tip);

} // namespace boardtest

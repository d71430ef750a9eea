/*
 * Provides support code for tests of the effect pages. BoardEnvironment brings up null ALSA
 * devices, a fresh store, the application's setup and style sheet, the signal bus and the player,
 * in that order. The free functions register effects, read the stored favourites, reach a cell's
 * named child widgets, drive its menu and collect the warning boxes. The store and the registry
 * are process-wide instances, so what one test registers or stores stays visible to later ones
 * until fresh_store points the store at a new file.
 */
#include "BoardTestSupport.h"

#include "AnchorEffect.h"
#include "AnchorEffectRegistry.h"
#include "AudioTestEnvironment.h"
#include "JbAppSetup.h"
#include "KoCommonAudioTable.h"
#include "KoLocalDb.h"
#include "QAnchorSigBus.h"
#include "QEffectButton.h"
#include "QEffectPlayer.h"
#include "QWarningWidget.h"
#include "koanchor.pb.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <functional>

namespace boardtest {

struct BoardEnvironment::Devices {
    audiotest::AlsaNullDevices alsa;
};

BoardEnvironment::BoardEnvironment() = default;
BoardEnvironment::~BoardEnvironment() = default;

bool BoardEnvironment::start(QString *why)
{
    if (!m_dir.isValid()) {
        *why = QStringLiteral("no temporary folder");
        return false;
    }
    // The null devices exist before the first QEffectPlayer call, so the player lists them.
    m_devices = std::make_unique<Devices>();
    if (!m_devices->alsa.is_valid()) {
        *why = QStringLiteral("no null ALSA devices");
        return false;
    }
    fresh_store();
    // Needs a QApplication instance; the style sheet check after it confirms that the setup loaded
    // its resources.
    jb_setup_application(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    if (qApp->styleSheet().isEmpty()) {
        *why = QStringLiteral("no style sheet in the resources");
        return false;
    }
    QAnchorSigBus::instance();
    // The player bar picks the device in the program; here the first null device plays.
    QEffectPlayer *player = QEffectPlayer::instance();
    if (player->devices().isEmpty()) {
        *why = QStringLiteral("the player found no output device");
        return false;
    }
    player->switch_device(0);
    return true;
}

QString BoardEnvironment::fresh_store()
{
    // The counter gives each call its own file: cache1.db, then cache2.db, and so on.
    const QString path = QDir(m_dir.path()).filePath(QStringLiteral("cache%1.db").arg(++m_stores));
    const QByteArray encoded = QFile::encodeName(path);
    // The provider keeps the encoded path by value, so it outlives this local variable.
    KoLocalDb::set_path_provider([encoded] { return encoded; });
    KoLocalDb::instance()->open();
    return path;
}

QString digest_of(const QString &word)
{
    // toHex gives lower-case hex of the word's UTF-8 bytes, the same text md5sum would print for
    // them.
    return QString::fromLatin1(
        QCryptographicHash::hash(word.toUtf8(), QCryptographicHash::Md5).toHex());
}

std::shared_ptr<AnchorEffect> register_effect(
    const QString &name, const QString &class_name, const QString &path)
{
    kodata::KoAnchorEffect message;
    message.set_name(name.toStdString());
    message.set_md5(digest_of(name).toStdString());
    message.set_class_name(class_name.toStdString());
    AnchorEffectRegistry *registry = AnchorEffectRegistry::instance();
    registry->add(message);
    std::shared_ptr<AnchorEffect> effect = registry->find(message.md5());
    // A null path leaves the effect's path as it was; an empty but non-null one is set.
    if (effect && !path.isNull())
        effect->set_path(path);
    return effect;
}

QStringList stored_favourites()
{
    QStringList digests;
    KoCommonAudioTable *table = KoLocalDb::instance()->common_audio_table();
    // No table gives an empty list rather than a failure.
    if (!table)
        return digests;
    const auto items = table->load_all();
    for (const auto &item : items)
        digests << QString::fromStdString(item.md5);
    return digests;
}

QPushButton *effect_btn(QEffectButton *cell)
{
    return cell->findChild<QPushButton *>(QStringLiteral("effect_btn"));
}

QPushButton *add_comm_btn(QEffectButton *cell)
{
    return cell->findChild<QPushButton *>(QStringLiteral("add_comm_btn"));
}

QLabel *short_cut_label(QEffectButton *cell)
{
    return cell->findChild<QLabel *>(QStringLiteral("short_cut_label"));
}

void choose_menu_entry(QEffectButton *cell, const QString &entry)
{
    // The menu runs its own event loop; pick the entry from inside it, as a user would.
    auto pick = std::make_shared<std::function<void(int)>>();
    *pick = [pick, entry](int tries) {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) {
            // Retries every 10 ms; 300 tries give the menu about three seconds to show.
            if (tries > 0)
                QTimer::singleShot(10, [pick, tries] {
                    if (*pick)
                        (*pick)(tries - 1);
                });
            return;
        }
        const auto actions = menu->actions();
        for (QAction *action : actions) {
            if (action->text() == entry) {
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        }
        // Closing the menu when no entry matches ends its event loop, so click() returns.
        menu->close();
    };
    // Queued before click(), so it runs inside the event loop that the menu's popup starts.
    QTimer::singleShot(0, [pick] {
        if (*pick)
            (*pick)(300);
    });
    cell->findChild<QPushButton *>(QStringLiteral("more_act_btn"))->click();
    // Breaks the function's hold on itself; a retry still queued then does nothing.
    *pick = nullptr;
}

Notice take_notices()
{
    Notice notice;
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        auto *box = qobject_cast<QWarningWidget *>(window);
        if (!box || !box->isVisible())
            continue;
        ++notice.count;
        // count takes in every visible box, but title and text are overwritten, so they come from
        // the last box found.
        notice.title = box->findChild<QLabel *>(QStringLiteral("msg_title"))->text();
        const QLabel *label = box->findChild<QLabel *>(QStringLiteral("msg_label"));
        notice.text = label->text();
        // AutoText counts as plain only when Qt would not guess rich text for it.
        notice.text_plain = label->textFormat() == Qt::PlainText
            || (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(notice.text));
        if (auto *timer = box->findChild<QTimer *>())
            notice.interval_ms = timer->isActive() ? timer->interval() : -1;
        box->close();
    }
    // Closing may hand the boxes to deleteLater; flushing deletes them before the next call.
    flush_deleted();
    return notice;
}

void flush_deleted()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString rendered_tool_tip(const QString &tip)
{
    QTextDocument document;
    // The same plain-or-rich guess decides how the tip is read.
    if (Qt::mightBeRichText(tip))
        document.setHtml(tip);
    else
        document.setPlainText(tip);
    return document.toPlainText();
}

} // namespace boardtest

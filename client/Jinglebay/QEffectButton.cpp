/*
 * Each cell plays its effect on a click by emitting the player's play signal, then emits its own
 * clicked. A favourites cell registers a hotkey that clicks the same button, shows the key part of
 * its shortcut and offers a menu to set, clear or remove. A class-page cell shows an add button
 * only while the favourites table lacks its md5. set_button_shortcut keeps the label, the shortcut
 * manager and the table in step; the destructor removes the hotkey.
 */
#include "QEffectButton.h"

#include "FavouritesTable.h"
#include "KoCommonAudioTable.h"
#include "KoShownTextCut.h"
#include "QAnchorSigBus.h"
#include "QEffectPlayer.h"
#include "QShortCutMgr.h"
#include "QShortCutSetting.h"
#include "QWarningWidget.h"
#include "ShownText.h"
#include "StyledBackground.h"
#include "ui_QEffectButton.h"

#include <QCursor>
#include <QMenu>
#include <QStyle>

namespace {
// How long, in milliseconds, the add notice from effect_add_common stays shown.
const int notice_ms = 1000;

QString add_title()
{
    return QStringLiteral("添加到常用");
}

// The key part of a shortcut text: "Ctrl+Shift+A" shows "A"; a text without a key after its
// modifiers ("F5", "Ctrl") shows whole.
QString key_part(int modifier, int key)
{
    // A modifier key pressed alone has an empty key part, so its text is the modifier prefix.
    const int ctrl_key = 17;
    const QString text = QShortCutMgr::shortcut_text(modifier, key);
    const QString prefix = QShortCutMgr::shortcut_text(modifier, ctrl_key);
    if (!prefix.isEmpty() && text.startsWith(prefix + QLatin1Char('+')))
        return text.mid(prefix.size() + 1);
    // An empty prefix, or a text that does not start with it, is shown whole, as "F5" is.
    return text;
}
} // namespace

QEffectButton::QEffectButton(
    const QString &name, bool is_common, const QString &path, const QString &md5, QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::QEffectButton)
    , m_path(path)
    , m_md5(md5)
    , m_is_common(is_common)
    , m_name(ko::shown_text_cut(name))
{
    m_ui->setupUi(this);
    m_ui->effect_btn->setText(literal_button_text(m_name));
    m_ui->effect_btn->setToolTip(plain_tool_tip(m_name));

    if (m_is_common) {
        m_ui->add_comm_btn->hide();
        setMinimumSize(148, 39);
        setMaximumSize(148, 39);
        // The hotkey clicks the button, so a shortcut takes the same path through effect_clicked
        // as a mouse click.
        auto *hotkey = QShortCutMgr::instance()->add_hotkey(this);
        connect(hotkey, SIGNAL(activated()), m_ui->effect_btn, SLOT(click()));
    } else {
        m_ui->short_cut_label->hide();
        m_ui->more_act_btn->hide();
        m_ui->add_comm_btn->setToolTip(add_title());
        setMinimumSize(89, 39);
        setMaximumSize(89, 39);
    }

    // Starts false like m_playing, so a first set_playing(false) returns early and leaves the
    // style as it is.
    setProperty("playing", false);
    connect(m_ui->effect_btn, SIGNAL(clicked()), this, SLOT(effect_clicked()));
    connect(m_ui->add_comm_btn, SIGNAL(clicked()), this, SLOT(effect_add_common()));
    connect(m_ui->more_act_btn, SIGNAL(clicked()), this, SLOT(effect_more_act()));
    update_add_button();
}

QEffectButton::~QEffectButton()
{
    if (m_is_common)
        QShortCutMgr::instance()->remove_hotkey(this);
    delete m_ui;
}

void QEffectButton::set_playing(bool b)
{
    // Repolishing only on a change keeps repeated calls cheap.
    if (b == m_playing)
        return;
    m_playing = b;
    setProperty("playing", b);
    // The style sheet reads dynamic properties only when the widget is polished again.
    style()->unpolish(this);
    style()->polish(this);
    update();
}

void QEffectButton::set_button_shortcut(int modifier, int key)
{
    // A class-page cell has no hotkey and no label to update.
    if (!m_is_common)
        return;
    const bool has_shortcut = modifier != 0 || key != 0;
    if (has_shortcut) {
        m_ui->short_cut_label->setText(key_part(modifier, key));
        m_ui->short_cut_label->setToolTip(
            plain_tool_tip(QShortCutMgr::shortcut_text(modifier, key)));
        m_ui->short_cut_label->show();
    } else {
        m_ui->short_cut_label->clear();
        m_ui->short_cut_label->setToolTip(QStringLiteral("未设置快捷键"));
        m_ui->short_cut_label->hide();
    }
    // Passed on even for (0, 0), so the manager and the table drop the old shortcut as well.
    QShortCutMgr::instance()->set_shortcut(this, modifier, key);
    favourites_table().set_shortcut(m_md5.toStdString(), modifier, key);
}

void QEffectButton::update_add_button()
{
    if (m_is_common)
        return;
    m_ui->add_comm_btn->setVisible(!favourites_table().has_common(m_md5.toStdString()));
}

void QEffectButton::effect_clicked()
{
    // With no current device, the player's own direct handler refuses the play and says so once.
    emit QEffectPlayer::instance()->play(m_md5, m_path);
    emit clicked();
}

void QEffectButton::effect_add_common()
{
    KoCommonAudioTable &table = favourites_table();
    QString text;
    if (table.can_add_common()) {
        // The favourites page stores the row while this signal is delivered.
        emit QAnchorSigBus::instance()->effect_add_common(m_md5);
        // Success is judged by reading the table again after the signal, not by the signal itself.
        text = table.has_common(m_md5.toStdString()) ? m_name : QStringLiteral("添加失败");
    } else if (table.load_all().size() >= KoCommonAudioTable::max_common) {
        text = QStringLiteral("超过常用数量限制");
    } else {
        // Counting failed although the favourites are not full: the store is broken.
        text = QStringLiteral("添加失败");
    }
    QWarningWidget::show_message(add_title(), text, notice_ms);
    // Hides the add button once the effect is a favourite.
    update_add_button();
}

void QEffectButton::effect_more_act()
{
    QMenu menu;
    QAction *set_action = menu.addAction(QStringLiteral("快捷键"));
    QAction *clear_action = menu.addAction(QStringLiteral("清除快捷键"));
    QAction *remove_action = menu.addAction(QStringLiteral("移出常用"));
    // exec blocks until a choice; a dismissed menu returns null, which matches no branch.
    QAction *chosen = menu.exec(QCursor::pos());
    if (chosen == set_action) {
        const KoCommonAudioItem stored = favourites_table().get_shortcut(m_md5.toStdString());
        auto *dialog = new QShortCutSetting(stored.modifier, stored.key, nullptr);
        // The dialog starts from the stored shortcut, and its confirm_sig leads back to
        // shortcut_widget_close.
        connect(dialog, SIGNAL(confirm_sig()), this, SLOT(shortcut_widget_close()));
        dialog->show();
    } else if (chosen == clear_action) {
        set_button_shortcut(0, 0);
    } else if (chosen == remove_action) {
        // The favourites page rebuilds itself; this cell is among those it deletes later.
        emit QAnchorSigBus::instance()->effect_del_common(m_md5);
    }
}

void QEffectButton::shortcut_widget_close()
{
    // Only a call from the dialog's signal has a sender to read; any other call returns.
    auto *dialog = qobject_cast<QShortCutSetting *>(sender());
    if (!dialog)
        return;
    // An unconfirmed dialog leaves the shortcut as it was, but is closed all the same.
    if (dialog->is_confirmed())
        set_button_shortcut(dialog->modifier(), dialog->key());
    dialog->close();
}

void QEffectButton::paintEvent(QPaintEvent *event)
{
    // The style-sheet background is painted before the widget's own painting.
    paint_styled_background(this);
    QWidget::paintEvent(event);
}

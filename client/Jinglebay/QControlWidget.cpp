/*
 * Wires the player bar to the player, the shortcut manager and the settings store. The two
 * shortcut buttons live in one table that the switch, the right-press dialog and its confirmation
 * all walk. restore_settings() either applies all the settings or defers, and store_readable()
 * reruns it until it succeeds. Changes are written back as they happen, and are dropped while
 * there is no settings table.
 */
#include "QControlWidget.h"

#include "KoCommonConfigTable.h"
#include "KoConfigKeys.h"
#include "KoLocalDb.h"
#include "KoStoreDatabase.h"
#include "KoStoreWrites.h"
#include "QAnchorSigBus.h"
#include "QEffectPlayer.h"
#include "QShortCutMgr.h"
#include "QShortCutSetting.h"
#include "StyledBackground.h"
#include "ui_QControlWidget.h"

#include <QMouseEvent>

namespace {

// Tooltip of a button whose pair is 0/0, that is, one without a shortcut.
const QString no_shortcut_tip = QStringLiteral("右键设置快捷键");

KoCommonConfigTable *settings()
{
    return KoLocalDb::instance()->config_table();
}

// A stored setting, or the empty value while the store has no settings table.
KoConfigValue setting(const char *key)
{
    KoCommonConfigTable *table = settings();
    return table ? table->get_config(key) : KoConfigValue("");
}

// A stored setting; absent (but known) while the store has no settings table.
KoConfigLookup look_up_setting(const char *key)
{
    KoCommonConfigTable *table = settings();
    // Known but absent, so restore_settings() goes on with defaults instead of deferring.
    return table ? table->look_up(key) : KoConfigLookup { true, false, KoConfigValue("") };
}

void store_setting(const char *key, const KoConfigValue &value)
{
    if (KoCommonConfigTable *table = settings())
        table->set_config(key, value);
}

} // namespace

int QControlWidget::ShortcutButton::modifier() const
{
    // Read from the store on every call rather than cached, so a pair stored by
    // shortcut_widget_close() is the one the next switch-on applies.
    return setting(modifier_setting).to_int();
}

int QControlWidget::ShortcutButton::key() const
{
    return setting(key_setting).to_int();
}

std::array<QControlWidget::ShortcutButton, 2> QControlWidget::shortcut_buttons() const
{
    // shortcut_widget_close() matches entries by tag, so the two tags must stay distinct.
    return { {
        { m_ui->pause_btn, play_pause_tag, ko_config_key::player_play_shortcut_mod,
            ko_config_key::player_play_shortcut_key },
        { m_ui->stop_btn, stop_tag, ko_config_key::player_stop_shortcut_mod,
            ko_config_key::player_stop_shortcut_key },
    } };
}

QControlWidget::QControlWidget(QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::QControlWidget>())
{
    m_ui->setupUi(this);
    // The combo is filled before its signal is connected, so adding the first device does not make
    // the player switch.
    fill_device_list();

    QEffectPlayer *player = QEffectPlayer::instance();
    connect(m_ui->device_combo, SIGNAL(currentIndexChanged(int)), player,
        SLOT(current_device_changed(int)));
    connect(
        m_ui->volume_slider, SIGNAL(valueChanged(int)), this, SLOT(current_volume_changed(int)));
    connect(m_ui->pause_btn, SIGNAL(clicked()), player, SLOT(pause()));
    connect(m_ui->stop_btn, SIGNAL(clicked(bool)), player, SLOT(stop(bool)));
    connect(m_ui->shortcut_check_btn, SIGNAL(stateChanged(int)), this, SLOT(shortcut_enabled(int)));
    connect(QAnchorSigBus::instance(), SIGNAL(playing_sig(QString, bool)), this,
        SLOT(player_status(QString, bool)));
    QShortCutMgr *shortcuts = QShortCutMgr::instance();
    // Each hotkey clicks its button, so a shortcut acts exactly like a press.
    connect(shortcuts->add_hotkey(m_ui->pause_btn), SIGNAL(activated()), m_ui->pause_btn,
        SLOT(click()));
    connect(
        shortcuts->add_hotkey(m_ui->stop_btn), SIGNAL(activated()), m_ui->stop_btn, SLOT(click()));

    if (KoStoreConnection *store = KoLocalDb::instance()->connection(); store && store->writes())
        connect(store->writes(), &KoStoreWrites::readable, this, &QControlWidget::store_readable);
    // Runs after every connection, so the restored volume, switch and device reach the player
    // through them.
    restore_settings();
}

QControlWidget::~QControlWidget()
{
    QShortCutMgr::instance()->remove_hotkey(m_ui->pause_btn);
    QShortCutMgr::instance()->remove_hotkey(m_ui->stop_btn);
}

void QControlWidget::fill_device_list()
{
    for (const auto &device : QEffectPlayer::instance()->devices())
        m_ui->device_combo->addItem(device->name());
}

void QControlWidget::restore_settings()
{
    const KoConfigLookup volume = look_up_setting(ko_config_key::player_volume);
    const KoConfigLookup shortcuts = look_up_setting(ko_config_key::shortcut_enable);
    const KoConfigLookup device = look_up_setting(ko_config_key::current_device_enable);
    if (!volume.known || !shortcuts.known || !device.known) {
        // Another program holds the store. A default shown here must not be stored over the
        // user's setting: the first device plays, unremembered, until store_readable().
        if (!QEffectPlayer::instance()->current_device())
            QEffectPlayer::instance()->use_device(m_ui->device_combo->currentIndex());
        // The next successful restore must then apply the shortcuts itself.
        m_restore_deferred = true;
        return;
    }
    const bool again = m_restore_deferred;
    m_restore_deferred = false;
    // Once set, store_readable() no longer restores, so a later unlock leaves the user's changes
    // alone.
    m_settings_known = true;
    if (volume.present)
        m_ui->volume_slider->setValue(volume.value.to_int());

    // A switch that was never stored counts as on.
    const bool on = shortcuts.present ? shortcuts.value.to_bool() : true;
    m_ui->shortcut_check_btn->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    // Restored late, the shortcuts are applied even when the box already showed the state.
    if (again)
        shortcut_enabled(on ? Qt::Checked : Qt::Unchecked);

    // Told explicitly, so that the player opens the device even when the index stays the same.
    const QString name = QString::fromStdString(device.value.to_string());
    // A stored name that no entry carries exactly, with the same case, falls back to index 0.
    int index = m_ui->device_combo->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0)
        index = 0;
    m_ui->device_combo->setCurrentIndex(index);
    emit m_ui->device_combo->currentIndexChanged(index);
}

void QControlWidget::shortcut_enabled(int st)
{
    for (const ShortcutButton &shortcut : shortcut_buttons()) {
        // Any state of 0 or below sets both buttons to 0/0 without touching the stored pairs, so
        // switching on again brings them back. Both 2 and 1 count as on.
        if (st <= 0)
            set_button_hotkey(shortcut.button, 0, 0);
        else
            set_button_hotkey(shortcut.button, shortcut.modifier(), shortcut.key());
    }
    // Stored as a bool, so a check-box 2 and a main-window 1 store the same value.
    store_setting(ko_config_key::shortcut_enable, KoConfigValue(st > 0));
    emit QAnchorSigBus::instance()->shortcut_enable_sig(st > 0);
}

void QControlWidget::set_button_hotkey(QWidget *button, int modifier, int key)
{
    if (!button)
        return;
    button->setToolTip(
        modifier == 0 && key == 0 ? no_shortcut_tip : QShortCutMgr::shortcut_text(modifier, key));
    QShortCutMgr::instance()->set_shortcut(button, modifier, key);
}

void QControlWidget::current_volume_changed(int v)
{
    store_setting(ko_config_key::player_volume, KoConfigValue(v));
    // Dividing by 100.0 turns 75 into 0.75f; integer division would give 0.
    QEffectPlayer::instance()->set_volume(static_cast<float>(v / 100.0));
}

void QControlWidget::store_readable()
{
    // Only until a restore has succeeded; later readable signals change nothing.
    if (!m_settings_known)
        restore_settings();
}

void QControlWidget::player_status(QString md5, bool b)
{
    // The pause button follows the last playing mark, whichever effect it names.
    Q_UNUSED(md5)
    m_ui->pause_btn->setChecked(b);
}

void QControlWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::RightButton)
        return;
    // The push buttons ignore right presses, so a right press on them arrives here.
    for (const ShortcutButton &shortcut : shortcut_buttons()) {
        // geometry() is in the parent's coordinates, so this test holds only while the buttons are
        // direct children of the bar.
        if (!shortcut.button->geometry().contains(event->pos()))
            continue;
        // The dialog has no parent and starts from the stored pair; its confirm_sig() leads to
        // shortcut_widget_close(), which closes it.
        auto *dialog = new QShortCutSetting(shortcut.modifier(), shortcut.key(), nullptr);
        dialog->set_tag(shortcut.tag);
        connect(dialog, SIGNAL(confirm_sig()), this, SLOT(shortcut_widget_close()));
        dialog->show();
        return;
    }
}

void QControlWidget::mouseMoveEvent(QMouseEvent *event)
{
    // The bar does not drag the frameless main window.
    Q_UNUSED(event)
}

void QControlWidget::shortcut_widget_close()
{
    // The dialog is found through sender(), so a direct call does nothing.
    auto *dialog = qobject_cast<QShortCutSetting *>(sender());
    if (!dialog)
        return;
    for (const ShortcutButton &shortcut : shortcut_buttons()) {
        // An unconfirmed dialog changes nothing but is still closed, and a confirmed one updates
        // only the button that carries its tag.
        if (!dialog->is_confirmed() || dialog->tag() != shortcut.tag)
            continue;
        const int modifier = dialog->modifier();
        const int key = dialog->key();
        set_button_hotkey(shortcut.button, modifier, key);
        store_setting(shortcut.modifier_setting, KoConfigValue(modifier));
        store_setting(shortcut.key_setting, KoConfigValue(key));
    }
    dialog->close();
}

void QControlWidget::paintEvent(QPaintEvent *event)
{
    paint_styled_background(this);
    QWidget::paintEvent(event);
}

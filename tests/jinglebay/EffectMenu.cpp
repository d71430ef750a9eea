/*
 * Builds effect menus for tests. menu_reply fills a KoRespond with the classes and their effects.
 * menu_scenario prints that reply as one line of protobuf text format inside the JSON a scenario
 * uses.
 */
#include "EffectMenu.h"

#include <google/protobuf/text_format.h>

namespace jbtest {

kodata::KoRespond menu_reply(const QVector<MenuClass> &classes, int result, const QString &message)
{
    kodata::KoRespond reply;
    reply.set_cmd(kodata::CMD_ANCHOR_GET_MENU);
    // The int is cast straight to the enum; on any result other than ERROR_OK the reply carries
    // only the command, the result and the message.
    reply.set_err(static_cast<kodata::MessageError>(result));
    reply.set_errmsg(message.toStdString());
    if (result != kodata::ERROR_OK)
        return reply;
    kodata::KoAnchorEffectMenu *menu = reply.mutable_anchor_menu();
    for (const MenuClass &menu_class : classes) {
        kodata::KoAnchorEffectClass *listed = menu->add_classes();
        listed->set_name(menu_class.name.toStdString());
        for (const MenuEffect &effect : menu_class.effects) {
            kodata::KoAnchorEffect *entry = listed->add_effects();
            entry->set_name(effect.name.toStdString());
            entry->set_md5(effect.md5.toStdString());
            entry->set_class_name(effect.class_name.toStdString());
        }
    }
    return reply;
}

QJsonObject menu_scenario(const QVector<MenuClass> &classes)
{
    std::string text;
    google::protobuf::TextFormat::Printer printer;
    printer.SetSingleLineMode(true);
    // Non-ASCII names stay as characters instead of escapes in the printed text.
    printer.SetUseUtf8StringEscaping(true);
    printer.PrintToString(menu_reply(classes), &text);
    return QJsonObject { { "commands",
        QJsonObject { { "7002", QJsonObject { { "respond", QString::fromStdString(text) } } } } } };
}

} // namespace jbtest

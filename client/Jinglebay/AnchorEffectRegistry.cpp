/*
 * Keeps one shared effect entry per digest in a process-wide registry, and decides which replies
 * may mark the effect menu as arrived.
 */
#include "AnchorEffectRegistry.h"

#include "kodata.pb.h"

AnchorEffectRegistry *AnchorEffectRegistry::instance()
{
    // Never destroyed: effect buttons may hold entries while the process ends.
    static auto *const registry = new AnchorEffectRegistry;
    return registry;
}

void AnchorEffectRegistry::add(const kodata::KoAnchorEffect &effect)
{
    // A digest already filed keeps its first entry.
    if (m_effects.count(effect.md5()) != 0)
        return;
    // The path starts empty and is filled in later through set_path().
    m_effects.emplace(effect.md5(),
        std::make_shared<AnchorEffect>(QString::fromStdString(effect.name()), QString(),
            QString::fromStdString(effect.md5()), QString::fromStdString(effect.class_name())));
}

std::shared_ptr<AnchorEffect> AnchorEffectRegistry::find(const std::string &md5) const
{
    const auto it = m_effects.find(md5);
    // An unknown digest gives an empty pointer and files nothing.
    return it == m_effects.end() ? nullptr : it->second;
}

bool carries_effect_menu(const kodata::KoRespond &reply)
{
    // A reply qualifies only when all three hold.
    return reply.err() == kodata::ERROR_OK && reply.cmd() == kodata::CMD_ANCHOR_GET_MENU
        && reply.has_anchor_menu();
}

#pragma once

#include "AnchorEffect.h"

#include <map>
#include <memory>
#include <string>

namespace kodata {
class KoAnchorEffect;
class KoRespond;
}

// Whether a reply with result 1 is the effect menu: the answer to the menu command with the
// menu field present (it may list no class). Only such a reply may set menu_arrived.
bool carries_effect_menu(const kodata::KoRespond &reply);

// Catalogue of every effect of the effect menu, keyed by digest, and whether a menu reply with
// result 1 has been handled in this run. Entries are only added, never removed. GUI thread only.
class AnchorEffectRegistry {
public:
    // The process-wide registry, created on first use and never destroyed.
    static AnchorEffectRegistry *instance();

    // Besides instance(), for tests that need a registry of their own.
    AnchorEffectRegistry() = default;
    AnchorEffectRegistry(const AnchorEffectRegistry &) = delete;
    AnchorEffectRegistry &operator=(const AnchorEffectRegistry &) = delete;

    // Files the effect under its digest, with no path yet. The first listing of a digest wins,
    // also across classes: a later one changes nothing.
    void add(const kodata::KoAnchorEffect &effect);
    // The effect filed under the digest, or an empty pointer.
    std::shared_ptr<AnchorEffect> find(const std::string &md5) const;

    // Once set, stays set for the rest of the run.
    void set_menu_arrived() { m_menu_arrived = true; }
    bool menu_arrived() const { return m_menu_arrived; }

private:
    std::map<std::string, std::shared_ptr<AnchorEffect>> m_effects;
    bool m_menu_arrived = false;
};

/*
 * Holds one watched player's state under a mutex. The watcher stores each raw window title after
 * normalising it by the rule its executable name selects, and shifts it to the previous title each
 * cycle so that changed() can spot a new one. Song and singer are cut from the stored title at the
 * separator, and publish_title() fixes one such pair for the GUI thread to read.
 */
#include "TnAppInfo.h"

#include "TnPlayerNames.h"
#include "TnTitleNormalisers.h"

#include <QStringList>

TnAppInfo::TnAppInfo(const QString &exe_name, const QString &window_class,
    const QString &display_name, const QString &separator)
    : m_window_class(window_class)
    , m_exe_name(exe_name)
    , m_display_name(display_name)
    , m_separator(separator)
{ }

// Once cleared, changed() stays false until set_title() stores a non-empty title this cycle.
void TnAppInfo::shift_title()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_previous_title = m_title;
    m_title.clear();
}

void TnAppInfo::set_pid(std::uint32_t pid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pid = pid;
}

std::uint32_t TnAppInfo::pid() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pid;
}

bool TnAppInfo::changed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_title.isEmpty() && m_title != m_previous_title;
}

void TnAppInfo::set_title(const QString &raw)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_title = normalised(raw).trimmed();
}

QString TnAppInfo::title() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_title;
}

QString TnAppInfo::window_class() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_window_class;
}

QString TnAppInfo::song() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return split_locked(m_title).song;
}

QString TnAppInfo::singer() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return split_locked(m_title).singer;
}

void TnAppInfo::publish_title()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // One split of one title under one lock, so the pair never mixes two titles.
    m_published = split_locked(m_title);
}

TnSongSinger TnAppInfo::published_song() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_published;
}

// Called with the mutex held: the markers that are absent leave the title of this cycle.
QString TnAppInfo::normalised(const QString &raw) const
{
    using namespace tn_title;
    // The first player name equal to the executable name picks the rule; any other player keeps
    // the raw text.
    if (m_exe_name == tn_player::kugou)
        return derotate(raw, QStringLiteral(" - 酷狗音乐 "));
    if (m_exe_name == tn_player::wesing)
        return remove_marker(raw, QStringLiteral("全民K歌 - "), m_title);
    if (m_exe_name == tn_player::kuwo)
        return derotate(raw, QStringLiteral("-酷我音乐"));
    if (m_exe_name == tn_player::baidu)
        return remove_marker(raw, QStringLiteral("- 千千音乐"), m_title);
    if (m_exe_name == tn_player::foobar)
        return foobar(raw, m_separator, m_title);
    if (m_exe_name == tn_player::banzou)
        return swap_parts(raw, m_separator);
    if (m_exe_name == tn_player::mvbox)
        return performer(raw, m_separator);
    return raw;
}

// Every normalised title reads song, separator, singer; Kugou's reads singer, separator, song.
TnSongSinger TnAppInfo::split_locked(const QString &title) const
{
    // With no separator the whole title stands for both song and singer.
    if (m_separator.isEmpty())
        return { title, title };
    // split always yields at least one part. With the separator " - ", "A - B" gives song A and
    // singer B (Kugou: song B, singer A), "A - B - C" ignores C, and "A" gives A for both.
    const QStringList parts = title.split(m_separator);
    if (parts.size() < 2)
        return { parts.at(0), parts.at(0) };
    if (m_exe_name == tn_player::kugou)
        return { parts.at(1), parts.at(0) };
    return { parts.at(0), parts.at(1) };
}

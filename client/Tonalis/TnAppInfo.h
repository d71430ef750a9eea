#pragma once

#include <QString>

#include <cstdint>
#include <mutex>

// What the main window shows and asks the server about for one published title.
struct TnSongSinger {
    QString song;
    QString singer;
};

// The record of one watched music player. The watcher creates it, writes it on its worker
// thread and publishes its address; the GUI thread reads it. Records are never freed.
//
// The mutex guards pid, the titles and the published pair. The flags are read and written by
// the watcher only; the names and the icon are fixed before the record is shared.
class TnAppInfo {
public:
    TnAppInfo(const QString &exe_name, const QString &window_class, const QString &display_name,
        const QString &separator);
    TnAppInfo(const TnAppInfo &) = delete;
    TnAppInfo &operator=(const TnAppInfo &) = delete;

    // Start of a watcher cycle: the current title becomes the previous one and is cleared.
    void shift_title();
    void set_pid(std::uint32_t pid);
    std::uint32_t pid() const;
    // A title was read this cycle and differs from the previous cycle's.
    bool changed() const;
    // Normalises the raw text by this player's rule, trims it and stores it as the title.
    void set_title(const QString &raw);
    QString title() const;
    QString window_class() const;
    // Song and singer cut from the current title.
    QString song() const;
    QString singer() const;

    // Takes the current title's song and singer as the published pair; the watcher calls it
    // when it publishes the record. published_song() returns that pair, both parts from one
    // title, whatever the next cycles do to the title meanwhile.
    void publish_title();
    TnSongSinger published_song() const;

    QString exe_name() const { return m_exe_name; }
    QString display_name() const { return m_display_name; }
    QString icon() const { return m_icon; }
    bool running() const { return m_running; }
    bool use_window_enumeration() const { return m_use_window_enumeration; }
    bool use_tray_tooltip() const { return m_use_tray_tooltip; }
    void set_icon(const QString &icon) { m_icon = icon; }
    void set_running(bool running) { m_running = running; }
    void set_use_window_enumeration(bool use) { m_use_window_enumeration = use; }
    void set_use_tray_tooltip(bool use) { m_use_tray_tooltip = use; }

private:
    QString normalised(const QString &raw) const;
    TnSongSinger split_locked(const QString &title) const;

    std::uint32_t m_pid = 0;
    const QString m_window_class;
    const QString m_exe_name;
    QString m_title;
    QString m_previous_title;
    const QString m_display_name;
    QString m_icon;
    const QString m_separator;
    bool m_running = false;
    bool m_use_window_enumeration = true;
    bool m_use_tray_tooltip = false;
    TnSongSinger m_published;
    mutable std::mutex m_mutex;
};

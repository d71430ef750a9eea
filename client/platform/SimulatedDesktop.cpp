/*
 * Simulates a desktop of processes, a window tree, a tray, a DPI and per-window post errors, held
 * in one Model behind m_mutex. The model comes from a JSON scenario, loaded directly or read from
 * a watched file that every query re-checks. Actions are recorded in a journal kept in memory and,
 * optionally, appended to a file as JSON lines. Tests edit the model directly. Methods named
 * *Locked expect the mutex held by their caller.
 */
#include "SimulatedDesktop.h"

#include "DesktopConstants.h"
#include "RegularFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <functional>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <time.h>

namespace ko::platform {

namespace {

// Environment variable naming the scenario file that process() watches.
const QString kScenarioVariable = QStringLiteral("TONALIS_DESKTOP");
// Environment variable naming the file that process() appends the journal to.
const QString kJournalVariable = QStringLiteral("TONALIS_DESKTOP_LOG");

// JSON numbers are doubles: larger integers would not arrive exactly.
constexpr double kLargestExactInteger = 9007199254740992.0; // 2^53

// Rejects non-numbers and fractions, with both bounds inclusive: 3.0 passes, 3.5 fails, and 0
// fails when lowest is 1.
bool isWholeNumber(const QJsonValue &value, double lowest, double highest)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::floor(number) == number && number >= lowest && number <= highest;
}

} // namespace

// Holds a reference to the desktop and asks it on every buttons() call, so it shows the model as
// it is at that moment, not as it was at openTray; the desktop has to outlive it.
class SimulatedDesktop::Tray final : public DesktopTray {
public:
    explicit Tray(SimulatedDesktop &desktop)
        : m_desktop(desktop)
    { }
    QVector<TrayButton> buttons() override { return m_desktop.trayButtons(); }

private:
    SimulatedDesktop &m_desktop;
};

// ---- scenario ------------------------------------------------------------------------------

namespace {

// Stops at the first failure and leaves a located message in error, such as
// "windows[0].children[1].id: used twice". ids gathers every window id of the whole tree, so
// duplicates are caught across branches.
struct ScenarioParser {
    QString error;
    QSet<WindowId> ids;

    bool fail(const QString &where, const QString &what)
    {
        error = where + QStringLiteral(": ") + what;
        return false;
    }

    // A missing key leaves out as it was, so the caller's default holds; any non-boolean value
    // fails.
    bool optionalBool(
        const QJsonObject &object, const QString &key, const QString &where, bool &out)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined())
            return true;
        if (!value.isBool())
            return fail(where + QLatin1Char('.') + key, QStringLiteral("not true or false"));
        out = value.toBool();
        return true;
    }

    // Like optionalBool, for strings: missing leaves out alone, and any other type fails.
    bool optionalString(
        const QJsonObject &object, const QString &key, const QString &where, QString &out)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined())
            return true;
        if (!value.isString())
            return fail(where + QLatin1Char('.') + key, QStringLiteral("not a string"));
        out = value.toString();
        return true;
    }

    // Must be a whole number from 0 to 2^32 - 1; 0 is accepted here.
    bool pid(const QJsonValue &value, const QString &where, quint32 &out)
    {
        if (!isWholeNumber(value, 0, 4294967295.0))
            return fail(where, QStringLiteral("not a process id (0..4294967295)"));
        out = static_cast<quint32>(value.toDouble());
        return true;
    }

    // Parses one window and, recursively, its children, adding every node to model.windows and the
    // roots to model.top_level in document order. Children are inserted before their parent.
    template <typename Model, typename Node>
    bool window(const QJsonValue &value, const QString &where, WindowId parent, quint32 parent_pid,
        Model &model)
    {
        if (!value.isObject())
            return fail(where, QStringLiteral("not an object"));
        const QJsonObject object = value.toObject();
        Node node;
        node.parent = parent;
        const QJsonValue id = object.value(QStringLiteral("id"));
        // Ids go from 1 up to 2^53, the largest integer a JSON double carries exactly.
        if (!isWholeNumber(id, 1, kLargestExactInteger))
            return fail(where + QStringLiteral(".id"), QStringLiteral("not a positive integer"));
        node.entry.id = static_cast<WindowId>(id.toDouble());
        if (ids.contains(node.entry.id))
            return fail(where + QStringLiteral(".id"), QStringLiteral("used twice"));
        ids.insert(node.entry.id);
        // A window without its own pid takes its parent's; top-level windows start from 0.
        node.entry.pid = parent_pid;
        const QJsonValue pid_value = object.value(QStringLiteral("pid"));
        if (!pid_value.isUndefined()
            && !pid(pid_value, where + QStringLiteral(".pid"), node.entry.pid))
            return false;
        if (!optionalString(object, QStringLiteral("class"), where, node.entry.class_name)
            || !optionalString(object, QStringLiteral("title"), where, node.entry.title)
            || !optionalBool(object, QStringLiteral("owned"), where, node.entry.owned)
            || !optionalBool(object, QStringLiteral("visible"), where, node.entry.visible))
            return false;
        const QJsonValue children = object.value(QStringLiteral("children"));
        if (!children.isUndefined() && !children.isArray())
            return fail(where + QStringLiteral(".children"), QStringLiteral("not an array"));
        const QJsonArray child_array = children.toArray();
        for (int i = 0; i < child_array.size(); ++i) {
            const QString child_where = where + QStringLiteral(".children[%1]").arg(i);
            if (!window<Model, Node>(
                    child_array.at(i), child_where, node.entry.id, node.entry.pid, model))
                return false;
            // The child's id is read again from the JSON; the recursive call has already checked
            // it.
            node.children.append(static_cast<WindowId>(
                child_array.at(i).toObject().value(QStringLiteral("id")).toDouble()));
        }
        if (parent == NO_WINDOW)
            model.top_level.append(node.entry.id);
        model.windows.insert(node.entry.id, node);
        return true;
    }

    // Reads density, snapshot_fails, processes, windows, tray and post_errors in that order. Every
    // section is optional, and an absent one leaves the Model's default.
    template <typename Model, typename Node> bool scenario(const QByteArray &json, Model &model)
    {
        QJsonParseError parse_error {};
        const QJsonDocument document = QJsonDocument::fromJson(json, &parse_error);
        if (parse_error.error != QJsonParseError::NoError)
            return fail(
                QStringLiteral("offset %1").arg(parse_error.offset), parse_error.errorString());
        if (!document.isObject())
            return fail(QStringLiteral("scenario"), QStringLiteral("not an object"));
        const QJsonObject root = document.object();

        const QJsonValue density = root.value(QStringLiteral("density"));
        if (!density.isUndefined()) {
            if (!isWholeNumber(density, 1, 100000))
                return fail(QStringLiteral("density"), QStringLiteral("not a positive integer"));
            // density becomes the logical DPI, from 1 to 100000.
            model.dpi = static_cast<int>(density.toDouble());
        }
        if (!optionalBool(root, QStringLiteral("snapshot_fails"), QStringLiteral("scenario"),
                model.snapshot_fails))
            return false;

        // Each process needs both a pid and an exe string; duplicate pids are not checked.
        const QJsonValue processes = root.value(QStringLiteral("processes"));
        if (!processes.isUndefined() && !processes.isArray())
            return fail(QStringLiteral("processes"), QStringLiteral("not an array"));
        const QJsonArray process_array = processes.toArray();
        for (int i = 0; i < process_array.size(); ++i) {
            const QString where = QStringLiteral("processes[%1]").arg(i);
            const QJsonObject object = process_array.at(i).toObject();
            if (!process_array.at(i).isObject())
                return fail(where, QStringLiteral("not an object"));
            ProcessEntry process;
            if (!pid(object.value(QStringLiteral("pid")), where + QStringLiteral(".pid"),
                    process.pid))
                return false;
            if (!object.value(QStringLiteral("exe")).isString())
                return fail(where + QStringLiteral(".exe"), QStringLiteral("not a string"));
            process.exe_name = object.value(QStringLiteral("exe")).toString();
            model.processes.append(process);
        }

        const QJsonValue windows = root.value(QStringLiteral("windows"));
        if (!windows.isUndefined() && !windows.isArray())
            return fail(QStringLiteral("windows"), QStringLiteral("not an array"));
        const QJsonArray window_array = windows.toArray();
        for (int i = 0; i < window_array.size(); ++i) {
            if (!window<Model, Node>(
                    window_array.at(i), QStringLiteral("windows[%1]").arg(i), NO_WINDOW, 0, model))
                return false;
        }

        // A missing or null tray leaves model.tray empty, so openTray gives nullptr. An empty
        // array gives a tray with no buttons.
        const QJsonValue tray = root.value(QStringLiteral("tray"));
        if (!tray.isUndefined() && !tray.isNull()) {
            if (!tray.isArray())
                return fail(QStringLiteral("tray"), QStringLiteral("not an array or null"));
            QVector<TrayButton> buttons;
            const QJsonArray tray_array = tray.toArray();
            for (int i = 0; i < tray_array.size(); ++i) {
                const QString where = QStringLiteral("tray[%1]").arg(i);
                if (!tray_array.at(i).isObject())
                    return fail(where, QStringLiteral("not an object"));
                const QJsonObject object = tray_array.at(i).toObject();
                TrayButton button;
                bool no_data = false;
                bool unreadable = false;
                if (!optionalBool(object, QStringLiteral("no_data"), where, no_data)
                    || !optionalBool(object, QStringLiteral("unreadable"), where, unreadable)
                    || !optionalString(object, QStringLiteral("path"), where, button.exe_path)
                    || !optionalString(object, QStringLiteral("tooltip"), where, button.tooltip))
                    return false;
                // The two flags select one state each. A button without either keeps TrayButton's
                // default state.
                if (no_data && unreadable)
                    return fail(where, QStringLiteral("both no_data and unreadable"));
                if (no_data)
                    button.state = TrayButton::State::NoData;
                else if (unreadable)
                    button.state = TrayButton::State::Unreadable;
                buttons.append(button);
            }
            model.tray = buttons;
        }

        // Keys are decimal window ids held as strings. They need not name a window of the
        // scenario, and a value of 0 behaves in postMessage like no entry.
        const QJsonValue post_errors = root.value(QStringLiteral("post_errors"));
        if (!post_errors.isUndefined() && !post_errors.isObject())
            return fail(QStringLiteral("post_errors"), QStringLiteral("not an object"));
        const QJsonObject error_object = post_errors.toObject();
        for (auto it = error_object.begin(); it != error_object.end(); ++it) {
            const QString where = QStringLiteral("post_errors.") + it.key();
            bool id_ok = false;
            // "12" parses to 12. A key that is not an unsigned integer, or that equals NO_WINDOW,
            // fails.
            const WindowId id = it.key().toULongLong(&id_ok);
            if (!id_ok || id == NO_WINDOW)
                return fail(where, QStringLiteral("not a window id"));
            if (!isWholeNumber(it.value(), 0, 4294967295.0))
                return fail(where, QStringLiteral("not an error code"));
            model.post_errors.insert(id, static_cast<quint32>(it.value().toDouble()));
        }
        return true;
    }
};

} // namespace

// Parses into a fresh model outside the lock, so a failure leaves the current model untouched. The
// watch state is not touched either: a watched file replaces this model only once its contents
// change.
bool SimulatedDesktop::loadScenario(const QByteArray &json, QString *error)
{
    Model model;
    ScenarioParser parser;
    if (!parser.scenario<Model, Node>(json, model)) {
        if (error)
            *error = parser.error;
        return false;
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_model = std::move(model);
    return true;
}

// Clearing the seen contents and the stamp forces the refresh to read and parse the file at once.
// An empty path stops the watching.
void SimulatedDesktop::watchScenarioFile(const QString &path)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_scenario_path = path;
    m_scenario_seen.clear();
    m_scenario_unreadable = false;
    m_scenario_stamp = {};
    refreshLocked();
}

// A query looks at the file's stamp only; the file is read again when the stamp changed, or
// while its modification time is too recent to tell an edit in the same clock tick (the
// kernel stamps files with a coarse clock), and then taken in when its contents differ.
void SimulatedDesktop::refreshLocked()
{
    // No watched file: queries see the model as it was loaded or edited.
    if (m_scenario_path.isEmpty())
        return;
    struct stat info { };
    const bool found = ::stat(QFile::encodeName(m_scenario_path).constData(), &info) == 0;
    // errno is saved now, since the calls below may overwrite it.
    const int stat_error = found ? 0 : errno;
    if (found) {
        // Device, inode, size and both times: replacing the file by rename changes the inode even
        // when size and times match.
        const ScenarioStamp stamp { static_cast<qint64>(info.st_dev),
            static_cast<qint64>(info.st_ino), static_cast<qint64>(info.st_size),
            static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
            static_cast<qint64>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec };
        struct timespec now { };
        ::clock_gettime(CLOCK_REALTIME, &now);
        const qint64 now_ns = static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec;
        // While the modification time is within kSettledNs of now, every query reads the file
        // again; the content comparison below keeps that from reparsing.
        const bool settled = now_ns - stamp.mtime_ns > kSettledNs;
        // Nothing is read only when the last read worked, the stamp is unchanged and the file has
        // settled.
        if (!m_scenario_unreadable && stamp == m_scenario_stamp && settled)
            return;
        m_scenario_stamp = stamp;
    }
    // Only a regular file is read, and the open does not wait, in case a FIFO took the file's
    // place since the stat.
    QFile file;
    // A missing file reports the stat error instead of trying an open.
    const QString why = found ? openRegularFile(file, m_scenario_path, QIODevice::ReadOnly)
                              : QString::fromLocal8Bit(std::strerror(stat_error));
    if (!why.isEmpty()) {
        // Warns once per unreadable spell; the flag stays set until a read succeeds.
        if (!m_scenario_unreadable)
            qWarning("simulated desktop: cannot read the scenario %s: %s; keeping the model",
                qUtf8Printable(m_scenario_path), qUtf8Printable(why));
        m_scenario_unreadable = true;
        // Resetting the stamp makes the next query try again, even if the file itself does not
        // change.
        m_scenario_stamp = {};
        return;
    }
    m_scenario_unreadable = false;
    const QByteArray contents = file.readAll();
    // Identical contents, even under a new stamp, keep the model, including edits made since.
    if (contents == m_scenario_seen)
        return;
    // Recorded before parsing, so a broken file warns once per distinct content and not on every
    // query.
    m_scenario_seen = contents;
    Model model;
    ScenarioParser parser;
    if (!parser.scenario<Model, Node>(contents, model)) {
        qWarning("simulated desktop: the scenario %s does not parse (%s); keeping the model",
            qUtf8Printable(m_scenario_path), qUtf8Printable(parser.error));
        return;
    }
    // The whole model is replaced: edits made through the setters since the last parse are lost.
    m_model = std::move(model);
}

// ---- process-wide desktop ------------------------------------------------------------------

SimulatedDesktop &SimulatedDesktop::process()
{
    // Never destroyed: the watcher thread may still ask while the process ends.
    static SimulatedDesktop *const desktop = [] {
        // Reads both variables once, when process() is first called; an unset or empty variable
        // means no journal or no scenario.
        auto *made = new SimulatedDesktop;
        const QString journal = qEnvironmentVariable(qPrintable(kJournalVariable));
        QString why;
        if (!journal.isEmpty() && !made->setJournalFile(journal, &why))
            qWarning("simulated desktop: cannot write the journal %s: %s; going on without it",
                qUtf8Printable(journal), qUtf8Printable(why));
        const QString scenario = qEnvironmentVariable(qPrintable(kScenarioVariable));
        if (!scenario.isEmpty())
            made->watchScenarioFile(scenario);
        return made;
    }();
    // Every caller gets the same heap-allocated desktop.
    return *desktop;
}

SimulatedDesktop::SimulatedDesktop() = default;
SimulatedDesktop::~SimulatedDesktop() = default;

// ---- queries -------------------------------------------------------------------------------

std::optional<QVector<ProcessEntry>> SimulatedDesktop::processes()
{
    // snapshot_fails makes the process snapshot fail as a whole, returning nullopt rather than an
    // empty list.
    const std::lock_guard<std::mutex> lock(m_mutex);
    refreshLocked();
    if (m_model.snapshot_fails)
        return std::nullopt;
    return m_model.processes;
}

// NO_WINDOW lists the top-level windows and an unknown parent gives an empty list. The order is
// the sibling order, so raised windows come first, and the texts are cut to the platform's limits.
QVector<WindowEntry> SimulatedDesktop::childWindows(WindowId parent)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    refreshLocked();
    QVector<WindowEntry> result;
    const QVector<WindowId> *ids = &m_model.top_level;
    if (parent != NO_WINDOW) {
        const auto node = m_model.windows.constFind(parent);
        if (node == m_model.windows.constEnd())
            return result;
        ids = &node->children;
    }
    result.reserve(ids->size());
    for (const WindowId id : *ids) {
        // Every id in a sibling list is also in the map, since windows are added and removed in
        // both places together.
        WindowEntry entry = m_model.windows.value(id).entry;
        entry.title.truncate(WINDOW_TITLE_MAX_CHARS);
        entry.class_name.truncate(WINDOW_CLASS_MAX_CHARS);
        result.append(entry);
    }
    return result;
}

// Without a tray in the model there is nothing to open. Otherwise the handle reads the model live
// on each call.
std::unique_ptr<DesktopTray> SimulatedDesktop::openTray()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    refreshLocked();
    if (!m_model.tray)
        return nullptr;
    return std::make_unique<Tray>(*this);
}

QVector<TrayButton> SimulatedDesktop::trayButtons()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    refreshLocked();
    // An absent tray reads as no buttons.
    return m_model.tray.value_or(QVector<TrayButton>());
}

int SimulatedDesktop::logicalDpi()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    refreshLocked();
    return m_model.dpi;
}

// Climbs parent links until it reaches a top-level window: with 3 under 2 under 1, asking for 3
// gives 1. A root gives itself, and an unknown id gives NO_WINDOW.
WindowId SimulatedDesktop::rootWindow(WindowId window)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    refreshLocked();
    auto node = m_model.windows.constFind(window);
    if (node == m_model.windows.constEnd())
        return NO_WINDOW;
    while (node->parent != NO_WINDOW)
        node = m_model.windows.constFind(node->parent);
    return node->entry.id;
}

// ---- actions -------------------------------------------------------------------------------

PostResult SimulatedDesktop::postMessage(
    WindowId window, quint32 message, quint64 wparam, qint64 lparam)
{
    // An unknown window gives ERROR_INVALID_WINDOW_HANDLE. A known one gives its configured error,
    // or 0 for success. Every call is journaled with its outcome.
    const std::lock_guard<std::mutex> lock(m_mutex);
    refreshLocked();
    PostResult result;
    if (!m_model.windows.contains(window))
        result.error = ERROR_INVALID_WINDOW_HANDLE;
    else
        result.error = m_model.post_errors.value(window, 0);
    result.ok = result.error == 0;
    JournalEntry entry;
    entry.op = JournalEntry::Op::Post;
    entry.window = window;
    entry.message = message;
    entry.wparam = wparam;
    entry.lparam = lparam;
    entry.ok = result.ok;
    entry.error = result.error;
    recordLocked(entry);
    return result;
}

// Changes no state. The call is journaled even for an unknown window, and the result tells only
// whether the window exists.
bool SimulatedDesktop::setFocus(WindowId window)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    refreshLocked();
    JournalEntry entry;
    entry.op = JournalEntry::Op::Focus;
    entry.window = window;
    recordLocked(entry);
    return m_model.windows.contains(window);
}

// Returns the visibility from before the call: any command other than SW_HIDE shows the window. An
// unknown window returns false, but is still journaled.
bool SimulatedDesktop::showWindow(WindowId window, int command)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    refreshLocked();
    JournalEntry entry;
    entry.op = JournalEntry::Op::Show;
    entry.window = window;
    entry.command = command;
    recordLocked(entry);
    const auto node = m_model.windows.find(window);
    if (node == m_model.windows.end())
        return false;
    const bool was_visible = node->entry.visible;
    node->entry.visible = command != SW_HIDE;
    return was_visible;
}

// ---- journal -------------------------------------------------------------------------------

QByteArray SimulatedDesktop::JournalEntry::toJson() const
{
    // Written by hand to keep the members in a fixed order and 64-bit numbers exact.
    switch (op) {
    // Members come in a fixed order; lparam is signed and wparam unsigned, both written in full.
    case Op::Post:
        return QByteArrayLiteral("{\"op\":\"post\",\"window\":") + QByteArray::number(window)
            + QByteArrayLiteral(",\"msg\":") + QByteArray::number(message)
            + QByteArrayLiteral(",\"wparam\":") + QByteArray::number(wparam)
            + QByteArrayLiteral(",\"lparam\":") + QByteArray::number(lparam)
            + QByteArrayLiteral(",\"ok\":") + (ok ? "true" : "false")
            + QByteArrayLiteral(",\"error\":") + QByteArray::number(error) + '}';
    case Op::Focus:
        return QByteArrayLiteral("{\"op\":\"focus\",\"window\":") + QByteArray::number(window)
            + '}';
    case Op::Show:
        return QByteArrayLiteral("{\"op\":\"show\",\"window\":") + QByteArray::number(window)
            + QByteArrayLiteral(",\"cmd\":") + QByteArray::number(command) + '}';
    }
    // Reached only for an op value outside the enum.
    return QByteArray();
}

// Compares every field, whatever the op, so fields an op does not use also take part.
bool SimulatedDesktop::JournalEntry::operator==(const JournalEntry &other) const
{
    return op == other.op && window == other.window && message == other.message
        && wparam == other.wparam && lparam == other.lparam && ok == other.ok
        && error == other.error && command == other.command;
}

// Every entry is kept in memory, and, when a journal file is open, also written as one line and
// flushed, so a reader of the file sees it at once.
void SimulatedDesktop::recordLocked(const JournalEntry &entry)
{
    m_journal.push_back(entry);
    if (m_journal_file.isOpen()) {
        m_journal_file.write(entry.toJson() + '\n');
        m_journal_file.flush();
    }
}

// A copy, taken under the lock, so the caller can read it while other threads go on recording.
QVector<SimulatedDesktop::JournalEntry> SimulatedDesktop::journal() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return QVector<JournalEntry>(m_journal.cbegin(), m_journal.cend());
}

void SimulatedDesktop::clearJournal()
{
    // Clears only the in-memory journal; lines already written to the file stay there.
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_journal.clear();
}

// The current file is closed first, so a failed open leaves no journal file at all. An empty path
// only closes it.
bool SimulatedDesktop::setJournalFile(const QString &path, QString *error)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_journal_file.close();
    if (path.isEmpty())
        return true;
    // Only a regular file: a FIFO would hold this call until it has a reader, and every post
    // while its reader lags.
    const QString why
        = openRegularFile(m_journal_file, path, QIODevice::WriteOnly | QIODevice::Append);
    if (error)
        *error = why;
    return why.isEmpty();
}

// ---- model edits ---------------------------------------------------------------------------

void SimulatedDesktop::setLogicalDpi(int dpi)
{
    // Like every model edit, this refreshes nothing and lasts until a changed watched file
    // replaces the model.
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_model.dpi = dpi;
}

void SimulatedDesktop::setSnapshotFails(bool fails)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_model.snapshot_fails = fails;
}

void SimulatedDesktop::addProcess(quint32 pid, const QString &exe_name)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_model.processes.append({ pid, exe_name });
}

// Counts up from m_next_pid, skipping 0 and any pid in the process list; quint32 wraps round when
// it overflows. The pids of windows are not checked.
quint32 SimulatedDesktop::freshPidLocked()
{
    for (;;) {
        const quint32 pid = m_next_pid++;
        const bool taken = std::any_of(m_model.processes.cbegin(), m_model.processes.cend(),
            [pid](const ProcessEntry &p) { return p.pid == pid; });
        if (!taken && pid != 0)
            return pid;
    }
}

// With m_next_id at 5 and ids 5 and 6 taken, this returns 7 and leaves the counter at 8.
WindowId SimulatedDesktop::freshIdLocked()
{
    while (m_model.windows.contains(m_next_id))
        ++m_next_id;
    return m_next_id++;
}

// Adds a process with a fresh pid and no windows.
quint32 SimulatedDesktop::startProcess(const QString &exe_name)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const quint32 pid = freshPidLocked();
    m_model.processes.append({ pid, exe_name });
    return pid;
}

// Removes every process entry with this pid and every top-level window of it, with all their
// descendants. Windows of this pid under another process's top-level window stay.
void SimulatedDesktop::stopProcess(quint32 pid)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_model.processes.erase(std::remove_if(m_model.processes.begin(), m_model.processes.end(),
                                [pid](const ProcessEntry &p) { return p.pid == pid; }),
        m_model.processes.end());
    // A copy, because removeWindowLocked edits top_level while this loop walks it.
    const QVector<WindowId> top_level = m_model.top_level;
    for (const WindowId id : top_level) {
        if (m_model.windows.value(id).entry.pid == pid)
            removeWindowLocked(id);
    }
}

// Renames the pid in the process list and reopens that pid's top-level trees under fresh ids,
// keeping the sibling positions. Children of other pids inside those trees get new ids too, but
// keep their pid. An unknown pid still uses up and returns a fresh pid.
quint32 SimulatedDesktop::restartProcess(quint32 pid)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const quint32 new_pid = freshPidLocked();
    for (ProcessEntry &process : m_model.processes) {
        if (process.pid == pid)
            process.pid = new_pid;
    }
    // The program opens its windows again: same places, same texts, new ids.
    std::function<WindowId(WindowId, WindowId)> reopen = [&](WindowId old_id, WindowId parent) {
        // Ids are given depth first, each parent before its children; post errors set for the old
        // ids are dropped.
        Node node = m_model.windows.take(old_id);
        const WindowId id = freshIdLocked();
        node.entry.id = id;
        node.parent = parent;
        if (node.entry.pid == pid)
            node.entry.pid = new_pid;
        for (WindowId &child : node.children)
            child = reopen(child, id);
        m_model.post_errors.remove(old_id);
        m_model.windows.insert(id, node);
        return id;
    };
    for (WindowId &id : m_model.top_level) {
        if (m_model.windows.value(id).entry.pid == pid)
            id = reopen(id, NO_WINDOW);
    }
    return new_pid;
}

// operator[] would make an empty node for an unknown parent, so callers pass NO_WINDOW or a parent
// known to exist.
QVector<WindowId> &SimulatedDesktop::siblingsLocked(WindowId parent)
{
    if (parent == NO_WINDOW)
        return m_model.top_level;
    return m_model.windows[parent].children;
}

// Fails with NO_WINDOW for an unknown parent or an id already in use. An id of NO_WINDOW takes a
// fresh one, a pid of 0 takes the parent's, and the window goes last among its siblings.
WindowId SimulatedDesktop::addWindow(const WindowEntry &window, WindowId parent)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (parent != NO_WINDOW && !m_model.windows.contains(parent))
        return NO_WINDOW;
    if (window.id != NO_WINDOW && m_model.windows.contains(window.id))
        return NO_WINDOW;
    Node node;
    node.entry = window;
    node.parent = parent;
    if (node.entry.id == NO_WINDOW)
        node.entry.id = freshIdLocked();
    if (node.entry.pid == 0 && parent != NO_WINDOW)
        node.entry.pid = m_model.windows.value(parent).entry.pid;
    m_model.windows.insert(node.entry.id, node);
    siblingsLocked(parent).append(node.entry.id);
    return node.entry.id;
}

// Removes the window and its descendants, children first, and their post errors. An unknown id
// does nothing.
void SimulatedDesktop::removeWindowLocked(WindowId window)
{
    const auto found = m_model.windows.constFind(window);
    if (found == m_model.windows.constEnd())
        return;
    // A copy of the node, because the recursion changes the map that found points into.
    const Node node = *found;
    for (const WindowId child : node.children)
        removeWindowLocked(child);
    siblingsLocked(node.parent).removeAll(window);
    m_model.windows.remove(window);
    m_model.post_errors.remove(window);
}

// Locked entry point for removeWindowLocked; an unknown id does nothing.
void SimulatedDesktop::removeWindow(WindowId window)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    removeWindowLocked(window);
}

// Changes only the stored title; childWindows truncates it on the way out. An unknown window is
// ignored.
void SimulatedDesktop::setWindowTitle(WindowId window, const QString &title)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto node = m_model.windows.find(window);
    if (node != m_model.windows.end())
        node->entry.title = title;
}

// Sets visibility directly, without a journal entry, unlike showWindow.
void SimulatedDesktop::setWindowVisible(WindowId window, bool visible)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto node = m_model.windows.find(window);
    if (node != m_model.windows.end())
        node->entry.visible = visible;
}

// Moves the window to the front of its sibling list, so childWindows lists it first. An unknown
// window is ignored.
void SimulatedDesktop::raiseWindow(WindowId window)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto node = m_model.windows.constFind(window);
    if (node == m_model.windows.constEnd())
        return;
    QVector<WindowId> &siblings = siblingsLocked(node->parent);
    siblings.removeAll(window);
    siblings.prepend(window);
}

// Neither refreshes nor truncates: it returns the stored entry as it is.
std::optional<WindowEntry> SimulatedDesktop::window(WindowId id) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto node = m_model.windows.constFind(id);
    if (node == m_model.windows.constEnd())
        return std::nullopt;
    return node->entry;
}

// nullopt removes the tray, so openTray then returns nullptr.
void SimulatedDesktop::setTray(std::optional<QVector<TrayButton>> buttons)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_model.tray = std::move(buttons);
}

// An error of 0 removes the entry, which postMessage treats the same as success.
void SimulatedDesktop::setPostError(WindowId window, quint32 error)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (error == 0)
        m_model.post_errors.remove(window);
    else
        m_model.post_errors.insert(window, error);
}

} // namespace ko::platform

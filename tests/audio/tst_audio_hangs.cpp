// What a user's desktop does to a running board from outside: an effect file whose read stalls
// (a FIFO standing in for a network folder that stops answering), a sound server that freezes,
// an output that goes away. None of them may hold the GUI thread, later effects or the quit.
// The cases run in order in one process: the quit comes last, with the threads the others left
// held in reads and in the output still there.
#include "AudioError.h"
#include "AudioTestEnvironment.h"
#include "AudioTestFiles.h"
#include "EffectDecoder.h"
#include "PlayingLog.h"
#include "QAnchorSigBus.h"
#include "QDirectSoundDevice.h"
#include "QEffectPlayer.h"
#include "RealPartRequired.h"
#include "StreamFailures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace audiotest;

namespace {

constexpr int record_rate = 48000;
// The longest the GUI thread may be held by anything the sound server or a file does.
constexpr qint64 kGuiStallLimitMs = 300;
// How soon a play on an output that has gone, or stopped, must be over and told.
constexpr qint64 kToldWithinMs = 3000;
// A frozen server is told later: a stream whose callbacks pause is first waited out a few
// seconds, as a server moving it to another output holds it.
constexpr qint64 kFrozenToldWithinMs = 6000;
// When the fixture thaws a frozen server by itself: a check that waited for the server shows.
constexpr int kThawGuardMs = 10000;
// Load on the machine stretches when the engine notices; not what it waits for.
constexpr qint64 kTimingMarginMs = 700;
constexpr qint64 kQuitLimitMs = 2000;

// The longest time the GUI thread's event loop went without running a 5 ms timer, while the probe
// lives: a call that blocks the GUI thread shows as a gap.
class GuiStallProbe : public QObject {
public:
    GuiStallProbe()
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_clock.start();
        m_timer.start();
    }
    qint64 longest_ms() const { return m_longest; }

private:
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// The threads of this process in read(2) on one of the files at paths (by the kernel's record of
// each thread's system call in progress), by their ids.
QStringList threads_reading(const QStringList &paths)
{
    QStringList wanted;
    for (const QString &path : paths)
        wanted.append(QFileInfo(path).canonicalFilePath());
    QStringList reading;
    const QStringList tasks
        = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile syscall(QStringLiteral("/proc/self/task/%1/syscall").arg(task));
        if (!syscall.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = syscall.readAll().trimmed().split(' ');
        constexpr int read_call = 0; // x86-64
        if (fields.size() < 2 || fields[0].toInt() != read_call)
            continue;
        bool ok = false;
        const int descriptor = fields[1].toInt(&ok, 16);
        if (ok
            && wanted.contains(
                QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(descriptor))))
            reading.append(task);
    }
    return reading;
}

bool a_thread_waits_reading(const QString &path)
{
    return !threads_reading({ path }).isEmpty();
}

bool threads_exist(const QStringList &tasks)
{
    for (const QString &task : tasks) {
        if (QFileInfo::exists(QStringLiteral("/proc/self/task/") + task))
            return true;
    }
    return false;
}

// Threads of this process by the name the kernel keeps for them; a thread takes its maker's.
int threads_named(const QByteArray &name)
{
    int named = 0;
    const QStringList tasks
        = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++named;
    }
    return named;
}

// Counts the warnings that begin with a text, from any thread, while it lives.
class WarningCount {
public:
    explicit WarningCount(const char *text)
    {
        s_text = text;
        s_count.store(0);
        s_previous = qInstallMessageHandler(&WarningCount::handle);
    }
    ~WarningCount() { qInstallMessageHandler(s_previous); }
    WarningCount(const WarningCount &) = delete;
    WarningCount &operator=(const WarningCount &) = delete;
    int count() const { return s_count.load(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtWarningMsg && message.startsWith(QLatin1String(s_text)))
            s_count.fetch_add(1);
        s_previous(type, context, message);
    }
    static inline const char *s_text = nullptr;
    static inline std::atomic<int> s_count { 0 };
    static inline QtMessageHandler s_previous = nullptr;
};

// A FIFO that this process holds open for writing and never writes to: a file whose every read
// stalls, as in a network folder that stopped answering, until release() ends it.
class StalledFile {
public:
    explicit StalledFile(const QString &path)
        : m_path(path)
    {
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) == 0)
            m_writer = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    }
    ~StalledFile() { release(); }
    StalledFile(const StalledFile &) = delete;
    StalledFile &operator=(const StalledFile &) = delete;
    bool is_valid() const { return m_writer >= 0; }
    QString path() const { return m_path; }
    // Reads come back at the file's end.
    void release()
    {
        if (m_writer >= 0)
            ::close(m_writer);
        m_writer = -1;
    }

private:
    QString m_path;
    int m_writer = -1;
};

// A device of the test's own on an output, as the player makes them, playing for generation 1.
std::unique_ptr<QDirectSoundDevice, void (*)(QDirectSoundDevice *)> own_device(int index)
{
    std::unique_ptr<QDirectSoundDevice, void (*)(QDirectSoundDevice *)> device(
        new QDirectSoundDevice(index, QStringLiteral("own")), &QDirectSoundDevice::release);
    device->set_current(1);
    return device;
}

// A device whose next stream start, once asked, does not come back until let go (or, as a guard
// against a test that hangs on it, a time limit): a start stuck on a sound server connection
// that died.
class StartHangingDevice : public QDirectSoundDevice {
public:
    using QDirectSoundDevice::QDirectSoundDevice;
    void hang_next_start() { m_hang.store(true); }
    bool hanging() const { return m_hanging.load(); }
    void let_go()
    {
        const std::lock_guard guard(m_mutex);
        m_let_go = true;
        m_wake.notify_all();
    }

protected:
    void stream_starting() override
    {
        if (!m_hang.exchange(false))
            return;
        m_hanging.store(true);
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(
            lock, std::chrono::milliseconds(kotest::hang_guard_ms), [this] { return m_let_go; });
        m_hanging.store(false);
    }

private:
    std::atomic<bool> m_hang { false };
    std::atomic<bool> m_hanging { false };
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_let_go = false;
};

void play_on(QDirectSoundDevice *device, const QString &md5, const QString &file)
{
    device->note_play_sent(md5);
    QMetaObject::invokeMethod(device, "play", Qt::QueuedConnection, Q_ARG(QString, md5),
        Q_ARG(QString, file), Q_ARG(quint64, 1), Q_ARG(quint64, device->stops()));
}

// Runs a GUI-thread call and returns how long it held the thread.
qint64 timed_ms(const std::function<void()> &call)
{
    QElapsedTimer clock;
    clock.start();
    call();
    return clock.elapsed();
}

} // namespace

class tst_audio_hangs : public QObject {
    Q_OBJECT

    PulseTestServer m_pulse;
    QTemporaryDir m_dir;
    QEffectPlayer *m_player = nullptr;
    QProcess m_fifo_writer;

    QString path(const QString &name) const { return m_dir.filePath(name); }
    int index_of(const QString &name) const;
    // Plays the one-second tone on the current device and checks that the sink heard it whole.
    void tone_is_heard_whole(const QString &sink, const QString &md5);
    // Makes the FIFO and a writer that sends the head of a 20 s MP3 (some 4 s of it) into it and
    // then holds it open, sending no more.
    bool start_fifo_writer(const QString &fifo);

private slots:
    void initTestCase();
    void cleanupTestCase();
    void stalled_read_spoils_nothing_after_it_data();
    void stalled_read_spoils_nothing_after_it();
    void frozen_server_holds_no_gui_call();
    void vanished_output_ends_the_play_data();
    void vanished_output_ends_the_play();
    void stalled_presses_hold_few_threads_data();
    void stalled_presses_hold_few_threads();
    void hung_start_costs_one_play();
    void device_destroyed_with_a_held_decoder();
    void device_destroyed_with_a_held_device_thread();
    void quit_leaves_held_threads_behind();
};

int tst_audio_hangs::index_of(const QString &name) const
{
    return device_named(*m_player, name);
}

void tst_audio_hangs::initTestCase()
{
    if (!m_pulse.start({ "jb_a", "jb_b", "jb_c", "jb_d", "jb_e", "jb_f" }))
        KO_REAL_PART_MISSING(QStringLiteral("PulseAudio cannot start here: ") + m_pulse.error());
    QVERIFY(m_dir.isValid());
    use_store_in(m_dir.path());
    QAnchorSigBus::instance();
    m_player = QEffectPlayer::instance();
    for (const char *sink : { "jb_a", "jb_b", "jb_c", "jb_d", "jb_e", "jb_f" })
        QVERIFY2(index_of(QString::fromLatin1(sink)) > 0, sink);
    QVERIFY(make_tone(path("tone.mp3"), 440, 1.0));
    QVERIFY(make_tone(path("long.mp3"), 660, 8.0));
}

void tst_audio_hangs::cleanupTestCase()
{
    m_fifo_writer.kill();
    m_fifo_writer.waitForFinished(3000);
    m_pulse.thaw();
}

void tst_audio_hangs::tone_is_heard_whole(const QString &sink, const QString &md5)
{
    QVERIFY(m_pulse.start_recording(sink));
    PlayingLog log;
    emit m_player->play(md5, path("tone.mp3"));
    QVERIFY(log.wait_for(PlayingLog::event(md5, true)));
    QVERIFY(log.wait_for(PlayingLog::event(md5, false)));
    QTRY_VERIFY_WITH_TIMEOUT(
        silence_after_sound(m_pulse.recorded(sink)) > record_rate / 5, kotest::hang_guard_ms);
    const QVector<float> heard = sounding_part(m_pulse.stop_recording(sink));
    // The whole second of it, give or take the fade of the encoder's edges.
    QVERIFY2(
        heard.size() / 2 >= record_rate * 95 / 100, qPrintable(QString::number(heard.size() / 2)));
}

bool tst_audio_hangs::start_fifo_writer(const QString &fifo)
{
    if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0
        || !make_tone(path("source.mp3"), 550, 20.0))
        return false;
    m_fifo_writer.kill();
    m_fifo_writer.waitForFinished(3000);
    m_fifo_writer.start(QStringLiteral("sh"),
        { "-c", "exec 3>\"$0\"; head -c 65536 \"$1\" >&3; exec sleep 600", fifo,
            path("source.mp3") });
    return m_fifo_writer.waitForStarted();
}

void tst_audio_hangs::stalled_read_spoils_nothing_after_it_data()
{
    QTest::addColumn<bool>("writer");
    QTest::addColumn<bool>("next_while_stalled");
    // A writer that sends the head of an MP3 (some 4 s of it) and then holds the FIFO open.
    QTest::newRow("stalls after 64 KB, played out") << true << false;
    // Stopped once its decoder has taken all there was and waits in the read.
    QTest::newRow("stalls after 64 KB, stopped, next effect") << true << true;
    // Opening a FIFO without a writer waits for one.
    QTest::newRow("no writer, waited out") << false << false;
    QTest::newRow("no writer, next effect meanwhile") << false << true;
}

void tst_audio_hangs::stalled_read_spoils_nothing_after_it()
{
    QFETCH(bool, writer);
    QFETCH(bool, next_while_stalled);
    const int sink = index_of(QStringLiteral("jb_a"));
    m_player->switch_device(sink);
    static int made = 0;
    const QString fifo = path(QStringLiteral("stalled%1.mp3").arg(++made));
    if (writer)
        QVERIFY(start_fifo_writer(fifo));
    else
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    PlayingLog log;
    const QString stalled = QStringLiteral("stalled%1").arg(made);
    emit m_player->play(stalled, fifo);
    if (writer)
        QVERIFY(log.wait_for(PlayingLog::event(stalled, true)));
    if (writer && next_while_stalled) {
        // Once a thread of this process waits in a read of the FIFO, which never returns.
        QTRY_VERIFY_WITH_TIMEOUT(a_thread_waits_reading(fifo), kotest::hang_guard_ms);
        m_player->stop(true);
    }
    if (!next_while_stalled) {
        // Its file delivers no more: the effect ends as a failed play would, after a bounded wait.
        QVERIFY(log.wait_for(PlayingLog::event(stalled, false), 20000));
    }
    // A later effect on the same device plays whole, from its start.
    tone_is_heard_whole(QStringLiteral("jb_a"), QStringLiteral("tone%1").arg(made));
    QVERIFY(log.wait_for(PlayingLog::event(stalled, false)));
}

void tst_audio_hangs::frozen_server_holds_no_gui_call()
{
    const int sink_a = index_of(QStringLiteral("jb_a"));
    const int sink_b = index_of(QStringLiteral("jb_b"));
    m_player->switch_device(sink_a);
    QSignalSpy told(m_player, &QEffectPlayer::output_failed);
    // Said once per run to the user, and by the device each time.
    const StreamFailures failed(m_player->current_device().data());
    PlayingLog log;
    emit m_player->play(QStringLiteral("long"), path("long.mp3"));
    QVERIFY(log.wait_for(PlayingLog::event("long", true)));

    // Thawed by the fixture at the latest after its guard, so that an engine that waits for the
    // server shows as a long stall instead of a hang.
    QVERIFY(m_pulse.freeze(kThawGuardMs));
    QElapsedTimer since_freeze;
    since_freeze.start();
    qint64 longest_call = 0;
    {
        const GuiStallProbe probe;
        const auto note = [&longest_call](qint64 ms) { longest_call = std::max(longest_call, ms); };
        // The user is told, and the mark goes, while the server stays frozen.
        QVERIFY(QTest::qWaitFor([&] { return failed.count() > 0; }, kThawGuardMs));
        const qint64 told_after = since_freeze.elapsed();
        QVERIFY(log.events().contains(PlayingLog::event("long", false)));
        QVERIFY2(told_after < kFrozenToldWithinMs + kTimingMarginMs,
            qPrintable(QString::number(told_after)));
        // What a user does meanwhile: switch, play, pause, set the volume, stop, switch back.
        note(timed_ms([&] { m_player->switch_device(sink_b); }));
        note(timed_ms([&] { emit m_player->play(QStringLiteral("on_b"), path("tone.mp3")); }));
        note(timed_ms([&] { m_player->pause(); }));
        note(timed_ms([&] { m_player->set_volume(0.5f); }));
        note(timed_ms([&] { m_player->stop(true); }));
        note(timed_ms([&] { m_player->switch_device(sink_a); }));
        note(timed_ms([&] { emit m_player->play(QStringLiteral("on_a"), path("tone.mp3")); }));
        // A play on an output that does not answer is over, not left marked.
        QVERIFY(log.wait_for(PlayingLog::event("on_a", false), kThawGuardMs));
        qInfo(
            "frozen server: told after %lld ms, longest GUI call %lld ms, longest loop gap %lld ms",
            told_after, longest_call, probe.longest_ms());
        QVERIFY2(probe.longest_ms() < kGuiStallLimitMs,
            qPrintable(QStringLiteral("GUI thread held %1 ms").arg(probe.longest_ms())));
    }
    QVERIFY2(longest_call < kGuiStallLimitMs,
        qPrintable(QStringLiteral("a GUI call took %1 ms").arg(longest_call)));
    QVERIFY2(since_freeze.elapsed() < kThawGuardMs, "the checks waited for the server");
    m_pulse.thaw();
    m_player->set_volume(1.0f);

    // Back, the server plays the next effect.
    QTRY_VERIFY_WITH_TIMEOUT(!m_player->current_device()->stuck(), kotest::hang_guard_ms);
    tone_is_heard_whole(QStringLiteral("jb_a"), QStringLiteral("after_thaw"));
    QVERIFY(told.count() <= 1);
}

void tst_audio_hangs::vanished_output_ends_the_play_data()
{
    QTest::addColumn<QString>("sink");
    QTest::addColumn<bool>("during_play");
    QTest::newRow("during a play") << QStringLiteral("jb_c") << true;
    QTest::newRow("while idle") << QStringLiteral("jb_d") << false;
}

void tst_audio_hangs::vanished_output_ends_the_play()
{
    QFETCH(QString, sink);
    QFETCH(bool, during_play);
    m_player->switch_device(index_of(sink));
    QDirectSoundDevice *device = m_player->current_device().data();
    const StreamFailures failed(device);
    PlayingLog log;
    // The stream is open (and, while idle, has played an effect out).
    emit m_player->play(QStringLiteral("first"), path(during_play ? "long.mp3" : "tone.mp3"));
    QVERIFY(log.wait_for(PlayingLog::event("first", true)));
    if (!during_play)
        QVERIFY(log.wait_for(PlayingLog::event("first", false)));
    QVERIFY(m_pulse.unload_sink(sink));

    QElapsedTimer clock;
    clock.start();
    qint64 longest_call = 0;
    const GuiStallProbe probe;
    longest_call = timed_ms([&] { emit m_player->play(QStringLiteral("next"), path("tone.mp3")); });
    // Ended and told, instead of waiting on the output.
    QVERIFY(log.wait_for(PlayingLog::event("next", false), 10000));
    QVERIFY(log.wait_for(PlayingLog::event("first", false), 10000));
    QVERIFY(QTest::qWaitFor([&] { return failed.count() > 0; }, 10000));
    const qint64 ended_after = clock.elapsed();
    qInfo("vanished output: next play over and told after %lld ms", ended_after);
    QVERIFY2(
        ended_after < kToldWithinMs + kTimingMarginMs, qPrintable(QString::number(ended_after)));
    // Once, however many plays it refused.
    emit m_player->play(QStringLiteral("again"), path("tone.mp3"));
    QVERIFY(log.wait_for(PlayingLog::event("again", false), 10000));
    log.settle();
    QCOMPARE(failed.count(), 1);
    QVERIFY(!log.events().contains(PlayingLog::event("again", true)));
    QVERIFY2(std::max(longest_call, probe.longest_ms()) < kGuiStallLimitMs,
        qPrintable(QString::number(std::max(longest_call, probe.longest_ms()))));

    // Another device plays on.
    m_player->switch_device(index_of(QStringLiteral("jb_b")));
    tone_is_heard_whole(QStringLiteral("jb_b"), QStringLiteral("elsewhere_") + sink);
}

void tst_audio_hangs::stalled_presses_hold_few_threads_data()
{
    QTest::addColumn<bool>("one_file");
    // The same effect pressed again and again, its file stuck in a network folder that hangs.
    QTest::newRow("one file") << true;
    // Every press another effect of that folder.
    QTest::newRow("thirty files") << false;
}

void tst_audio_hangs::stalled_presses_hold_few_threads()
{
    QFETCH(bool, one_file);
    constexpr int presses = 30;
    const QString sink = QStringLiteral("jb_e");
    m_player->switch_device(index_of(sink));
    static int made = 0;
    ++made;
    std::vector<std::unique_ptr<StalledFile>> files;
    QStringList paths;
    for (int i = 0; i < (one_file ? 1 : presses); ++i) {
        files.push_back(
            std::make_unique<StalledFile>(path(QStringLiteral("held%1_%2.mp3").arg(made).arg(i))));
        QVERIFY(files.back()->is_valid());
        paths.append(files.back()->path());
    }
    const WarningCount told(audio_error_text(AudioError::ReadStalled));
    PlayingLog log;
    for (int press = 0; press < presses; ++press) {
        emit m_player->play(QStringLiteral("press%1").arg(press), paths.at(press % paths.size()));
        QTest::qWait(300); // as a user presses, not waiting for the effect
    }
    for (int press = 0; press < presses; ++press)
        QVERIFY(log.wait_for(PlayingLog::event(QStringLiteral("press%1").arg(press), false)));
    const int held = threads_reading(paths).size();
    qInfo("%d presses: %d threads held in reads, %d told", presses, held, told.count());
    QVERIFY2(held <= EffectDecoder::kMostHeld, qPrintable(QString::number(held)));
    // Refused at once with the stalled-file text, rather than each given up for the next press.
    QVERIFY2(told.count() >= (presses - EffectDecoder::kMostHeld) / 2,
        qPrintable(QString::number(told.count())));
    for (int press = 0; press < presses; ++press)
        QVERIFY(
            !log.events().contains(PlayingLog::event(QStringLiteral("press%1").arg(press), true)));

    if (!one_file) {
        // As many threads held as the device takes: a play of a file that answers is told too.
        const int before = told.count();
        emit m_player->play(QStringLiteral("refused%1").arg(made), path("tone.mp3"));
        QVERIFY(log.wait_for(PlayingLog::event(QStringLiteral("refused%1").arg(made), false)));
        QCOMPARE(told.count(), before + 1);
        QVERIFY(
            !log.events().contains(PlayingLog::event(QStringLiteral("refused%1").arg(made), true)));
        // The folder answers again: the threads end, and the device plays.
        for (const auto &file : files)
            file->release();
        QTRY_VERIFY_WITH_TIMEOUT(threads_reading(paths).isEmpty(), kotest::hang_guard_ms);
    }
    tone_is_heard_whole(sink, QStringLiteral("after_presses%1").arg(made));
}

// A stream start that does not come back, whatever the cause: that play is over and told, and
// the next one is heard, on a fresh stream, with the stuck start left behind.
void tst_audio_hangs::hung_start_costs_one_play()
{
    const QString sink = QStringLiteral("jb_b");
    // On the output of the player's device of that sink.
    const int output = m_player->devices().at(index_of(sink))->device_index();
    std::unique_ptr<StartHangingDevice, void (*)(QDirectSoundDevice *)> device(
        new StartHangingDevice(output, QStringLiteral("own")), &QDirectSoundDevice::release);
    device->set_current(1);
    const StreamFailures failed(device.get());
    PlayingLog log;
    device->hang_next_start();
    play_on(device.get(), QStringLiteral("hung"), path("tone.mp3"));
    QVERIFY(log.wait_for(PlayingLog::event("hung", false)));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, kotest::hang_guard_ms);
    QVERIFY(device->hanging());
    QVERIFY(!device->stuck());

    QVERIFY(m_pulse.start_recording(sink));
    play_on(device.get(), QStringLiteral("after_hung"), path("tone.mp3"));
    QVERIFY(log.wait_for(PlayingLog::event("after_hung", true)));
    QVERIFY(log.wait_for(PlayingLog::event("after_hung", false)));
    QTRY_VERIFY_WITH_TIMEOUT(
        silence_after_sound(m_pulse.recorded(sink)) > record_rate / 5, kotest::hang_guard_ms);
    const int heard = sounding_part(m_pulse.stop_recording(sink)).size() / 2;
    QVERIFY2(heard >= record_rate * 95 / 100, qPrintable(QString::number(heard)));
    QCOMPARE(failed.count(), 1);
    // Still stuck, the start is left behind; come back, it closes its stream and ends.
    QVERIFY(device->left_behind());
    device->let_go();
    QTRY_VERIFY_WITH_TIMEOUT(!device->left_behind(), kotest::hang_guard_ms);
}

void tst_audio_hangs::device_destroyed_with_a_held_decoder()
{
    // The effect plays while its file delivers no more, its decoder held in the read.
    const QString fifo = path(QStringLiteral("held_decoder.mp3"));
    QVERIFY(start_fifo_writer(fifo));
    auto device = own_device(index_of(QStringLiteral("jb_f")));
    PlayingLog log;
    play_on(device.get(), QStringLiteral("held_decoder"), fifo);
    QVERIFY(log.wait_for(PlayingLog::event("held_decoder", true)));
    QTRY_VERIFY_WITH_TIMEOUT(a_thread_waits_reading(fifo), kotest::hang_guard_ms);
    const QStringList decoder = threads_reading({ fifo });

    qInfo("destroyed in %lld ms", timed_ms([&device] { device.reset(); }));
    // The read comes back at the file's end, and the decoder writes the effect's last frames.
    m_fifo_writer.kill();
    m_fifo_writer.waitForFinished(3000);
    QTRY_VERIFY_WITH_TIMEOUT(!threads_exist(decoder), kotest::hang_guard_ms);
}

void tst_audio_hangs::device_destroyed_with_a_held_device_thread()
{
    const int index = index_of(QStringLiteral("jb_f"));
    // As the kernel keeps it, in 15 bytes.
    const QByteArray thread_name = QStringLiteral("audio device %1").arg(index).toUtf8().left(15);
    const int threads_before = threads_named(thread_name);
    auto device = own_device(index);
    PlayingLog log;
    play_on(device.get(), QStringLiteral("held_device"), path("long.mp3"));
    QVERIFY(log.wait_for(PlayingLog::event("held_device", true)));
    // The device thread's close of the stream waits for the frozen server.
    QVERIFY(m_pulse.freeze(30000));
    device->close_stream();
    QTRY_VERIFY_WITH_TIMEOUT(device->stuck(), 20000);

    qInfo("destroyed in %lld ms", timed_ms([&device] { device.reset(); }));
    // The server answers: the device thread and PortAudio's go on, and end.
    m_pulse.thaw();
    QTRY_VERIFY_WITH_TIMEOUT(threads_named(thread_name) == threads_before, kotest::hang_guard_ms);
}

void tst_audio_hangs::quit_leaves_held_threads_behind()
{
    // With the sound server frozen mid-play, on top of the threads left in reads and in outputs
    // that went away.
    m_player->switch_device(index_of(QStringLiteral("jb_a")));
    PlayingLog log;
    emit m_player->play(QStringLiteral("at_quit"), path("long.mp3"));
    QVERIFY(log.wait_for(PlayingLog::event("at_quit", true)));
    QVERIFY(m_pulse.freeze(10000));
    QElapsedTimer clock;
    clock.start();
    run_exit_path();
    const qint64 quit_ms = clock.elapsed();
    qInfo("quit took %lld ms", quit_ms);
    QVERIFY2(quit_ms < kQuitLimitMs, qPrintable(QStringLiteral("quit took %1 ms").arg(quit_ms)));
}

QTEST_MAIN(tst_audio_hangs)
#include "tst_audio_hangs.moc"

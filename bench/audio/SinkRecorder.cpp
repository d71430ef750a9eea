/*
 * Records what a sink plays, either from a parec child's stdout or from a pipe sink's FIFO. A
 * reader thread appends whole float frames to m_samples and, for each chunk, the monotonic time it
 * arrived with a frame count. origin_near turns those pairs into the time frame 0 left the sink,
 * which lets callers convert request times into frame numbers. start or start_fifo comes before
 * any reading; stop ends the child, then the thread, then the descriptor.
 */
#include "SinkRecorder.h"

#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Chunks arriving this long before or after a moment date it; the drift over the span is under
// a tenth of a millisecond.
constexpr double kBefore = 1.0;
constexpr double kAfter = 3.0;

} // namespace

double SinkRecorder::now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool SinkRecorder::start(const QString &sink)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const QByteArray device = (sink + QStringLiteral(".monitor")).toUtf8();
    m_pid = fork();
    // In the child, parec's stdout becomes the pipe's write end; 127 is the exit status when parec
    // cannot be run.
    if (m_pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execlp("parec", "parec", "-d", device.constData(), "--format=float32le", "--channels=2",
            "--rate=48000", "--latency-msec=10", static_cast<char *>(nullptr));
        _exit(127);
    }
    // The parent closes its write end so that reading sees end of file once parec exits.
    close(fds[1]);
    if (m_pid < 0) {
        close(fds[0]);
        return false;
    }
    return start_reading(fds[0]);
}

bool SinkRecorder::start_fifo(const QString &path)
{
    // The sink holds the FIFO open for writing, so this open does not wait.
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    // Room for a second of sound, so that a reader held up on a loaded machine loses nothing.
    fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    m_dated_by_first_frame = true;
    return start_reading(fd);
}

bool SinkRecorder::start_reading(int fd)
{
    m_fd = fd;
    m_stopping = false;
    m_reader = std::thread([this] { read_all(); });
    // 4800 frames is 0.1 s. On a timeout this returns false with the reader still running, and
    // stop, which the destructor also runs, ends it.
    return QTest::qWaitFor([this] { return frames() > 4800; }, 5000);
}

void SinkRecorder::stop()
{
    // Set before parec is signalled so that the reader leaves its loop once woken by end of file
    // or by its 200 ms poll timeout. The descriptor is closed only after the join, so the reader
    // never reads a closed one.
    m_stopping = true;
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    if (m_reader.joinable())
        m_reader.join();
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

long SinkRecorder::frames() const
{
    const std::lock_guard guard(m_mutex);
    return static_cast<long>(m_samples.size() / 2);
}

std::vector<float> SinkRecorder::samples() const
{
    const std::lock_guard guard(m_mutex);
    return m_samples;
}

std::vector<float> SinkRecorder::samples(long from, long to) const
{
    const std::lock_guard guard(m_mutex);
    const long total = static_cast<long>(m_samples.size() / 2);
    from = std::clamp(from, 0L, total);
    // to is clamped to at least from, so a reversed range gives no samples.
    to = std::clamp(to, from, total);
    return std::vector<float>(m_samples.begin() + 2 * from, m_samples.begin() + 2 * to);
}

double SinkRecorder::origin_near(double around) const
{
    const std::lock_guard guard(m_mutex);
    // Stays 1e300 when no chunk arrived between 1 s before and 3 s after around.
    double origin = 1e300;
    for (const auto &[arrival, frames] : m_arrivals) {
        if (arrival >= around - kBefore && arrival <= around + kAfter)
            origin = std::min(origin, arrival - static_cast<double>(frames) / kRate);
    }
    return origin;
}

void SinkRecorder::read_all()
{
    std::vector<char> chunk(1 << 16);
    std::vector<char> pending;
    pollfd input { m_fd, POLLIN, 0 };
    // A FIFO's writer never closes it, so the reader also looks for the stop now and then.
    while (!m_stopping) {
        if (poll(&input, 1, 200) <= 0)
            continue;
        const ssize_t got = read(m_fd, chunk.data(), chunk.size());
        const double arrival = now();
        // EAGAIN comes from the FIFO's non-blocking descriptor when poll woke without data; end of
        // file or any other error ends the reading.
        if (got < 0 && errno == EAGAIN)
            continue;
        if (got <= 0)
            return;
        pending.insert(pending.end(), chunk.begin(), chunk.begin() + got);
        // A frame is 8 bytes, two floats, and a partial frame waits in pending: 65535 bytes read
        // gives 65528 now and keeps 7 for the next chunk.
        const size_t whole = pending.size() / 8 * 8;
        const std::lock_guard guard(m_mutex);
        const size_t before = m_samples.size();
        m_samples.resize(before + whole / 4);
        std::memcpy(m_samples.data() + before, pending.data(), whole);
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(whole));
        m_arrivals.emplace_back(
            arrival, static_cast<long>((m_dated_by_first_frame ? before : m_samples.size()) / 2));
    }
}

#include "SinkRecorder.h"

#include <QTest>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
    if (m_pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execlp("parec", "parec", "-d", device.constData(), "--format=float32le", "--channels=2",
            "--rate=48000", "--latency-msec=10", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (m_pid < 0) {
        close(fds[0]);
        return false;
    }
    m_fd = fds[0];
    m_reader = std::thread([this] { read_all(); });
    return QTest::qWaitFor([this] { return frames() > 4800; }, 5000);
}

void SinkRecorder::stop()
{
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

double SinkRecorder::origin_near(double around) const
{
    const std::lock_guard guard(m_mutex);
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
    for (;;) {
        const ssize_t got = read(m_fd, chunk.data(), chunk.size());
        const double arrival = now();
        if (got <= 0)
            return;
        pending.insert(pending.end(), chunk.begin(), chunk.begin() + got);
        const size_t whole = pending.size() / 8 * 8;
        const std::lock_guard guard(m_mutex);
        const size_t before = m_samples.size();
        m_samples.resize(before + whole / 4);
        std::memcpy(m_samples.data() + before, pending.data(), whole);
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(whole));
        m_arrivals.emplace_back(arrival, static_cast<long>(m_samples.size() / 2));
    }
}

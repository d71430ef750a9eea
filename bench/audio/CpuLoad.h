#pragma once

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

// Busy loops on half the cores while it lives, like streaming software encoding video beside
// the board; nothing when off.
class CpuLoad {
public:
    explicit CpuLoad(bool on)
    {
        if (!on)
            return;
        const unsigned threads = std::max(1u, std::thread::hardware_concurrency() / 2);
        for (unsigned i = 0; i < threads; ++i)
            m_threads.emplace_back([this] {
                volatile unsigned long spin = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
    }
    ~CpuLoad()
    {
        m_stop.store(true);
        for (auto &t : m_threads)
            t.join();
    }
    CpuLoad(const CpuLoad &) = delete;
    CpuLoad &operator=(const CpuLoad &) = delete;

private:
    std::atomic<bool> m_stop { false };
    std::vector<std::thread> m_threads;
};

#include "log_config_watch.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Waits up to a second for the count to reach n.
bool WaitFor(const std::atomic<int>& count, int n) {
    for (int i = 0; i < 200 && count < n; ++i)
        std::this_thread::sleep_for(5ms);
    return count >= n;
}

TEST(LogConfigWatch, ReloadsOnlyWhenTheFileChanges) {
    TempDir dir;
    const std::string file = dir.file("Pontyx.config");
    WriteWholeFile(file, "one");
    std::atomic<int> reloads{0};
    LogConfigWatch watch;
    watch.Start(file, 10ms, [&](const std::string& f) {
        EXPECT_EQ(f, file);
        ++reloads;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(reloads, 0);

    WriteWholeFile(file, "two, longer");
    EXPECT_TRUE(WaitFor(reloads, 1));
    std::filesystem::remove(file); // gone: the old configuration stays
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(reloads, 1);
    WriteWholeFile(file, "three");
    EXPECT_TRUE(WaitFor(reloads, 2));

    // Replacing the watch and stopping it return at once, even with a long period.
    const auto start = std::chrono::steady_clock::now();
    watch.Start(file, 1h, [&](const std::string&) { ++reloads; });
    watch.Stop();
    watch.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

} // namespace

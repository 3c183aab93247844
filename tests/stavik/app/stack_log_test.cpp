// The stack's log file: rotation at a size, a bounded number of files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/stack_log.h"

namespace stavik {
namespace {

long SizeOf(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

TEST(StackLogTest, RotatesAtItsSizeAndKeepsABoundedNumberOfFiles) {
    std::string dir = testing::TempDir() + "stacklog.XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir.data()));
    const std::string path = dir + "/baclog.txt";
    const uint8_t all[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    {
        std::FILE* f = std::fopen(path.c_str(), "w"); // a log from before: its size counts
        std::fputs(std::string(900, 'o').c_str(), f);
        std::fclose(f);
    }
    StackLog log;
    log.setRotation(1000, 2);
    ASSERT_TRUE(log.open(path, all));
    const std::string line(80, 'x');
    for (int i = 0; i < 200; ++i) // about 20 KB: many rotations
        log.write(Trace::Frames, line);
    log.close();
    for (const std::string& p : {path, path + ".1", path + ".2"}) {
        EXPECT_GT(SizeOf(p), 0) << p;
        EXPECT_LT(SizeOf(p), 1000 + 120) << p;
    }
    EXPECT_EQ(SizeOf(path + ".3"), -1) << "only two rotated files are kept";
    for (const std::string& p : {path, path + ".1", path + ".2"})
        std::remove(p.c_str());
    ::rmdir(dir.c_str());
}

} // namespace
} // namespace stavik

// Throughput of the update pass: OPC values through ProcessOpcUpdates into a
// recording stack writer, for 1,000 / 10,000 / 100,000 tags changing at once,
// with information lines off and with the shipped log configuration (which
// keeps information but not the trace of every value).  Argument: another
// log configuration to measure instead of the shipped one.
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/gateway/value_passes.h"
#include "engine/gateway_queues.h"
#include "platform/log.h"

namespace {

struct PassTimes {
    double seconds = 0;    // wall time in the passes
    double cpuSeconds = 0; // process CPU time in the passes
};

PassTimes RunOnce(TagDatabase& db, int tags, int passes, size_t& written) {
    const auto writer = [&written](const std::vector<PropertyWrite>& writes) {
        written += writes.size();
        return 0;
    };
    PassTimes times;
    for (int p = 0; p < passes; ++p) {
        for (int i = 0; i < tags; ++i) {
            UpdateEntry entry;
            entry.GroupHandle = 1;
            entry.ItemHandle = i;
            entry.Value = (i % 2) ? Variant::FromDouble(i * 0.5 + p) : Variant::FromInt32(i + p);
            entry.Quality = 192;
            PushUpdate(std::move(entry));
        }
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpuStart = std::clock();
        ProcessOpcUpdates(db, writer);
        times.cpuSeconds += static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        times.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return times;
}

void RunSizes(const std::string& dir) {
    for (int tags : {1000, 10000, 100000}) {
        TagDatabase db(dir + "/binary_values.txt");
        TagDatabaseHooks hooks;
        hooks.InsertObjects = [](char**, int32_t*, int) { return 0; };
        db.SetHooks(hooks);
        db.SetDeviceInstance(1);
        for (int i = 0; i < tags; ++i) {
            TagRecord record;
            record.TagName = "\\Sim\\Plant.Area" + std::to_string(i / 100) + ".Item" + std::to_string(i);
            record.ObjectName = record.TagName;
            record.ObjectType = i % 3;
            record.Instance = i;
            record.GroupHandle = 1;
            record.ItemHandle = i;
            db.AddTag(record);
            db.BindTagHandles(record);
        }
        const int passes = tags >= 100000 ? 3 : 20;
        size_t written = 0;
        const PassTimes times = RunOnce(db, tags, passes, written);
        const double values = static_cast<double>(tags) * passes;
        std::printf("  %6d tags x %2d passes: %9.0f values/s, %.3f ms per pass (CPU %.3f ms), %zu property values "
                    "written\n",
                    tags, passes, values / times.seconds, times.seconds * 1000.0 / passes,
                    times.cpuSeconds * 1000.0 / passes, written);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string dir = (std::filesystem::temp_directory_path() / "pontyx-bench-XXXXXX").string();
    if (!mkdtemp(dir.data()))
        return 1;
    // The log file of a configuration goes to the working directory.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    const std::string warnConfig = dir + "/warn.config";
    if (FILE* f = std::fopen(warnConfig.c_str(), "w")) {
        std::fputs("<?xml version=\"1.0\"?><log4j:configuration xmlns:log4j=\"http://jakarta.apache.org/log4j/\">"
                   "<root><priority value=\"warn\"/></root></log4j:configuration>",
                   f);
        std::fclose(f);
    }
    const std::string shipped = argc > 1 ? (cwd / argv[1]).string() : std::string(PONTYX_SHIPPED_LOG_CONFIG);
    const std::string shippedCopy = dir + "/Pontyx.config";
    std::error_code error;
    std::filesystem::copy_file(shipped, shippedCopy, error);
    if (error) {
        std::fprintf(stderr, "Cannot copy %s: %s\n", shipped.c_str(), error.message().c_str());
        return 1;
    }

    std::printf("ProcessOpcUpdates throughput (recording stack writer, analog tags, good quality)\n");
    // Warn first: a later configuration adds to the levels an earlier one set.
    std::printf("Information lines off (root at warn)\n");
    InitLogging(warnConfig);
    RunSizes(dir);
    std::printf("Log configuration %s\n", argc > 1 ? argv[1] : "shipped (Pontyx.config of the program directory)");
    InitLogging(shippedCopy);
    RunSizes(dir);
    std::filesystem::current_path(cwd);
    std::filesystem::remove_all(dir);
    return 0;
}

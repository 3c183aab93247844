// Throughput of the update pass: OPC values through ProcessOpcUpdates into a
// recording stack writer, for 1,000 / 10,000 / 100,000 tags changing at once.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/gateway/value_passes.h"
#include "engine/gateway_queues.h"
#include "platform/log.h"

namespace {

double RunOnce(TagDatabase& db, int tags, int passes, size_t& written) {
    const auto writer = [&written](const std::vector<PropertyWrite>& writes) {
        written += writes.size();
        return 0;
    };
    double seconds = 0;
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
        ProcessOpcUpdates(db, writer);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    std::string dir = (std::filesystem::temp_directory_path() / "pontyx-bench-XXXXXX").string();
    if (!mkdtemp(dir.data()))
        return 1;
    // Information lines off, as in production: a configuration at WARN.
    const std::string config = dir + "/Pontyx.config";
    if (FILE* f = std::fopen(config.c_str(), "w")) {
        std::fputs("<?xml version=\"1.0\"?><log4j:configuration xmlns:log4j=\"http://jakarta.apache.org/log4j/\">"
                   "<root><priority value=\"warn\"/></root></log4j:configuration>",
                   f);
        std::fclose(f);
    }
    InitLogging(config);

    std::printf("ProcessOpcUpdates throughput (recording stack writer, analog tags, good quality)\n");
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
        const double seconds = RunOnce(db, tags, passes, written);
        const double values = static_cast<double>(tags) * passes;
        std::printf("  %6d tags x %2d passes: %9.0f values/s, %.3f ms per pass, %zu property values written\n",
                    tags, passes, values / seconds, seconds * 1000.0 / passes, written);
    }
    std::filesystem::remove_all(dir);
    (void)argc;
    (void)argv;
    return 0;
}

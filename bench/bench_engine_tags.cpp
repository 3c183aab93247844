// Adds, saves and loads 100,000 tags and prints tags per second, the heap
// and peak resident memory, and the bytes per tag beyond its strings.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/tag_database.h"
#include "engine/tag_document.h"

namespace {

constexpr int kTags = 100000;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// uordblks leaves out blocks that malloc maps directly, as it does for large arrays, so hblkhd is
// added.
size_t HeapInUse()
{
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The field is given with its colon. atol skips the blanks and stops at the unit, so "VmHWM: 2048
// kB" gives 2048; -1 means there is no such line.
long StatusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::string(field).size());
    return -1;
}

// Heap bytes the two strings of a record own, with the allocator's chunk
// header (0 while they fit inline).
size_t StringBytes(const TagRecord& r)
{
    auto owned = [](const std::string& s) {
        // Up to 15 characters sit inside the libstdc++ string object. Only beyond that does data()
        // point to a malloc block, which malloc_usable_size requires.
        return s.capacity() > 15 ? malloc_usable_size(const_cast<char*>(s.data())) + sizeof(size_t) : 0;
    };
    return owned(r.TagName) + owned(r.ObjectName);
}

// Every index gives a different name: 1000 becomes \SimServer\Plant.Area01.Unit499.Point01000. At
// 42 characters the names never fit inline, so each record owns heap strings.
TagRecord MakeTag(int i)
{
    char name[96];
    std::snprintf(name, sizeof name, "\\SimServer\\Plant.Area%02d.Unit%03d.Point%05d", i % 37, i % 501, i);
    TagRecord r;
    r.TagName = name;
    r.ObjectName = r.TagName;
    r.ObjectType = i % 6;
    r.Instance = i;
    r.GroupHandle = 1 + i % 4;
    r.ItemHandle = i;
    return r;
}

void Report(const char* what, int n, double seconds)
{
    std::printf("%-28s %9.0f tags/s  (%.3f s for %d)\n", what, n / seconds, seconds, n);
}

} // namespace

int main()
{
    const auto dir = std::filesystem::temp_directory_path() / ("bench-engine-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("PONTYX_HOME", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    const std::string path = (dir / "OPC_Tags.csv").string();
    int calls = 0;
    // Stands in for object creation: it counts the calls and returns 0, so no BACnet stack work
    // enters the timings.
    auto inserter = [&calls](char**, int32_t*, int) { return ++calls, 0; };

    std::vector<TagRecord> input;
    input.reserve(kTags);
    for (int i = 0; i < kTags; ++i)
        input.push_back(MakeTag(i));

    // Taken after the input is built, so the input belongs to the baseline and the differences
    // below show the database alone.
    size_t heapBefore = HeapInUse();
    size_t stringBytes = 0;
    {
        TagDatabase db(BinaryTextMap{});
        db.SetHooks({inserter, {}, {}});
        auto start = Clock::now();
        for (const TagRecord& r : input)
            db.AddTag(r);
        // Flushed before the clock is read, so that creations still waiting in a batch count
        // towards the time.
        db.FlushCreateBatch();
        Report("AddTag", kTags, Seconds(start));

        start = Clock::now();
        db.BindAllTagHandles();
        Report("BindAllTagHandles", kTags, Seconds(start));

        // Measured on the database's own records, whose string capacities may differ from those of
        // the input.
        db.ForEachTag([&](const TagRecord& r) { stringBytes += StringBytes(r); });
        // Read before the document is formatted, so that text is not counted as tag memory.
        size_t heap = HeapInUse() - heapBefore;
        std::printf("heap in use                  %zu bytes for %d tags: %.1f bytes/tag, %.1f beyond strings\n",
                    heap, kTags, double(heap) / kTags, double(heap - stringBytes) / kTags);

        start = Clock::now();
        size_t textSize = FormatTagDocument(db).size();
        Report("FormatTagDocument (no I/O)", kTags, Seconds(start));
        (void)textSize;

        start = Clock::now();
        if (SaveTagDocument(db, path) != 0)
            return std::fprintf(stderr, "save failed\n"), 1;
        Report("SaveTagDocument (fsync)", kTags, Seconds(start));
    }
    {
        // The first database is gone with its scope, so heapBefore can serve as the baseline
        // again.
        TagDatabase db(BinaryTextMap{});
        db.SetHooks({inserter, {}, {}});
        auto start = Clock::now();
        // The count is checked as well as the result, so a load that loses tags is not reported as
        // a timing.
        if (LoadTagDocument(db, 1, path) != 0 || db.TagCount() != kTags)
            return std::fprintf(stderr, "load failed\n"), 1;
        Report("LoadTagDocument", kTags, Seconds(start));
        int item = 0;
        db.ForEachTag([&](TagRecord& r) { // as adding the OPC items does
            r.GroupHandle = 1 + item % 4;
            r.ItemHandle = item++;
        });
        db.BindAllTagHandles();
        // stringBytes still comes from the first database, since the loaded tags carry the same
        // names.
        size_t heap = HeapInUse() - heapBefore;
        std::printf("heap after load and bind     %zu bytes: %.1f bytes/tag, %.1f beyond strings\n", heap,
                    double(heap) / kTags, double(heap - stringBytes) / kTags);
    }
    std::printf("document size                %ju bytes\n", static_cast<uintmax_t>(std::filesystem::file_size(path)));
    // The peak covers the whole process, input included, and calls adds up the creations of both
    // databases.
    std::printf("peak RSS                     %ld kB (creation calls: %d)\n", StatusKb("VmHWM:"), calls);
    std::filesystem::remove_all(dir);
    return 0;
}

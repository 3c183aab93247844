// The main window at full size: start to the window showing the tree and
// the first node's list with 100,000 tags on the built-in simulation server;
// FillTagList of a node holding 10,000 tags; a RefreshValues pass over
// 10,000 listed rows with the repaint it queues (all values changed, then
// none), and apart from it a forced repaint of the whole list; resident
// memory the window adds per tag; the time from an OPC value pushed on
// another thread to the device's write of it, with the large simulation
// server's 10,000 ramps changing beside it or not.  Runs that measure memory
// or time through the stack have a process of their own.
#include <sys/wait.h>

#include <QApplication>
#include <QPaintEvent>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "bench_ui_fixture.h"
#include "engine/gateway/real_parts.h"
#include "engine/gateway_queues.h"
#include "engine/tag_database.h"
#include "ui/debug_list_ctrl.h"
#include "ui/main_frame.h"
#include "ui/tag_list_model.h"
#include "ui/tag_list_view.h"
#include "ui/tag_tree_view.h"

namespace {

using Clock = std::chrono::steady_clock;
double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Both the number of rows written and the divisor for the bytes per tag in main. The item format
// gives the block three digits and a hundred items to a block, so 100,000 is the most it numbers
// at a fixed width.
constexpr int kTags = 100000;
constexpr const char* kServer = "Halvorn.Simulation.Huge";

// Must run before the gateway or window is created, since they load the document from the home
// directory. Binary mode keeps the CRLF line ends as written.
void WriteHugeDocument(const std::string& home) {
    std::ofstream out(home + "/OPC_Tags.csv", std::ios::binary);
    out << "OPC_TAG_NAME,OBJECT_TYPE,INSTANCE,OBJECT_NAME\r\n";
    char item[64];
    for (int i = 0; i < kTags; ++i) {
        // Tag 12345 becomes Huge.Block123.Item45 with object type 0 and instance 12345, so names
        // and instances are unique.
        std::snprintf(item, sizeof item, "Huge.Block%03d.Item%02d", i / 100, i % 100);
        out << "\\" << kServer << "\\" << item << ",0," << i << "," << item << "\r\n";
    }
}

// Several bounded passes instead of a running event loop: work that one pass posts, such as a
// paint after a layout, can still run in a later one, and the call returns.
void PumpEvents() {
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// withWindow: the main window over the gateway; otherwise the gateway alone.
void StartRun(bool withWindow) {
    // The private home, the runtime directory, the device's port and the document must all be in
    // place before Create, which starts from them.
    const std::string home = bench::MakeHome();
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    bench::ConfigureDevice(bench::FreeUdpPort(), 77);
    WriteHugeDocument(home);
    int argc = 1;
    char name[] = "bench_ui_window";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // Read once QApplication exists, so that Qt's own start-up memory is in neither run's figure
    // and the two runs can be subtracted.
    const long before = bench::ResidentKilobytes();
    const auto start = Clock::now();
    if (withWindow) {
        ui::MainFrame frame;
        frame.Create();
        frame.RestoreWindowState();
        PumpEvents();
        // The time is taken before resident memory is read and before printing, so neither counts
        // as start-up.
        const double ms = MsSince(start);
        const long after = bench::ResidentKilobytes();
        std::printf("  start to window: %.0f ms (%d tags, first node %s with %d list rows); resident +%ld KB\n", ms,
                    kTags, frame.Tree().currentItem() ? qPrintable(frame.Tree().currentItem()->text(0)) : "none",
                    frame.ListModel().RowCount(), after - before);
        std::printf("  log lines shown: %d\n", frame.Log().Lines().rowCount());
        // This line is for InChild, which picks out the number and does not print it; the lines
        // with two leading spaces are the ones shown.
        std::printf("RSS_WINDOW %ld\n", after - before);
        // The gateway is closed while its frame is alive, and the frame is gone at the end of this
        // block, before the home directory is deleted below.
        frame.GatewayRef().Close();
    } else {
        // The same document and device setup without a window; what the window run uses beyond
        // this is the user interface's share.
        GatewayHooks hooks = bench::Hooks();
        hooks.MakeOpc = [] { return MakeOpcConnections(); };
        Gateway real(std::move(hooks));
        real.Create();
        const long after = bench::ResidentKilobytes();
        std::printf("  gateway alone: %.0f ms; resident +%ld KB\n", MsSince(start), after - before);
        std::printf("RSS_GATEWAY %ld\n", after - before);
        real.Close();
    }
    std::filesystem::remove_all(home);
}

// Forks, runs the function with its standard output sent into a pipe, and returns the number from
// its "RSS_" line, or -1 if there was none or the pipe failed. Call it before the parent creates a
// QApplication: each child makes its own, and must not inherit one through fork.
long InChild(const std::function<void()>& run) {
    // Text still buffered here would be copied into the child and flushed into the pipe as well,
    // so lines of an earlier run would show twice.
    std::fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], STDOUT_FILENO);
        run();
        // _exit skips the stdio flush and the parent's inherited exit handlers, so the child's
        // output has to be flushed by hand first.
        std::fflush(stdout);
        _exit(0);
    }
    // The parent must drop its own write end, or the read loop below would never see end of file
    // after the child exits.
    close(fds[1]);
    std::string output;
    char buffer[4096];
    ssize_t got;
    // The output is drained before waitpid: a child that fills the pipe would block in its write
    // while the parent waited for it to exit.
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    long rss = -1;
    std::string shown;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(at, end - at);
        // For "RSS_WINDOW 51200" the space is at index 10, so the number is parsed from index 11
        // and gives 51200. Lines that start with neither "RSS_" nor two spaces are dropped.
        if (line.rfind("RSS_", 0) == 0)
            rss = std::atol(line.c_str() + line.find(' ') + 1);
        else if (line.rfind("  ", 0) == 0)
            std::printf("%s\n", line.c_str());
        at = end + 1;
    }
    return rss;
}

// Counts the paint events of a widget and the pixels they cover.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            // Sums the rectangles of the region instead of its bounding box, so two separate rows
            // of 100 by 20 count as 4,000 pixels, not the gap between them.
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
                pixels += static_cast<long>(r.width()) * r.height();
        }
        // The base class lets the event through, so the widget still paints and the timing stays
        // real.
        return QObject::eventFilter(watched, event);
    }
    int paints = 0;
    long pixels = 0;
};

// Samples in milliseconds; the figures are 0 when there are none.
struct Times {
    std::vector<double> ms;
    void Add(double value) { ms.push_back(value); }
    // Sorts the samples in place, so their order of arrival is lost. For an even count it takes
    // the upper of the middle two: with 50 samples, index 25.
    double Median() {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0 : ms[ms.size() / 2];
    }
    double Mean() const {
        double total = 0;
        for (double m : ms)
            total += m;
        return ms.empty() ? 0 : total / static_cast<double>(ms.size());
    }
    double Worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// Runs in the calling process and creates a QApplication there, so it has to come after the forked
// runs.
void ListPasses() {
    int argc = 1;
    char name[] = "bench_ui_window";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    TagDatabase db{BinaryTextMap{}};
    for (int i = 0; i < 10000; ++i) {
        TagRecord record;
        record.TagName = "\\Srv\\Area.Item" + std::to_string(i);
        record.ObjectType = 0;
        record.Instance = i;
        db.AddTag(record);
    }
    ui::TagListModel model;
    ui::TagListView view(model);
    view.resize(800, 600);
    view.show();
    PaintCounter counter;
    // A scroll area paints its contents on the viewport, so the filter goes there and not on the
    // view.
    view.viewport()->installEventFilter(&counter);
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        model.FillTagList("\\Srv\\Area.", db);
        best = std::min(best, MsSince(start));
    }
    std::printf("  FillTagList of 10000 rows: %.1f ms (best of 5; goal < 100 ms)\n", best);
    // Runs the paints left over from showing and filling the view, so they do not fall into the
    // first measured refresh.
    PumpEvents();
    std::vector<TagRecord*> tags = db.TagsInOrder();
    // A user's refresh: the pass, then the paints it queued, as the event loop runs them.
    auto refresh = [&](Times& times) {
        // The counters cover one pass; callers that want a total add them up after each call.
        counter.paints = 0;
        counter.pixels = 0;
        const auto start = Clock::now();
        model.RefreshValues(db);
        QApplication::processEvents();
        times.Add(MsSince(start));
    };
    constexpr int kPasses = 50;
    Times changed, pass;
    int paints = 0;
    long pixels = 0;
    for (int round = 0; round < kPasses; ++round) {
        // A text of its own for every row, as live values have.
        for (size_t i = 0; i < tags.size(); ++i) {
            tags[i]->State = kTagStateGood;
            // Quarter steps set the rows apart within a round, and the round number moves each row
            // by 1 from one round to the next. Row 8 is 2.0 in round 0 and 3.0 in round 1; the
            // largest, 2548.75, is still exact in a float.
            tags[i]->SetReal(static_cast<float>(round) + 0.25f * static_cast<float>(i));
        }
        refresh(changed);
        paints += counter.paints;
        pixels += counter.pixels;
    }
    std::printf("  RefreshValues over 10000 rows, every value changed, with the repaint it queues: %.2f ms median, "
                "%.2f ms mean, %.2f ms worst (goal < 2 ms); %.1f paints, %ld pixels per pass\n",
                changed.Median(), changed.Mean(), changed.Worst(), paints / double(kPasses), pixels / kPasses);
    // The offset of 100.5 makes the first round here differ from the last one above, where row 0
    // ended at 49. The clock stops before the queued paints run; they are still run, so that they
    // do not pile up into the next pass.
    for (int round = 0; round < kPasses; ++round) {
        for (size_t i = 0; i < tags.size(); ++i)
            tags[i]->SetReal(static_cast<float>(round) + 100.5f + 0.25f * static_cast<float>(i));
        const auto start = Clock::now();
        model.RefreshValues(db);
        pass.Add(MsSince(start));
        QApplication::processEvents();
    }
    std::printf("  the pass alone (every value changed): %.3f ms median\n", pass.Median());
    Times unchanged;
    paints = 0;
    // No value is set between these passes, and the model has already taken in the last ones, so
    // this is the cost of comparing. Paints are summed over the 50 passes and should show how much
    // is repainted without need.
    for (int round = 0; round < kPasses; ++round) {
        refresh(unchanged);
        paints += counter.paints;
    }
    std::printf("  RefreshValues over 10000 rows, nothing changed: %.3f ms median, %.3f ms worst; %d paints in all\n",
                unchanged.Median(), unchanged.Worst(), paints);
    Times forced;
    for (int round = 0; round < 20; ++round) {
        const auto start = Clock::now();
        // grab renders the whole viewport whether or not anything is marked for repainting.
        view.viewport()->grab();
        forced.Add(MsSince(start));
    }
    std::printf("  a forced repaint of the whole list (not part of a refresh): %.2f ms median\n", forced.Median());
}

// The stack's device; notes when a pass hands it Present_Value `awaited` of
// analog value 0.
class TimedDevice : public GatewayDevice {
public:
    // Takes over the real device and forwards every call to it; WriteProperties is the one that
    // also looks at what passes through.
    explicit TimedDevice(std::unique_ptr<GatewayDevice> device) : device_(std::move(device)) {}
    int StartDevice(bool restart) override { return device_->StartDevice(restart); }
    void StopDevice() override { device_->StopDevice(); }
    int SaveObjectsFile() override { return device_->SaveObjectsFile(); }
    bool DeviceChanged() const override { return device_->DeviceChanged(); }
    int32_t DeviceInstance() const override { return device_->DeviceInstance(); }
    void DeleteObject(int32_t device, int32_t type, int32_t instance) override {
        device_->DeleteObject(device, type, instance);
    }
    int WriteProperties(const std::vector<PropertyWrite>& writes) override {
        // The real write comes first, so the time noted below includes it. The float comparison is
        // exact, which works because the pushed values are whole numbers that a float holds
        // exactly.
        const int result = device_->WriteProperties(writes);
        const float value = awaited.load();
        for (const PropertyWrite& w : writes)
            if (w.ObjectType == 2 && w.Instance == 0 && w.PropertyId == kPropPresentValue && w.Value.u.real == value)
                seen.store(Clock::now().time_since_epoch().count());
        return result;
    }
    int InsertObjects(char** texts, int32_t* results, int count) override {
        return device_->InsertObjects(texts, results, count);
    }
    int RefuseNetworkWrites(const std::vector<PropertyKey>& properties) override {
        return device_->RefuseNetworkWrites(properties);
    }
    int ReadProperties(std::vector<PropertyWrite>& reads) override { return device_->ReadProperties(reads); }

    // Static because the frame creates the device through MakeDevice and the benchmark has no
    // pointer to it; atomic because the pusher thread uses them while a pass writes. The pushed
    // values start at 5000, so -1 matches none of them.
    static inline std::atomic<float> awaited{-1.0f};
    static inline std::atomic<Clock::rep> seen{0};

private:
    std::unique_ptr<GatewayDevice> device_;
};

// Values pushed as the OPC client library's callback does, at random times
// against the 10 ms tick, each after the last one reached the device.
void ArrivalLatency(bool withRamps) {
    constexpr const char* kLarge = "\\Halvorn.Simulation.Large\\";
    const std::string home = bench::MakeHome();
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    bench::ConfigureDevice(bench::FreeUdpPort(), 78);
    {
        // The block closes the stream, so the document is complete on disk before the frame loads
        // it.
        std::ofstream out(home + "/OPC_Tags.csv", std::ios::binary);
        out << "OPC_TAG_NAME,OBJECT_TYPE,INSTANCE,OBJECT_NAME\r\n";
        out << kLarge << "Large.Setpoints.Item00,2,0,Setpoint\r\n";
        char item[64];
        // Without ramps the condition fails at once and the document holds just the set point. Its
        // object type and instance, 2 and 0, are what TimedDevice looks for.
        for (int i = 0; withRamps && i < 10000; ++i) {
            std::snprintf(item, sizeof item, "Large.Block%02d.Item%02d", i / 100, i % 100);
            out << kLarge << item << ",0," << i << "," << item << "\r\n";
        }
    }
    int argc = 1;
    char name[] = "bench_ui_window";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    ui::MainFrameParts parts;
    // Parts are moved into the frame, so the timed device has to be set before the frame is
    // constructed.
    parts.MakeDevice = [] { return std::make_unique<TimedDevice>(MakeStackDevice()); };
    ui::MainFrame frame(std::move(parts));
    frame.Create();
    frame.RestoreWindowState();
    // Gives the connection and the first values 1.5 s with events being handled, before the
    // handles are read and the timing starts.
    const auto settle = Clock::now();
    while (MsSince(settle) < 1500)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const TagRecord* setpoint = frame.GatewayRef().Database().FindTag(std::string(kLarge) + "Large.Setpoints.Item00");
    if (!setpoint) {
        std::printf("  arrival latency: the set point was not loaded\n");
        return;
    }
    UpdateEntry entry;
    // The handles are copied here, before the pusher starts, so that thread does not touch the
    // database.
    entry.GroupHandle = setpoint->GroupHandle;
    entry.ItemHandle = setpoint->ItemHandle;
    entry.Quality = 192;
    constexpr int kRounds = 400;
    Times latency;
    int lost = 0;
    std::atomic<bool> done{false};
    // The values come from a second thread because this one has to keep handling the window's
    // events.
    std::thread pusher([&] {
        // The fixed seed repeats the same pauses in each run. They spread over 10 ms, as long as
        // one tick, so pushes land at differing points of it.
        std::mt19937 random(13);
        std::uniform_int_distribution<int> pause(2000, 12000);
        for (int round = 0; round < kRounds; ++round) {
            std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
            const float value = 5000.0f + static_cast<float>(round);
            // Set before the push; otherwise the write could pass before the device knew which
            // value to look for. Round 3 waits for 5003, which no earlier round has sent.
            TimedDevice::awaited.store(value);
            UpdateEntry next = entry;
            next.Value = Variant::FromFloat(value);
            const auto pushed = Clock::now();
            PushUpdate(std::move(next));
            // A time left from an earlier round is older than this push, so seen needs no reset.
            // The 20 microsecond sleep does not blur the result, since the device notes the time
            // itself. After a second the value counts as lost.
            while (TimedDevice::seen.load() < pushed.time_since_epoch().count() && MsSince(pushed) < 1000)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            const Clock::rep seen = TimedDevice::seen.load();
            if (seen < pushed.time_since_epoch().count())
                ++lost;
            else
                latency.Add(std::chrono::duration<double, std::milli>(Clock::duration(seen) - pushed.time_since_epoch())
                                .count());
        }
        done = true;
    });
    while (!done.load())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The samples and the lost count are plain variables written by the pusher; they may be read
    // here only because the thread has ended.
    pusher.join();
    std::vector<double> sorted = latency.ms;
    std::sort(sorted.begin(), sorted.end());
    // With 400 samples this is index 396, the 397th smallest.
    const double p99 = sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    std::printf("  value pushed to the device's write, in the window%s: %.2f ms median, %.2f ms p99, %.2f ms worst "
                "(%zu values, %d not seen)\n",
                withRamps ? " (10,000 ramps changing)" : "", latency.Median(), p99, latency.Worst(), sorted.size(),
                lost);
    frame.GatewayRef().Close();
    std::filesystem::remove_all(home);
}

} // namespace

// "latency": the arrival figures alone.
int main(int argc, char** argv) {
    // Set before any QApplication exists and inherited by the forked runs, so the benchmark works
    // without a display; a platform already chosen is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::printf("bench_ui_window\n");
    const bool latencyOnly = argc > 1 && std::string(argv[1]) == "latency";
    for (bool withRamps : {false, true})
        InChild([withRamps] { ArrivalLatency(withRamps); });
    if (latencyOnly)
        return 0;
    // Two fresh processes, so that memory one run has taken or freed cannot hide in the other's
    // figure.
    const long window = InChild([] { StartRun(true); });
    const long gateway = InChild([] { StartRun(false); });
    // A run without a figure returns -1 and the line is left out. A difference of 20,000 KB would
    // give 204.8 bytes per tag.
    if (window >= 0 && gateway >= 0)
        std::printf("  user interface resident memory: %.0f bytes per tag (goal < 300)\n",
                    (window - gateway) * 1024.0 / kTags);
    ListPasses();
    return 0;
}

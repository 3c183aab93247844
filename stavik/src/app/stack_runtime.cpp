/*
 * Start() builds the device from the bottom up: log, database, I/O loop and network layer, then
 * the transport and the application layer, which are given references to the earlier parts.
 * Received APDUs pass from the network layer through a handler to the application layer. stop()
 * serves both the destructor and a start whose ports failed, and running_ tells it whether there
 * is anything to take down.
 */
#include "app/stack_runtime.h"

#include <cstring>
#include <vector>

#include "codec/bacnet_enums.h"

namespace stavik {

namespace {

void SetPortError(StavikPortEntry& entry, const std::string& text) {
    entry.error = 1;
    std::snprintf(entry.error_text, sizeof entry.error_text, "%s", text.c_str());
}

} // namespace

std::unique_ptr<StackRuntime> StackRuntime::Start(StavikInitParams& params, ChangeListener listener) {
    for (auto& entry : params.ports) {
        entry.error = 0;
        entry.error_text[0] = '\0';
    }
    std::unique_ptr<StackRuntime> rt(new StackRuntime());
    if (params.log_path && params.log_path[0] && !rt->log_.open(params.log_path, params.trace)) {
        // the device runs without its log; nothing else depends on it
    }
    // A negative instance selects 0, so only the upper bound is left to check.
    const int32_t instance = params.device_instance < 0 ? 0 : params.device_instance;
    if (instance > static_cast<int32_t>(kMaxInstance)) {
        SetPortError(params.ports[0], "Device instance " + std::to_string(instance) +
                                          " is out of range (0 to 4194303)");
        rt->log_.writef(Trace::Errors, "device instance %d is out of range", instance);
        return nullptr;
    }

    std::vector<std::string> strings;
    // Leads from a position in strings back to its port entry: with entries 0 and 2 filled it
    // holds {0, 2}, so a failure in results[1] is reported on entry 2.
    std::vector<int> entryOf;
    for (int i = 0; i < STAVIK_MAX_PORTS; ++i) {
        const char* text = params.ports[i].connect_string;
        if (text && text[0]) {
            strings.emplace_back(text, strnlen(text, STAVIK_CONNECT_STRING_SIZE));
            entryOf.push_back(i);
        }
    }

    rt->db_ = std::make_unique<ObjectDatabase>(static_cast<uint32_t>(instance));
    rt->loop_.start();
    // Set as soon as the loop runs, so that stop() also cleans up when the ports fail. After the
    // out-of-range return above it is still false and stop() does nothing.
    rt->running_ = true;
    rt->net_ = std::make_unique<NetworkLayer>(rt->loop_);
    if (rt->log_.enabled(Trace::Frames)) {
        StackLog* log = &rt->log_;
        rt->net_->setTrace([log](const std::string& line) { log->write(Trace::Frames, line); });
    }
    std::vector<PortStartResult> results;
    // Without connect strings the device starts with no ports. A false result therefore means
    // strings is not empty, and entryOf[0] below exists.
    const bool started = strings.empty() || rt->net_->start(strings, results);
    // a port that failed carries its error text; the others run when any opened
    bool flagged = false;
    for (size_t i = 0; i < results.size() && i < entryOf.size(); ++i) {
        if (!results[i].ok) {
            SetPortError(params.ports[entryOf[i]],
                         results[i].error.empty() ? "The port could not start" : results[i].error);
            rt->log_.writef(Trace::Errors, "port %d: %s", entryOf[i], params.ports[entryOf[i]].error_text);
            flagged = true;
        }
    }
    if (!started) {
        if (!flagged)
            SetPortError(params.ports[entryOf[0]], "The ports could not start");
        rt->stop();
        return nullptr;
    }
    rt->transport_ = std::make_unique<NetworkTransport>(*rt->net_);
    rt->app_ = std::make_unique<ApplicationLayer>(rt->loop_, *rt->transport_, *rt->db_, rt->log_);
    rt->app_->setChangeListener(std::move(listener));
    ApplicationLayer* app = rt->app_.get();
    // The handler keeps a plain pointer to the application layer, so it has to be cleared before
    // app_ is freed, as stop() does.
    rt->net_->setApduHandler([app](const ApduIndication& ind) { app->onApdu(ind.source, ind.apdu, ind.truncated); });
    rt->loop_.invoke([app] {
        app->start();
        app->announce();
    });
    rt->log_.writef(Trace::Device, "device %d started with %zu port(s)", instance, strings.size());
    return rt;
}

StackRuntime::~StackRuntime() { stop(); }

// The order matters: the application layer stops on the I/O thread while the loop still runs, then
// the handler is cleared and the network and loop stop. Only then are the objects freed, users
// before what they refer to: app_, transport_, net_. The log closes last to take the final line.
void StackRuntime::stop() {
    if (!running_)
        return;
    running_ = false;
    if (app_)
        loop_.invoke([this] { app_->stop(); });
    if (net_) {
        net_->setApduHandler({});
        net_->stop();
    }
    loop_.stop();
    app_.reset();
    transport_.reset();
    net_.reset();
    log_.write(Trace::Device, "device stopped");
    log_.close();
}

void StackRuntime::run(const std::function<void(ObjectDatabase&, ApplicationLayer&)>& work) {
    // work is captured by reference, so this relies on invoke() returning only after the call has
    // run.
    loop_.invoke([&] { work(*db_, *app_); });
}

} // namespace stavik

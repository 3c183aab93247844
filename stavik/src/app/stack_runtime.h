// One running device: the I/O thread, the ports, the object database and
// the application layer, started from the start-up parameters and stopped
// as a whole.  The C functions reach it through run(), which executes on the
// I/O thread so that the layers need no locks of their own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/application_layer.h"
#include "app/stack_log.h"
#include "net/io_loop.h"
#include "net/network_layer.h"
#include "objects/object_database.h"
#include "stavik.h"

namespace stavik {

class StackRuntime {
public:
    using ChangeListener = ApplicationLayer::ChangeListener;

    ~StackRuntime();

    // Null when the device could not start; the failing ports' entries then
    // carry their error flag and text.
    static std::unique_ptr<StackRuntime> Start(StavikInitParams& params, ChangeListener listener);

    void run(const std::function<void(ObjectDatabase&, ApplicationLayer&)>& work);
    uint32_t deviceInstance() const { return db_->deviceInstance(); }
    StackLog& log() { return log_; }

private:
    StackRuntime() = default;
    void stop();
    StackLog log_;
    IoLoop loop_;
    std::unique_ptr<NetworkLayer> net_;
    std::unique_ptr<NetworkTransport> transport_;
    std::unique_ptr<ObjectDatabase> db_;
    std::unique_ptr<ApplicationLayer> app_;
    bool running_ = false;
};

} // namespace stavik

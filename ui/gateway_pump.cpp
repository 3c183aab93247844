#include "ui/gateway_pump.h"

#include "engine/gateway/gateway.h"
#include "engine/gateway_queues.h"

namespace ui {

GatewayPump::GatewayPump(Gateway& gateway, QObject* parent)
    : QObject(parent), gateway_(gateway), tick_(this), gather_(this) {
    setObjectName(QStringLiteral("GatewayPump"));
    tick_.setObjectName(QStringLiteral("GatewayTick"));
    tick_.setInterval(Gateway::kTickMilliseconds);
    tick_.setTimerType(Qt::PreciseTimer);
    connect(&tick_, &QTimer::timeout, this, [this] { RunExclusive([this] { gateway_.Tick(); }); });
    gather_.setSingleShot(true);
    gather_.setInterval(kArrivalGatherTime);
    gather_.setTimerType(Qt::PreciseTimer);
    connect(&gather_, &QTimer::timeout, this, [this] { RunExclusive([this] { gateway_.ApplyOpcUpdates(); }); });
}

GatewayPump::~GatewayPump() { Stop(); }

void GatewayPump::Start() {
    tick_.start();
    if (arrivalHook_ == 0)
        arrivalHook_ = AddUpdateArrivalHook(
            [this] { QMetaObject::invokeMethod(this, [this] { OnArrival(); }, Qt::QueuedConnection); });
}

void GatewayPump::Stop() {
    if (arrivalHook_ != 0) {
        RemoveUpdateArrivalHook(arrivalHook_);
        arrivalHook_ = 0;
    }
    tick_.stop();
    gather_.stop();
}

void GatewayPump::OnArrival() {
    // An arrival posted just before Stop() still comes here.
    if (arrivalHook_ != 0 && !gather_.isActive())
        gather_.start();
}

template <class Pass>
void GatewayPump::RunExclusive(Pass pass) {
    if (running_)
        return;
    running_ = true;
    pass();
    running_ = false;
}

} // namespace ui

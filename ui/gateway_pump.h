// Runs the gateway on the GUI thread: the 10 ms tick for the BACnet timers
// and the writes, and OPC values applied as they arrive.  The engine's
// arrival hook posts here from the pushing thread; what arrives within about
// 1 ms joins the same pass.
#pragma once

#include <QObject>
#include <QTimer>

class Gateway;

namespace ui {

class GatewayPump : public QObject {
    Q_OBJECT
public:
    GatewayPump(Gateway& gateway, QObject* parent);
    ~GatewayPump() override;

    void Start();
    // After it returns, no arrival reaches this object.
    void Stop();

private:
    void OnArrival();
    // The tick and the arrival pass never run inside each other (a modal box
    // opened by one runs the event loop).
    template <class Pass>
    void RunExclusive(Pass pass);

    Gateway& gateway_;
    QTimer tick_;
    QTimer gather_;
    int arrivalHook_ = 0;
    bool running_ = false;
};

} // namespace ui

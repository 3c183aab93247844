// The tag load window over the gateway's real tag load work: progress and
// texts while the worker runs, and a Cancel that marks every later tag as
// error while the gateway still starts.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "../gateway/gateway_fixture.h"
#include "engine/gateway/gateway.h"
#include "ui/tag_load_dialog.h"
#include "ui_test_support.h"

namespace {

// Holds the worker inside LoadOpcTag of the third tag until released.
struct GatedOpc : ScriptedOpc {
    using ScriptedOpc::ScriptedOpc;
    // Guards atGate and released, which the worker and the test thread share.
    std::mutex gateMutex;
    std::condition_variable gate;
    bool atGate = false, released = false;
    int calls = 0;
    int LoadOpcTag(TagRecord& record) override {
        // Counted from 1, so the third call is for \Srv\Item2.
        if (++calls == 3) {
            std::unique_lock lock(gateMutex);
            atGate = true;
            gate.notify_all();
            // Waiting gives up the mutex, so AtGate() and Release() can take it meanwhile. The
            // predicate covers spurious wakeups and a release that came before the wait.
            gate.wait(lock, [this] { return released; });
        }
        // The held tag is loaded normally after the release, which makes it the last of the three
        // loaded tags.
        return ScriptedOpc::LoadOpcTag(record);
    }
    bool AtGate() {
        std::lock_guard lock(gateMutex);
        return atGate;
    }
    void Release() {
        std::lock_guard lock(gateMutex);
        released = true;
        gate.notify_all();
    }
};

TEST(TagLoadWindow, CancelAfterTheThirdTagMarksTheRestAsErrorAndTheLoadEnds) {
    TempHome home;
    RecordingDevice::Shared deviceShared;
    ScriptedOpc::Shared opcShared;
    GatedOpc* opc = nullptr;
    GatewayHooks hooks;
    hooks.MakeDevice = [&] { return std::make_unique<RecordingDevice>(deviceShared); };
    hooks.MakeOpc = [&] {
        auto made = std::make_unique<GatedOpc>(opcShared);
        // Ownership goes to the caller of the hook; the raw pointer only lets the test reach the
        // gate while the object lives.
        opc = made.get();
        return made;
    };
    hooks.MakeTagLoadDialog = [&](TagLoadMode mode) { return std::make_unique<ui::TagLoadWindow>(nullptr, mode); };
    Gateway gateway(hooks);
    for (int i = 0; i < 10; ++i) {
        TagRecord record;
        record.TagName = "\\Srv\\Item" + std::to_string(i);
        // Every tag needs its own instance, as a second tag with the same type and instance would
        // be refused.
        record.Instance = i;
        ASSERT_EQ(gateway.Database().AddTag(record), 0);
    }

    QString counterSeen, statusSeen, captionSeen;
    bool cancelEnabledBefore = false;
    // Runs inside the window's modal loop while RunTagLoadDialog() blocks below. The nested
    // WaitFor() calls keep handling events, so the window can still update its texts.
    uitest::OnNextModal([&](QWidget* modal) {
        ASSERT_TRUE(uitest::WaitFor([&] { return opc->AtGate(); }));
        // The window shows the third tag's texts before it is cancelled.
        auto* counter = uitest::Child<QLabel>(modal, "1025");
        // The worker can reach the gate before the window has shown the texts it sent, so the
        // counter is waited for.
        uitest::WaitFor([&] { return counter->text() == QStringLiteral("Item 3 of 10"); });
        counterSeen = counter->text();
        captionSeen = modal->windowTitle();
        statusSeen = uitest::Child<QLabel>(modal, "1024")->text();
        EXPECT_EQ(uitest::Child<QProgressBar>(modal, "1023")->maximum(), 10);
        auto* cancel = uitest::Child<QPushButton>(modal, "2");
        cancelEnabledBefore = cancel->isEnabled();
        // Cancel has to come before the release. The other way round, the worker could go on to
        // the fourth tag before it sees the cancel.
        cancel->click();
        opc->Release();
    });
    EXPECT_EQ(gateway.RunTagLoadDialog(TagLoadMode::Load, nullptr), 0);

    EXPECT_EQ(counterSeen, QStringLiteral("Item 3 of 10"));
    EXPECT_EQ(statusSeen, QStringLiteral("Creating BACnet Object for OPC Tag\n\\Srv\\Item2"));
    EXPECT_TRUE(cancelEnabledBefore);
    EXPECT_EQ(captionSeen, QStringLiteral("Automatic Object Creation"));
    EXPECT_EQ(gateway.Database().UpdatesEnabled(), 1);
    const std::vector<TagRecord*> tags = gateway.Database().TagsInOrder();
    ASSERT_EQ(tags.size(), 10u);
    // Checked in both directions: tags 0 to 2 must not be in error, tags 3 to 9 must be.
    for (size_t i = 0; i < tags.size(); ++i)
        EXPECT_EQ(tags[i]->State == kTagStateError, i >= 3) << tags[i]->TagName;
    EXPECT_EQ(opcShared.loaded.size(), 3u) << "no OPC item is added after the cancel";
}

TEST(TagLoadWindow, EscapeCancelsButTheWindowWaitsForTheWorker) {
    ui::TagLoadWindow window(nullptr, TagLoadMode::AutoCreate);
    bool done = false;
    uitest::OnNextModal([&](QWidget* modal) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // sendEvent() delivers the key before it returns, so the effect can be checked on the next
        // line.
        QApplication::sendEvent(modal, &escape);
        EXPECT_FALSE(window.Continue());
        EXPECT_TRUE(modal->isVisible()) << "the window stays until the work is done";
        // Only this ends RunModal(); Escape merely makes Continue() return false.
        done = true;
    });
    window.RunModal([&] { return done; });
    EXPECT_FALSE(window.isVisible());
}

} // namespace

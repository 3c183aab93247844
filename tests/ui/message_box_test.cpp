// The message box facade: real boxes with the given caption, text, icon and
// buttons; nothing at all while the program has no desktop; the engine's
// questions reach it from a worker thread.
#include <gtest/gtest.h>

#include <thread>

#include "bacnet/device_messages.h"
#include "bacnet/host_flags.h"
#include "engine/message_box.h"
#include "ui/message_box_unless_service.h"
#include "ui_test_support.h"

namespace {

// Both message box calls here return only after the box has been answered, so the watcher has to
// be armed before the call.
TEST(MessageBoxUnlessService, ShowsTheBoxAndReturnsTheButton) {
    uitest::SeenBox seen;
    uitest::AnswerNextMessageBox(QMessageBox::No, &seen);
    EXPECT_EQ(ui::MessageBoxUnlessService("Would you like to save your changes!", ui::kCaptionQuestion,
                                          ui::kMbYesNo | ui::kMbIconExclamation),
              ui::kIdNo);
    EXPECT_EQ(seen.caption, QStringLiteral("Halvorn OPC Client"));
    EXPECT_EQ(seen.text, QStringLiteral("Would you like to save your changes!"));
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.buttons, QMessageBox::Yes | QMessageBox::No);
}

TEST(MessageBoxUnlessService, ShowsNothingWithoutADesktop) {
    SetNoDesktop(true);
    uitest::SeenBox seen;
    // The watcher keeps a raw pointer to seen. Its 200 ms limit runs out within the 250 ms wait
    // below, so it is finished before seen goes out of scope.
    uitest::AnswerNextMessageBox(QMessageBox::Ok, &seen, 200);
    EXPECT_EQ(ui::MessageBoxUnlessService("Unable to save file!", ui::kCaptionError, ui::kMbOk), ui::kIdNone);
    SetNoDesktop(false);
    // The condition is never true, so this simply runs the event loop for 250 ms; a box that
    // opened late would still be answered and recorded.
    uitest::WaitFor([] { return false; }, 250);
    EXPECT_FALSE(seen.shown);
}

TEST(MessageBoxUnlessService, EngineQuestionFromAWorkerThreadIsAnsweredOnTheUiThread) {
    ui::InstallEngineMessageBoxes();
    uitest::SeenBox seen;
    uitest::AnswerNextMessageBox(QMessageBox::Yes, &seen);
    int answer = -1;
    std::thread worker([&] { answer = AskYesNo("Skip this item?", "Halvorn OPC Client"); });
    // The main thread must keep handling events here. Joining at once would stop the timer that
    // answers the box, and the worker would wait for its answer forever.
    uitest::WaitFor([&] { return answer != -1; });
    worker.join();
    EXPECT_EQ(answer, kAnswerYes);
    EXPECT_EQ(seen.text, QStringLiteral("Skip this item?"));

    uitest::AnswerNextMessageBox(QMessageBox::Ok, &seen);
    ShowDeviceMessage("Unable to write device settings.", "Halvorn OPC Client");
    EXPECT_EQ(seen.text, QStringLiteral("Unable to write device settings."));
    ui::UninstallEngineMessageBoxes();
    // No watcher is armed for this call: once uninstalled, the question has to return without
    // opening a box.
    EXPECT_EQ(AskYesNo("Skip this item?", "Halvorn OPC Client"), kAnswerNone);
}

} // namespace

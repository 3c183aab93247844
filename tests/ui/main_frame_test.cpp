// The main window over a gateway with a recording device and a scripted OPC
// side: layout and window state, command states, the close sequence with
// its save question, a failed save, a broken document opened from the
// File menu, and OPC values applied as they arrive from another thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../gateway/gateway_fixture.h"
#include "bacnet/host_flags.h"
#include "engine/tag_database.h"
#include "ui/debug_list_ctrl.h"
#include "ui/main_frame.h"
#include "ui/tag_list_model.h"
#include "ui/tag_tree_view.h"
#include "ui_test_support.h"

namespace {

namespace fs = std::filesystem;

// Each window made by Open works on the same temporary home, recorded device state and scripted
// OPC state, which belong to the fixture. A second Open in a test therefore finds what the first
// window left behind. The windows are locals of the test body and so are destroyed before these
// members, which their device and OPC parts use.
class MainFrameTest : public ::testing::Test {
protected:
    // Goes through the start in its required order: the parts are set, then Create, then
    // RestoreWindowState, which uses the window's finished layout. Returns once the window is
    // visible or the wait has run out.
    std::unique_ptr<ui::MainFrame> Open() {
        ui::MainFrameParts parts;
        parts.MakeDevice = [this] { return std::make_unique<RecordingDevice>(device_); };
        parts.MakeOpc = [this] { return std::make_unique<ScriptedOpc>(opc_); };
        auto frame = std::make_unique<ui::MainFrame>(std::move(parts));
        frame->Create();
        frame->RestoreWindowState();
        uitest::WaitFor([&] { return frame->isVisible(); });
        return frame;
    }

    // Must be called before Open for the window to load the text at its start. Binary mode keeps
    // the \r\n line ends as written, and the temporary stream is closed at the end of the
    // statement.
    void WriteDocument(const std::string& text) {
        std::ofstream(Document(), std::ios::binary) << text;
    }
    std::string Document() const { return home_.path() + "/OPC_Tags.csv"; }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Closes through File, Exit; true when the window went away.
    static bool Exit(ui::MainFrame& frame) {
        // The window is hidden by a successful close but not destroyed, so the frame can still be
        // examined afterwards. A window that stays open costs the full 500 ms and gives false.
        frame.RunCommand(ui::kCmdFileExit);
        return uitest::WaitFor([&] { return !frame.isVisible(); }, 500);
    }

    // The handles are copied from the tag because they are what ties the value to it; the entry
    // does not refer to the record afterwards.
    static UpdateEntry ValueFor(const TagRecord& tag, float value) {
        UpdateEntry entry;
        entry.GroupHandle = tag.GroupHandle;
        entry.ItemHandle = tag.ItemHandle;
        entry.Value = Variant::FromFloat(value);
        entry.Quality = 192;
        return entry;
    }
    // Takes the device's mutex itself, so it must not be called by a test that already holds that
    // lock.
    size_t PassCount() {
        std::lock_guard lock(device_.mutex);
        return device_.passes.size();
    }

    // The update queue and the no-desktop flag belong to the process and not to the fixture;
    // without this, one test's leftovers would reach the next.
    void TearDown() override {
        DrainQueues();
        SetNoDesktop(false);
    }

    TempHome home_;
    RecordingDevice::Shared device_;
    ScriptedOpc::Shared opc_;
};

TEST_F(MainFrameTest, FirstRunLayoutAndCommandStates) {
    // Both tags lie in folder A below Srv, so the tree has Srv with the child A, and x and y are
    // listed only when A is selected.
    WriteDocument("OPC_TAG_NAME,OBJECT_TYPE,INSTANCE,OBJECT_NAME\r\n\\Srv\\A.x,2,0,x\r\n\\Srv\\A.y,2,1,y\r\n");
    auto frame = Open();
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Halvorn BACnet OPC Client"));
    // The first placement leaves 100 pixels free on each side: an available area of 1000 by 800
    // gives a window of 800 by 600.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry().adjusted(100, 100, -100, -100);
    EXPECT_EQ(frame->geometry(), area);
    EXPECT_EQ(frame->VerticalSplitter().sizes().first(), 150) << "the default 100 raised to the minimum";
    EXPECT_EQ(frame->HorizontalSplitter().sizes().first(), 400);
    // The resize keeps the log pane's height.
    const int logHeight = frame->HorizontalSplitter().sizes().last();
    frame->resize(frame->width(), frame->height() + 80);
    // The new pane sizes may arrive only with later events, so the upper pane is awaited first. It
    // has to take all of the 80 added pixels for the next check to hold.
    uitest::WaitFor([&] { return frame->HorizontalSplitter().sizes().first() > 400; }, 500);
    EXPECT_EQ(frame->HorizontalSplitter().sizes().last(), logHeight);

    // The start expanded and selected the first node and listed it.
    ASSERT_NE(frame->Tree().currentItem(), nullptr);
    EXPECT_EQ(frame->Tree().currentItem()->text(0), QStringLiteral("Srv"));
    // Srv holds no tags directly, so its list has the single folder row A.
    ASSERT_EQ(frame->ListModel().RowCount(), 1);
    EXPECT_EQ(frame->ListModel().Row(0).Text, "A");

    for (int command : {ui::kCmdAddTag, ui::kCmdAutoCreate, ui::kCmdDisconnect, ui::kCmdFileExit,
                        ui::kCmdConfigurePort, ui::kCmdConfigureDevice, ui::kCmdOptions})
        EXPECT_TRUE(frame->CommandEnabled(command)) << command;
    // Edit and Delete need a row selected in the list, and selecting a tree node alone does not
    // provide one.
    for (int command : {ui::kCmdEditTag, ui::kCmdDeleteTag, ui::kCmdServerSelection, ui::kCmdStartDevice})
        EXPECT_FALSE(frame->CommandEnabled(command)) << command;
    EXPECT_TRUE(frame->Action(ui::kCmdViewStatusBar)->isChecked());
    EXPECT_EQ(frame->Action(ui::kCmdFileOpen)->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));

    // A click on a row enables Edit and Delete, a click beside the rows disables them.
    QTreeView& list = frame->List();
    // visualRect gives viewport coordinates, which is why the clicks go to the viewport and not to
    // the view.
    const QRect first = list.visualRect(frame->ListModel().index(0, 0));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_TRUE(frame->CommandEnabled(ui::kCmdEditTag));
    EXPECT_TRUE(frame->CommandEnabled(ui::kCmdDeleteTag));
    // Edit and Delete of a folder row do nothing.
    auto seen = uitest::AnswerNextBox(QMessageBox::Yes, 200);
    frame->RunCommand(ui::kCmdDeleteTag);
    // Yes was prepared as the answer, so a question shown by mistake would also show up in the tag
    // count below.
    EXPECT_FALSE(seen->shown);
    EXPECT_EQ(frame->GatewayRef().Database().TagCount(), 2u);
    // A double click on the folder row shows the folder's node and its tags.
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_EQ(frame->Tree().currentItem()->text(0), QStringLiteral("A"));
    EXPECT_EQ(frame->ListModel().RowCount(), 2);
    // Five pixels above the lower edge lies below the two rows, so the click hits no row and
    // clears the selection.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(5, list.viewport()->height() - 5));
    EXPECT_FALSE(frame->CommandEnabled(ui::kCmdEditTag));

    // Sizes unlike the defaults, so that a restored placement can be told from a first run.
    frame->resize(700, 500);
    frame->HorizontalSplitter().setSizes({300, 150});
    // The splitter fits the requested 300 and 150 to the height it really has, so the size it
    // settled on is compared later.
    const int top = frame->HorizontalSplitter().sizes().first();
    EXPECT_TRUE(Exit(*frame));
    // The first window object still exists, only hidden. What the second one restores must
    // therefore have been stored during the close and not by the destructor.
    auto again = Open();
    EXPECT_EQ(again->size(), QSize(700, 500)) << "the placement of the last run";
    EXPECT_EQ(again->HorizontalSplitter().sizes().first(), top);
    EXPECT_TRUE(Exit(*again));
}

TEST_F(MainFrameTest, CloseAsksOnlyAfterAChangeAndNoCloses) {
    auto frame = Open();
    // The answer is prepared only to notice a box; none is expected within the 300 ms.
    auto seen = uitest::AnswerNextBox(QMessageBox::No, 300);
    EXPECT_TRUE(Exit(*frame));
    EXPECT_FALSE(seen->shown) << "nothing changed, nothing asked";

    // The new window is built before the assignment destroys the old one, so both exist for a
    // moment.
    frame = Open();
    // Has to be set up before the command: a modal dialog keeps RunCommand from returning until
    // something closes it. The children are looked up by object name.
    uitest::OnNextModal([](QWidget* dialog) {
        uitest::Child<QPlainTextEdit>(dialog, "1015")->setPlainText(QStringLiteral("\\Srv\\New"));
        uitest::Child<QPushButton>(dialog, "1")->click();
    });
    frame->RunCommand(ui::kCmdAddTag);
    EXPECT_EQ(frame->GatewayRef().Database().Modified(), 1);
    EXPECT_EQ(frame->Tree().topLevelItemCount(), 1) << "the new tag's node";
    seen = uitest::AnswerNextBox(QMessageBox::No);
    EXPECT_TRUE(Exit(*frame));
    EXPECT_TRUE(seen->shown);
    EXPECT_EQ(seen->text, QStringLiteral("Would you like to save your changes!"));
    EXPECT_EQ(seen->caption, QStringLiteral("Halvorn OPC Client"));
    EXPECT_EQ(seen->buttons, QMessageBox::Yes | QMessageBox::No);
    // The test began without a document, so a file here would mean that No had saved after all.
    EXPECT_FALSE(fs::exists(Document()));
}

TEST_F(MainFrameTest, YesForANeverSavedDocumentOffersTheSaveDialogAndCancelCloses) {
    auto frame = Open();
    // File New leaves the document path empty, so a later Yes has no file to write to and must ask
    // for a name. Setting Modified is what brings up the question at all.
    frame->RunCommand(ui::kCmdFileNew);
    ASSERT_EQ(frame->GatewayRef().Database().DocumentPath(), "");
    frame->GatewayRef().Database().SetModified(1);
    QString initialName, suffix;
    QStringList filters;
    auto answered = uitest::AnswerNextBox(QMessageBox::Yes); // the question
    // Two handlers wait at once: the one above answers the question, this one the file dialog that
    // follows. Returning false for any other modal window leaves it alone and keeps this handler
    // waiting.
    uitest::OnNextModalWhere(
        [&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog)
                return false;
            suffix = dialog->defaultSuffix();
            filters = dialog->nameFilters();
            // The name Qt gives the file name field in its own, non-native file dialog.
            initialName = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
            // Cancelling the save dialog does not stop the close, as the Exit check below shows.
            dialog->reject();
            return true;
        },
        3000);
    EXPECT_TRUE(Exit(*frame));
    EXPECT_EQ(suffix, QStringLiteral("csv"));
    EXPECT_EQ(initialName, QStringLiteral("*.csv"));
    EXPECT_EQ(filters, (QStringList{"Text Files (*.csv)", "All Files (*.*)"}));
}

TEST_F(MainFrameTest, AFailedSaveIsReportedAndKeepsTheWindowAndTheFile) {
    WriteDocument("OPC_TAG_NAME,OBJECT_TYPE,INSTANCE,OBJECT_NAME\r\n\\Srv\\T,2,0,T\r\n");
    const std::string before = Read(Document());
    auto frame = Open();
    TagDatabase& db = frame->GatewayRef().Database();
    ASSERT_EQ(db.DocumentPath(), Document());
    // The document can no longer be replaced: its folder name now is a file.
    const std::string blocked = home_.path() + "/blocked";
    // Nothing can be created below a regular file, whatever rights the user has, so the save fails
    // even for root.
    std::ofstream(blocked) << "x";
    db.SetDocumentPath(blocked + "/OPC_Tags.csv");
    db.SetModified(1);

    // The answers are used in order: Yes to the save question, then Ok to the error box that the
    // failed save brings up.
    auto boxes = uitest::AnswerNextBoxes({QMessageBox::Yes, QMessageBox::Ok});
    frame->close();
    ASSERT_EQ(boxes->size(), 2u);
    EXPECT_EQ(boxes->at(1).text, QStringLiteral("Unable to save file!"));
    EXPECT_EQ(boxes->at(1).caption, QStringLiteral("Halvorn OPC - Error"));
    EXPECT_TRUE(frame->isVisible()) << "nothing is lost: the window stays";
    // Still modified, so the next close asks again and the change can be saved elsewhere.
    EXPECT_EQ(db.Modified(), 1);
    EXPECT_EQ(db.TagCount(), 1u);
    EXPECT_EQ(Read(Document()), before);

    // Save from the menu reports the same, then No lets the window go.
    auto error = uitest::AnswerNextBox(QMessageBox::Ok);
    frame->RunCommand(ui::kCmdFileSave);
    EXPECT_TRUE(error->shown);
    // The document is still modified, and No gives up the change instead of trying the save again.
    auto no = uitest::AnswerNextBox(QMessageBox::No);
    EXPECT_TRUE(Exit(*frame));
}

TEST_F(MainFrameTest, WithoutADesktopClosingNeverAsks) {
    auto frame = Open();
    frame->GatewayRef().Database().SetModified(1);
    // Set after the start, so only the close runs without a desktop; TearDown resets it for the
    // following tests.
    SetNoDesktop(true);
    auto seen = uitest::AnswerNextBox(QMessageBox::Yes, 300);
    EXPECT_TRUE(Exit(*frame));
    EXPECT_FALSE(seen->shown);
}

TEST_F(MainFrameTest, DeleteAnsweredNoChangesNothingYesRemovesTheRow) {
    WriteDocument("OPC_TAG_NAME,OBJECT_TYPE,INSTANCE,OBJECT_NAME\r\n\\Srv\\T,2,0,T\r\n\\Srv\\U,2,1,U\r\n");
    auto frame = Open();
    QTreeView& list = frame->List();
    const QRect first = list.visualRect(frame->ListModel().index(0, 0));
    // Delete works on the selected row, so row 0, which is T, has to be selected first.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, first.center());
    auto seen = uitest::AnswerNextBox(QMessageBox::No);
    frame->RunCommand(ui::kCmdDeleteTag);
    EXPECT_EQ(seen->text, QStringLiteral("Do you really want to delete this item?"));
    EXPECT_EQ(frame->GatewayRef().Database().TagCount(), 2u);
    EXPECT_EQ(frame->GatewayRef().Database().Modified(), 0);

    // The row is still selected after No, so the command can be repeated without another click.
    seen = uitest::AnswerNextBox(QMessageBox::Yes);
    frame->RunCommand(ui::kCmdDeleteTag);
    EXPECT_EQ(frame->ListModel().RowCount(), 1);
    EXPECT_EQ(frame->ListModel().Row(0).Text, "U");
    EXPECT_EQ(frame->GatewayRef().Database().FindTag("\\Srv\\T"), nullptr);
    EXPECT_EQ(frame->GatewayRef().Database().Modified(), 1);
    // The selection went with the removed row and did not move on to U.
    EXPECT_FALSE(frame->CommandEnabled(ui::kCmdDeleteTag));
    // Otherwise the close would ask whether to save, and no answer is prepared for that box.
    frame->GatewayRef().Database().SetModified(0);
    EXPECT_TRUE(Exit(*frame));
}

TEST_F(MainFrameTest, BrokenDocumentOpenedFromTheMenuShowsItsLinesAndKeepsTheRest) {
    auto frame = Open();
    const std::string broken = home_.path() + "/broken.csv";
    std::ofstream(broken, std::ios::binary) << "OPC_TAG_NAME,OBJECT_TYPE,INSTANCE,OBJECT_NAME\r\n"
                                               "\\Srv\\Good1,2,0,Good1\r\n"
                                               "\\Srv\\Bad,9,1,Bad\r\n"
                                               "\\Srv\\Good2,2,0,Twice\r\n"
                                               "\\Srv\\Good3,3,0,Good3\r\n";
    uitest::OnNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        // A failed ASSERT leaves only this handler, not the test.
        ASSERT_NE(dialog, nullptr);
        dialog->selectFile(QString::fromStdString(broken));
        // accept is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    frame->RunCommand(ui::kCmdFileOpen);
    TagDatabase& db = frame->GatewayRef().Database();
    EXPECT_EQ(db.TagCount(), 2u);
    EXPECT_NE(db.FindTag("\\Srv\\Good1"), nullptr);
    EXPECT_NE(db.FindTag("\\Srv\\Good3"), nullptr);
    // Log lines reach the list through the event loop, so they may come after the command returns.
    // The result is not checked here; the text checks below decide.
    uitest::WaitFor([&] { return frame->Log().Lines().rowCount() >= 3; }, 1000);
    QStringList lines;
    for (int i = 0; i < frame->Log().Lines().rowCount(); ++i)
        lines << frame->Log().Lines().Line(i);
    const QString all = lines.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QStringLiteral("line 3 skipped"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("line 4 skipped"))) << all.toStdString();
    EXPECT_EQ(frame->ListModel().RowCount(), 2);
    EXPECT_EQ(Read(broken).find("Bad") != std::string::npos, true) << "the file is kept";
    EXPECT_TRUE(Exit(*frame));
}

TEST_F(MainFrameTest, LogListKeeps5001LinesNewestLastAndClearEmptiesIt) {
    ui::DebugListCtrl log;
    for (int i = 0; i < 5002; ++i)
        log.PostLine("line " + std::to_string(i));
    // Posted lines are held back until they are taken; this moves them into the list at once,
    // without the event loop.
    log.TakePending();
    ASSERT_EQ(log.Lines().rowCount(), 5001);
    EXPECT_EQ(log.Lines().Line(0), QStringLiteral("line 1"));
    EXPECT_EQ(log.Lines().Line(5000), QStringLiteral("line 5001"));
    log.PostLine("one more");
    log.TakePending();
    EXPECT_EQ(log.Lines().rowCount(), 5001);
    EXPECT_EQ(log.Lines().Line(5000), QStringLiteral("one more"));
    // The clear keeps its place among the posted lines: it removes what came before it and spares
    // the line posted after it.
    log.PostClear();
    log.PostLine("after the clear");
    log.TakePending();
    EXPECT_EQ(log.Lines().rowCount(), 1);
}

// Values pushed by another thread reach the device with the tick stopped;
// the second push found the queue filled, so both make one pass.
TEST_F(MainFrameTest, ValuesFromAnotherThreadReachTheDeviceWithoutTheTick) {
    WriteDocument("OPC_TAG_NAME,OBJECT_TYPE,INSTANCE,OBJECT_NAME\r\n\\Srv\\A.x,2,0,x\r\n\\Srv\\A.y,2,1,y\r\n");
    auto frame = Open();
    auto* tick = uitest::Child<QTimer>(frame.get(), "GatewayTick");
    ASSERT_NE(tick, nullptr);
    ASSERT_TRUE(tick->isActive());
    // With the tick stopped, a pass can only come from the pushes themselves.
    tick->stop();
    // Lets events that are already waiting run before the passes are counted, so that none of them
    // is taken for the expected one.
    QApplication::processEvents();
    const size_t before = PassCount();
    const TagRecord& x = *frame->GatewayRef().Database().FindTag("\\Srv\\A.x");
    const TagRecord& y = *frame->GatewayRef().Database().FindTag("\\Srv\\A.y");
    // The join blocks the window's thread, so no events run until both values are queued. This
    // makes a single pass the certain result, and keeps the tag references valid for the thread.
    std::thread([&] {
        PushUpdate(ValueFor(x, 4.5f));
        PushUpdate(ValueFor(y, 7.0f));
    }).join();
    ASSERT_TRUE(uitest::WaitFor([&] { return PassCount() > before; }, 2000));
    QTest::qWait(20); // a second pass would come now
    // Held to the end of the test, so the passes are read directly from here on and not through
    // PassCount.
    std::lock_guard lock(device_.mutex);
    ASSERT_EQ(device_.passes.size(), before + 1);
    // Keyed by object instance: x has instance 0 and y has instance 1. Writes of other properties
    // in the same pass are left out.
    std::map<int32_t, float> presentValues;
    for (const PropertyWrite& w : device_.passes.back())
        if (w.PropertyId == kPropPresentValue)
            presentValues[w.Instance] = w.Value.u.real;
    EXPECT_EQ(presentValues, (std::map<int32_t, float>{{0, 4.5f}, {1, 7.0f}}));
    // Shows that nothing restarted the tick, so the pass did not come from it.
    EXPECT_FALSE(tick->isActive());
}

// Values keep arriving on another thread, each to an empty queue, while the
// window closes and is destroyed: nothing is posted to it afterwards.
TEST_F(MainFrameTest, WindowClosesWhileValuesKeepArriving) {
    WriteDocument("OPC_TAG_NAME,OBJECT_TYPE,INSTANCE,OBJECT_NAME\r\n\\Srv\\A.x,2,0,x\r\n");
    auto frame = Open();
    // a copy: the tag goes with the window
    const UpdateEntry first = ValueFor(*frame->GatewayRef().Database().FindTag("\\Srv\\A.x"), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> pushes{0};
    std::thread pusher([&] {
        while (!stop.load()) {
            // Pushing only to an empty queue makes each value one that has to wake the window; a
            // value added to a filled queue would not.
            if (UpdateQueueSize() == 0) {
                UpdateEntry next = first;
                // The running count makes each value differ from the one before: 0, 1, 2 and so
                // on.
                next.Value = Variant::FromFloat(static_cast<float>(pushes.load()));
                PushUpdate(std::move(next));
                ++pushes;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    const size_t before = PassCount();
    // At least three more passes show that values are flowing before the close begins. EXPECT is
    // used and not ASSERT, because leaving the test with the thread unjoined would end the
    // process.
    EXPECT_TRUE(uitest::WaitFor([&] { return PassCount() > before + 2; }, 2000));
    EXPECT_TRUE(Exit(*frame));
    // The pusher is still running here, so its next values meet a window that is being destroyed
    // or already gone.
    frame.reset();
    // Nothing drains the queue now: empty it a few times for more arrivals.
    for (int i = 0; i < 20; ++i) {
        // Each drain lets the pusher find an empty queue again, and the wait runs the event loop,
        // where anything posted to the dead window would show.
        DrainQueues();
        QTest::qWait(1);
    }
    // Must come before the join, which would otherwise wait forever. The thread uses locals of
    // this test by reference, so it has to end before they do.
    stop = true;
    pusher.join();
}

} // namespace

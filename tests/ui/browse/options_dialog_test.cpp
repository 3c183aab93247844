/*
 * Drives the options dialog through its widgets, found by object name, and compares what it shows
 * and saves with the registry values under the program key. The tests cover validation, loading
 * and clamping, cancelling, the choice of the log file, and the command that registers the start
 * mode. Modal dialogs block their caller, so the tests that open one queue the user's actions
 * beforehand.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

#include "../../engine/temp_home.h"
#include "platform/registry.h"
#include "browse_test_util.h"
#include "ui_test_support.h"
#include "service_module.h"
#include "ui/options/options_dialog.h"

namespace {

// An absent value gives an empty optional, which tells "never written" from a stored 0.
std::optional<uint32_t> Stored(const char* name) {
    return registry::ReadDword(RegistryRoot::LocalMachine, kProgramRegistryKey, name);
}

QLineEdit* Field(QDialog& dialog, const char* id) { return dialog.findChild<QLineEdit*>(id); }

struct OptionsCase {
    const char* refresh;
    const char* deadband;
    bool accepted;
    // In thousandths: an entry of 1000 is stored as 1000000.
    uint32_t storedDeadband; // when accepted
};

class OptionsDialogTest : public ::testing::Test {
protected:
    TempHome home_;
};

TEST_F(OptionsDialogTest, EntriesAreCheckedWithTheirMessagesAndSavedOnlyWhenBothAreValid) {
    // Both ends of each range are accepted, and blanks around the refresh rate are ignored. The
    // scaled deadband is cut and not rounded, so 0.7 is stored as 699. A deadband without a digit
    // before the point is refused, though 0.0 is accepted.
    const OptionsCase cases[] = {
        {"500", "0", true, 0},          {"60000", "0.0", true, 0},     {" 2000 ", "0.7", true, 699},
        {"1000", "1000", true, 1000000}, {"499", "1", false, 0},         {"60001", "1", false, 0},
        {"abc", "1", false, 0},         {"1000", ".0", false, 0},      {"1000", "abc", false, 0},
        {"1000", "5x", false, 0},       {"1000", "1000.5", false, 0}, {"1000", "-1", false, 0},
    };
    const std::string refreshText = "The Refresh Rate is invalid.  Please select a number between 500 and 60000.";
    const std::string deadbandText =
        "The Deadband is invalid.  Please select a number between 0.000000 and 1000.000000.";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.refresh) + " / " + c.deadband);
        // Each case starts without stored values; otherwise those of an accepted case would make a
        // refused one look as if it had saved.
        registry::DeleteKey(RegistryRoot::LocalMachine, kProgramRegistryKey);
        OptionsDialog dialog;
        dialog.show();
        Field(dialog, "1021")->setText(c.refresh);
        Field(dialog, "1022")->setText(c.deadband);
        auto boxes = WithMessageBoxes([&] { dialog.accept(); });
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(Stored("Deadband"), c.storedDeadband);
            // stoi skips the leading blank and stops at the trailing one, so " 2000 " compares as
            // 2000.
            EXPECT_EQ(Stored("RefreshRate"), static_cast<uint32_t>(std::stoi(c.refresh)));
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            // Among the refused cases a deadband of "1" marks those where the refresh rate is at
            // fault. New cases must keep to this, as it selects the expected message, caption and
            // focused field.
            const bool refreshBad = std::string(c.deadband) == "1";
            EXPECT_EQ(boxes[0].text.toStdString(), refreshBad ? refreshText : deadbandText);
            EXPECT_EQ(boxes[0].caption.toStdString(), refreshBad ? "Halvorn OPC Client" : "Halvorn OPC Server");
            EXPECT_EQ(dialog.focusWidget(), Field(dialog, refreshBad ? "1021" : "1022"));
            // Nothing is saved even when only the deadband is wrong and the refresh rate, as in
            // "1000", is valid.
            EXPECT_FALSE(Stored("RefreshRate"));
            EXPECT_FALSE(Stored("logging"));
        }
    }
}

TEST_F(OptionsDialogTest, StoredValuesAreShownClampedAndWrittenBack) {
    const std::string key = kProgramRegistryKey;
    registry::WriteDword(RegistryRoot::LocalMachine, key, "RefreshRate", 100);
    registry::WriteDword(RegistryRoot::LocalMachine, key, "Deadband", 699);
    registry::WriteDword(RegistryRoot::LocalMachine, key, "logging", 1);
    registry::WriteString(RegistryRoot::LocalMachine, key, "LogFileName", "/var/log/stack.txt");
    OptionsDialog dialog;
    // The stored 100 is below the range and is shown as its lower end, 500, while the stored 699
    // is divided by 1000 for display.
    EXPECT_EQ(Field(dialog, "1021")->text(), "500");
    EXPECT_EQ(Field(dialog, "1022")->text(), "0.699");
    EXPECT_TRUE(dialog.findChild<QCheckBox*>("130")->isChecked());
    EXPECT_FALSE(dialog.findChild<QCheckBox*>("1015")->isChecked());
    QLineEdit* logFile = Field(dialog, "131");
    EXPECT_EQ(logFile->text(), "/var/log/stack.txt");
    EXPECT_TRUE(logFile->isReadOnly());
    // The field stays disabled although box 130 is checked; the name is changed through the file
    // dialog.
    EXPECT_FALSE(logFile->isEnabled());

    dialog.findChild<QCheckBox*>("130")->setChecked(false);
    dialog.accept();
    // Accepting writes the clamped rate over the stored 100. The deadband survives the way to text
    // and back: 699 is shown as 0.699 and stored as 699 again.
    EXPECT_EQ(Stored("RefreshRate"), 500u);
    EXPECT_EQ(Stored("Deadband"), 699u);
    EXPECT_EQ(Stored("logging"), 0u);
}

TEST_F(OptionsDialogTest, DefaultsAndCancelSaveNothing) {
    OptionsDialog dialog;
    EXPECT_EQ(Field(dialog, "1021")->text(), "2000");
    EXPECT_EQ(Field(dialog, "1022")->text(), "0.1");
    EXPECT_EQ(Field(dialog, "131")->text().toStdString(), home_.path() + "/baclog.txt");
    Field(dialog, "1021")->setText("900");
    dialog.reject();
    EXPECT_FALSE(Stored("RefreshRate"));
    // Cancelling does not even create the key, so this test needs a registry in which it does not
    // exist yet.
    EXPECT_FALSE(registry::KeyExists(RegistryRoot::LocalMachine, kProgramRegistryKey));
}

TEST_F(OptionsDialogTest, TheLogFileIsChosenWithTheFileDialog) {
    OptionsDialog dialog;
    dialog.show();
    const std::string chosen = home_.path() + "/stack_log.txt";
    // The click further down blocks in the file dialog's event loop, so the lambda is queued first
    // and waits there until the dialog is the active modal widget.
    QTimer::singleShot(0, [&] {
        uitest::WaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000);
        auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(files, nullptr);
        EXPECT_EQ(files->defaultSuffix(), "txt");
        EXPECT_EQ(files->nameFilters(), QStringList({"Text Files (*.txt)", "All Files (*.*)"}));
        files->selectFile(QString::fromStdString(chosen));
        // QFileDialog::accept is protected, so it is called by name through the meta-object
        // system.
        QMetaObject::invokeMethod(files, "accept");
    });
    dialog.findChild<QPushButton*>("132")->click();
    EXPECT_EQ(Field(dialog, "131")->text().toStdString(), chosen);
}

TEST_F(OptionsDialogTest, TheCommandRegistersTheChosenStartMode) {
    registry::WriteString(RegistryRoot::LocalMachine, kProgramRegistryKey, "ServiceUnitDirectory", home_.path());
    ServiceModule().RunsAsService = false;
    // The order matters: the second pass starts with the service registered by the first and so
    // checks that clearing the box removes it.
    for (bool asService : {true, false}) {
        SCOPED_TRACE(asService);
        QTimer::singleShot(0, [&] {
            OptionsDialog* dialog = nullptr;
            uitest::WaitFor([&] { return (dialog = qobject_cast<OptionsDialog*>(QApplication::activeModalWidget())); });
            dialog->findChild<QCheckBox*>("1015")->setChecked(asService);
            dialog->accept();
        });
        bool ok = false;
        // The recorder closes message boxes only, so the options dialog itself stays open until
        // the queued lambda accepts it.
        auto boxes = WithMessageBoxes([&] { ok = RunOptionsCommand(nullptr); });
        ASSERT_TRUE(ok);
        EXPECT_EQ(LocalServiceValueExists(), asService);
        // The notice belongs to switching the service on while the program does not run as one;
        // switching it off shows no box.
        ASSERT_EQ(boxes.size(), asService ? 1u : 0u);
        if (asService) {
            EXPECT_EQ(boxes[0].text.toStdString(),
                      "You will need to shutdown the application and start the service from the control panel!");
        }
        // A new dialog has to read the start mode back from what was registered, not from the
        // dialog that set it.
        OptionsDialog reopened;
        EXPECT_EQ(reopened.findChild<QCheckBox*>("1015")->isChecked(), asService);
    }
}

} // namespace

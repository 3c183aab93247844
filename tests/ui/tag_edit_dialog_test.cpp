// The tag edit dialog's checks: every refusal shows its message, keeps the
// dialog open and changes nothing; add mode adds the tag to the gateway.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "../gateway/gateway_fixture.h"
#include "engine/tag_database.h"
#include "ui/select_object_dialog.h"
#include "ui/tag_edit_dialog.h"
#include "ui_test_support.h"

namespace {

// These texts are compared in full with what the box shows, down to the two spaces between
// sentences.
constexpr const char* kInstanceMessage =
    "The Instance you have selected is invalid.  Please select a number between 0 and 4194303.";
constexpr const char* kTypeMessage =
    "The Object Type you have selected is invalid.  Please select a number between 0 and 5.";
// Expected when the machine or server part is missing or empty, as in \\PC1 or \\\Srv\x. The
// longer form below is for a server given without an item, as in \Srv or \Srv\.
constexpr const char* kFormMessage =
    "Invalid Server Name, the format for the tag name is \"\\<OPC Server Name>\\<OPC Tag Name>\"";
constexpr const char* kFormLongMessage =
    "Invalid Server Name, the format for the tag name is :-\n\"\\<OPC Server Name>\\<OPC Tag Name>\"";
constexpr const char* kObjectExists = "Invalid BACnet Object Type and Instance, the object already exists.";
constexpr const char* kNameExists = "The OPC Tag Name already exists.";
constexpr const char* kAddFailed = "Error while trying to add new point.";

// Every test starts with two tags of object type 2, Used with instance 7 and Other with instance
// 8, so that a name clash and an object clash can be provoked separately.
class TagEditDialogTest : public ::testing::Test {
protected:
    TagEditDialogTest() : opc_(opcShared_) {
        TagRecord used;
        used.TagName = "\\Srv\\Used";
        used.ObjectType = 2;
        used.Instance = 7;
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_EQ(db_.AddTag(used), 0);
        TagRecord other = used;
        other.TagName = "\\Srv\\Other";
        other.Instance = 8;
        EXPECT_EQ(db_.AddTag(other), 0);
    }

    // Enters the texts and presses OK; the message shown (empty: none).
    std::string PressOk(ui::TagEditDialog& dialog, const std::string& name, const std::string& type,
                        const std::string& instance, bool* accepted = nullptr) {
        // The control ids serve as object names: 1015 is the tag name, 1018 the object type and
        // 1017 the instance.
        uitest::Child<QPlainTextEdit>(&dialog, "1015")->setPlainText(QString::fromStdString(name));
        uitest::Child<QLineEdit>(&dialog, "1018")->setText(QString::fromStdString(type));
        uitest::Child<QLineEdit>(&dialog, "1017")->setText(QString::fromStdString(instance));
        // Armed before TryAccept(), which blocks in the box when it refuses. If no box comes, the
        // watcher ends when seen is released on return, so it cannot answer a box of a later call.
        const std::shared_ptr<uitest::SeenBox> seen = uitest::AnswerNextBox(QMessageBox::Ok);
        const bool ok = dialog.TryAccept();
        if (accepted)
            *accepted = ok;
        if (seen->shown) {
            EXPECT_EQ(seen->caption, QStringLiteral("Halvorn OPC Client"));
        }
        return seen->text.toStdString();
    }

    TempHome home_;
    TagDatabase db_{BinaryTextMap{}};
    // Must stay declared before opc_, which the constructor builds from it; members are
    // initialised in declaration order.
    ScriptedOpc::Shared opcShared_;
    ScriptedOpc opc_;
};

TEST_F(TagEditDialogTest, AddModeRefusals) {
    // 5 + 1100 = 1105 characters. The form is valid, so the dialog's own checks pass and the
    // refusal comes from adding the tag.
    const std::string tooLong = "\\Srv\\" + std::string(1100, 'x');
    // Each row has a single fault and is otherwise acceptable, so the message shows which check
    // refused it. 4194304 is one above the highest instance, 4194303.
    const struct {
        const char* what;
        std::string name, type, instance, message;
    } cases[] = {
        {"instance above the range", "\\Srv\\New", "2", "4194304", kInstanceMessage},
        {"negative instance", "\\Srv\\New", "2", "-1", kInstanceMessage},
        {"instance not a number", "\\Srv\\New", "2", "12x", kInstanceMessage},
        {"object type 6", "\\Srv\\New", "6", "1", kTypeMessage},
        {"machine without server", "\\\\PC1", "2", "1", kFormMessage},
        {"empty machine name", "\\\\\\Srv\\x", "2", "1", kFormMessage},
        {"server without item separator", "\\Srv", "2", "1", kFormLongMessage},
        {"server and separator without item", "\\Srv\\", "2", "1", kFormLongMessage},
        {"empty server", "\\\\x", "2", "1", kFormMessage},
        {"duplicate name", "\\Srv\\Used", "2", "1", kNameExists},
        {"duplicate object", "\\Srv\\New", "2", "7", kObjectExists},
        {"name longer than the document holds", tooLong, "2", "1", kAddFailed},
        {"name with a comma", "\\Srv\\a,b", "2", "1", kAddFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ui::TagEditDialog dialog(nullptr, db_, opc_);
        // Starts as the wrong answer, so the check below fails if PressOk() does not write it.
        bool accepted = true;
        EXPECT_EQ(PressOk(dialog, c.name, c.type, c.instance, &accepted), c.message);
        EXPECT_FALSE(accepted);
        EXPECT_EQ(db_.TagCount(), 2u) << "nothing was added";
        // Holds for the last two rows as well: when adding the tag fails, no OPC item is loaded
        // for it.
        EXPECT_TRUE(opcShared_.loaded.empty());
    }
}

TEST_F(TagEditDialogTest, AddModeAcceptsTheBoundsAndAddsTheTag) {
    ui::TagEditDialog dialog(nullptr, db_, opc_);
    // A new dialog in add mode starts with the format placeholder as the name and 0 for both
    // numbers.
    EXPECT_EQ(uitest::Child<QPlainTextEdit>(&dialog, "1015")->toPlainText(),
              QStringLiteral("\\<OPC Server Name>\\<OPC Tag Name>"));
    EXPECT_EQ(uitest::Child<QLineEdit>(&dialog, "1018")->text(), QStringLiteral("0"));
    EXPECT_EQ(uitest::Child<QLineEdit>(&dialog, "1017")->text(), QStringLiteral("0"));
    bool accepted = false;
    // Type 5 and instance 4194303 are the highest values accepted; an empty message means that no
    // box appeared.
    EXPECT_EQ(PressOk(dialog, "\\Srv\\Top", "5", "4194303", &accepted), "");
    EXPECT_TRUE(accepted);
    const TagRecord* added = db_.FindTag("\\Srv\\Top");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->ObjectType, 5);
    EXPECT_EQ(added->Instance, 4194303);
    EXPECT_EQ(opcShared_.loaded, std::vector<std::string>{"\\Srv\\Top"});

    // The untouched placeholder passes the form check and is added too.
    ui::TagEditDialog placeholder(nullptr, db_, opc_);
    // Called directly, with the fields as the constructor left them. Type 0 with instance 0 is
    // still free in the database, so neither duplicate check applies.
    EXPECT_TRUE(placeholder.TryAccept());
    EXPECT_NE(db_.FindTag("\\<OPC Server Name>\\<OPC Tag Name>"), nullptr);
}

TEST_F(TagEditDialogTest, EditModeChecks) {
    {
        // Edit mode gets the tag's present name, type and instance, and the duplicate checks must
        // leave out the tag being edited.
        ui::TagEditDialog unchanged(nullptr, db_, opc_, "\\Srv\\Used", 2, 7);
        EXPECT_TRUE(unchanged.TryAccept()) << "its own type and instance are in use, by itself";
    }
    // The first row keeps its own name and takes the instance of Other; the second takes the name
    // of Other and keeps its own instance. Each therefore meets just one duplicate check.
    const struct {
        const char* what;
        std::string name, type, instance, message;
    } cases[] = {
        {"instance of another tag", "\\Srv\\Used", "2", "8", kObjectExists},
        {"name of another tag", "\\Srv\\Other", "2", "7", kNameExists},
        {"instance out of range", "\\Srv\\Used", "2", "4194304", kInstanceMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ui::TagEditDialog dialog(nullptr, db_, opc_, "\\Srv\\Used", 2, 7);
        bool accepted = true;
        EXPECT_EQ(PressOk(dialog, c.name, c.type, c.instance, &accepted), c.message);
        EXPECT_FALSE(accepted);
    }
    ui::TagEditDialog renamed(nullptr, db_, opc_, "\\Srv\\Used", 2, 7);
    bool accepted = false;
    EXPECT_EQ(PressOk(renamed, "\\Srv\\Renamed", "2", "9", &accepted), "");
    EXPECT_TRUE(accepted);
    EXPECT_NE(db_.FindTag("\\Srv\\Used"), nullptr) << "the dialog itself changes nothing";
    // In edit mode the accepted input is handed out through the getters, and applying it to the
    // database is left to the caller.
    EXPECT_EQ(renamed.TagName(), "\\Srv\\Renamed");
    EXPECT_EQ(renamed.Instance(), 9);
}

TEST_F(TagEditDialogTest, ObjectTypeButtonWritesTheChosenTypeAndTheStoredValues) {
    ui::TagEditDialog dialog(nullptr, db_, opc_);
    // Typed into the field but not stored in the dialog, which is what the last check of this test
    // relies on.
    uitest::Child<QLineEdit>(&dialog, "1017")->setText(QStringLiteral("55"));
    QStringList offered;
    // Armed before the click on 1020, which returns only after the chooser has closed. That is why
    // the callback may fill offered by reference and the checks can read it afterwards.
    uitest::OnNextModal([&](QWidget* modal) {
        // The id 1018 is a combo box in the chooser but a line edit in the edit dialog, so the
        // lookup has to start from the right window.
        auto* combo = uitest::Child<QComboBox>(modal, "1018");
        for (int i = 0; i < combo->count(); ++i)
            offered << combo->itemText(i);
        combo->setCurrentIndex(combo->findText(QStringLiteral("binary output")));
        // Closes the chooser; without it the outer click would not return.
        uitest::Child<QPushButton>(modal, "1")->click();
    });
    uitest::Child<QPushButton>(&dialog, "1020")->click();
    EXPECT_EQ(offered, (QStringList{"analog input", "analog output", "analog value", "binary input", "binary output",
                                    "binary value"}));
    // The number written is the entry's position in the list: "binary output" is the fifth entry,
    // so 4.
    EXPECT_EQ(uitest::Child<QLineEdit>(&dialog, "1018")->text(), QStringLiteral("4"));
    EXPECT_EQ(uitest::Child<QLineEdit>(&dialog, "1017")->text(), QStringLiteral("0"))
        << "typed text is replaced by the stored values";
}

TEST(SelectObjectDialog, TextMatchingNoEntryGivesZero) {
    ui::SelectObjectDialog dialog;
    auto* combo = uitest::Child<QComboBox>(&dialog, "1018");
    combo->setCurrentIndex(3);
    EXPECT_EQ(dialog.Result(), 3);
    // Free text replaces the selection, so the earlier result 3 must not survive; 0 is also the
    // position of "analog input".
    combo->setEditText(QStringLiteral("no such type"));
    EXPECT_EQ(dialog.Result(), 0);
}

} // namespace

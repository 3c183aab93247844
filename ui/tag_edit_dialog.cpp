/*
 * Edits one tag mapping and checks it before the dialog may close. Both constructors set the
 * members and then call Build, which creates the controls and fills them through WriteControls.
 * Each way of pressing OK ends in accept, which runs TryAccept: it reads the fields back into the
 * members, checks ranges, name form and collisions, and in add mode goes on to AddToGateway. The
 * pickers behind the two ".." buttons also store their result in the members and write the
 * controls again.
 */
#include "ui/tag_edit_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "engine/gateway/gateway_parts.h"
#include "engine/tag_database.h"
#include "engine/tag_document.h"
#include "platform/log.h"
#include "ui/message_box_unless_service.h"
#include "ui/select_object_dialog.h"

namespace ui {
namespace {

// One browser is shared by all dialogs of the process. The function-local static is built on first
// use, so SetTagBrowser may run at any time before a dialog needs it.
TagBrowser& Browser() {
    static TagBrowser browser;
    return browser;
}

constexpr const char* kServerNameForm =
    "Invalid Server Name, the format for the tag name is \"\\<OPC Server Name>\\<OPC Tag Name>\"";
constexpr const char* kServerNameFormLong =
    "Invalid Server Name, the format for the tag name is :-\n\"\\<OPC Server Name>\\<OPC Tag Name>\"";
constexpr const char* kObjectExists = "Invalid BACnet Object Type and Instance, the object already exists.";
constexpr const char* kNameExists = "The OPC Tag Name already exists.";
constexpr const char* kAddFailed = "Error while trying to add new point.";
constexpr const char* kAddedMissing = "Error : could not find the added point.";

// Enter in the name field presses OK instead of breaking the line.
class EnterPressesOk : public QObject {
public:
    // The dialog is the parent, so it deletes the filter and dialog_ stays valid for the filter's
    // life.
    explicit EnterPressesOk(QDialog* dialog) : QObject(dialog), dialog_(dialog) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // This is a virtual call, so it reaches TagEditDialog::accept with all its checks.
                // Returning true then keeps the key from the text field, which would otherwise
                // insert a line break into the name.
                dialog_->accept();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QDialog* dialog_;
};

// Signed decimal with optional surrounding blanks, within 32 bits.
std::optional<int32_t> ParseSigned(const std::string& text) {
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t')
        ++begin;
    if (*begin == '\0')
        return std::nullopt;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would make
    // a good number fail.
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE)
        return std::nullopt;
    while (*end == ' ' || *end == '\t')
        ++end;
    // Parsing in 64 bits lets a value such as 3000000000 be read exactly and then refused, where a
    // direct cast would change it. Leftover text, as in "12x", is refused too.
    if (*end != '\0' || value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

} // namespace

void SetTagBrowser(TagBrowser browser) { Browser() = std::move(browser); }

// The free instance is searched for type 0, the same type the dialog starts with. Picking another
// type later does not search again; a collision is then found by TryAccept.
TagEditDialog::TagEditDialog(QWidget* parent, TagDatabase& db, GatewayOpc& opc)
    : QDialog(parent), mode_(Mode::Add), db_(db), opc_(opc), tagName_(kNewTagName), objectType_(0),
      instance_(db.NextFreeInstance(0, 0)) {
    Build();
}

// The opened values stay unchanged while the user edits, so TryAccept can tell a changed entry
// from the tag's own one.
TagEditDialog::TagEditDialog(QWidget* parent, TagDatabase& db, GatewayOpc& opc, const std::string& tagName,
                             int32_t objectType, int32_t instance)
    : QDialog(parent), mode_(Mode::Edit), db_(db), opc_(opc), tagName_(tagName), objectType_(objectType),
      instance_(instance), openedName_(tagName), openedType_(objectType), openedInstance_(instance) {
    Build();
}

void TagEditDialog::Build() {
    setObjectName(QStringLiteral("TagEditDialog"));
    setWindowTitle(QStringLiteral("Edit Tag"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    nameEdit_ = new QPlainTextEdit(this);
    nameEdit_->setObjectName(QStringLiteral("1015"));
    nameEdit_->setTabChangesFocus(true);
    nameEdit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    nameEdit_->setWordWrapMode(QTextOption::WrapAnywhere);
    nameEdit_->setFixedHeight(nameEdit_->fontMetrics().lineSpacing() * 2 + 12);
    // Needed because this is a multi-line control: it wraps long names over two visible lines, and
    // would take Enter as text.
    nameEdit_->installEventFilter(new EnterPressesOk(this));
    auto* browse = new QPushButton(QStringLiteral(".."), this);
    browse->setObjectName(QStringLiteral("1021"));
    // In a dialog an auto-default button takes over Enter when it has the focus; without that,
    // Enter still goes to OK.
    browse->setAutoDefault(false);
    browse->setFixedWidth(32);
    connect(browse, &QPushButton::clicked, this, &TagEditDialog::BrowseTag);

    typeEdit_ = new QLineEdit(this);
    typeEdit_->setObjectName(QStringLiteral("1018"));
    auto* chooseType = new QPushButton(QStringLiteral(".."), this);
    chooseType->setObjectName(QStringLiteral("1020"));
    chooseType->setAutoDefault(false);
    chooseType->setFixedWidth(32);
    connect(chooseType, &QPushButton::clicked, this, &TagEditDialog::ChooseObjectType);
    instanceEdit_ = new QLineEdit(this);
    instanceEdit_->setObjectName(QStringLiteral("1017"));

    auto* group = new QGroupBox(QStringLiteral("BACnet Internal Object"), this);
    auto* grid = new QGridLayout(group);
    grid->addWidget(new QLabel(QStringLiteral("Object Type"), group), 0, 0);
    grid->addWidget(typeEdit_, 0, 1);
    grid->addWidget(chooseType, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Instance"), group), 1, 0);
    grid->addWidget(instanceEdit_, 1, 1);

    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(nameEdit_, 1);
    nameRow->addWidget(browse, 0, Qt::AlignTop);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("2"));
    connect(buttons, &QDialogButtonBox::accepted, this, &TagEditDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("OPC Tag Name"), this));
    layout->addLayout(nameRow);
    layout->addWidget(group);
    layout->addWidget(buttons);
    setMinimumWidth(420);
    // Comes last, since it needs the three edit fields to exist and the members to be set.
    WriteControls();
}

void TagEditDialog::WriteControls() {
    nameEdit_->setPlainText(QString::fromStdString(tagName_));
    typeEdit_->setText(QString::number(objectType_));
    instanceEdit_->setText(QString::number(instance_));
}

std::string TagEditDialog::RangeMessage(const char* what, int low, int high) {
    char text[256];
    std::snprintf(text, sizeof text, "%s Please select a number between %d and %d.", what, low, high);
    return text;
}

// Accepts a name with or without a leading node part. In "\\Node\Srv\Tag" the search from 2 gives
// s = 6 and then t = 10, leaving "Srv" between them and "Tag" behind. In "\Srv\Tag" s stays 0 and
// t is 4. An empty part is refused: "\Srv\" has t + 1 equal to its size of 5, so no tag name
// follows.
const char* TagEditDialog::TagNameFormError(const std::string& n) {
    size_t s = 0;
    if (n.size() >= 2 && n[0] == '\\' && n[1] == '\\') {
        s = n.find('\\', 2);
        if (s == std::string::npos || s <= 2)
            return kServerNameForm;
    }
    const size_t t = n.find('\\', s + 1);
    if (t == std::string::npos || t <= s + 1 || t + 1 >= n.size())
        return kServerNameFormLong;
    return nullptr;
}

void TagEditDialog::Refuse(const std::string& text) {
    MessageBoxUnlessService(text, kCaptionQuestion, kMbOk | kMbIconExclamation, this);
}

// Text that is no number and a number out of range get the same message. The focus is set before
// the message is shown, so the user returns to the field at fault.
std::optional<int32_t> TagEditDialog::ReadNumber(QLineEdit* edit, int low, int high, const char* what) {
    const std::optional<int32_t> value = ParseSigned(edit->text().toStdString());
    if (value && *value >= low && *value <= high)
        return value;
    QApplication::beep();
    edit->setFocus();
    Refuse(RangeMessage(what, low, high));
    return std::nullopt;
}

// The members take the entered values as the checks proceed, so after a refusal they may hold a
// mix of new and earlier values; read them as a result after OK only. In add mode a true result
// also means that the tag has been added, so this is more than a check.
bool TagEditDialog::TryAccept() {
    tagName_ = nameEdit_->toPlainText().toStdString();
    const std::optional<int32_t> instance = ReadNumber(instanceEdit_, 0, kMaxObjectInstance, kInstanceInvalid);
    if (!instance)
        return false;
    instance_ = *instance;
    const std::optional<int32_t> type = ReadNumber(typeEdit_, 0, kTagObjectTypeCount - 1, kTypeInvalid);
    if (!type)
        return false;
    objectType_ = *type;
    if (const char* form = TagNameFormError(tagName_)) {
        Refuse(form);
        return false;
    }
    TagRecord candidate;
    candidate.TagName = tagName_;
    candidate.ObjectType = objectType_;
    candidate.Instance = instance_;
    if (mode_ == Mode::Edit) {
        // The tag being edited occupies its own type and instance. If it was opened as type 2,
        // instance 7 and just its name changes, the lookup must be skipped, or the tag would
        // collide with itself. The name check below works the same way.
        if ((objectType_ != openedType_ || instance_ != openedInstance_) && db_.InstanceInUse(objectType_, instance_)) {
            Refuse(kObjectExists);
            return false;
        }
        if (tagName_ != openedName_ && db_.FindTag(tagName_)) {
            Refuse(kNameExists);
            return false;
        }
        // A name the tag document cannot hold would be lost on the next save.
        if (const char* reason = UnwritableReason(candidate)) {
            LogMessage(LogError, "Unable to change OPC Tag : %.200s (%s)", tagName_.c_str(), reason);
            Refuse(kAddFailed);
            return false;
        }
        // Edit mode leaves the database as it is; the caller applies the entry.
        return true;
    }
    if (db_.FindTag(tagName_)) {
        Refuse(kNameExists);
        return false;
    }
    if (db_.InstanceInUse(objectType_, instance_)) {
        Refuse(kObjectExists);
        return false;
    }
    return AddToGateway();
}

// The order matters. The record is tested before AddTag, so a name that cannot be saved leaves the
// database untouched. The create batch is flushed before the tag is looked up again, and the OPC
// item and the handles are then set up on the stored record, because the local one ends with this
// method.
bool TagEditDialog::AddToGateway() {
    TagRecord record;
    record.TagName = tagName_;
    record.ObjectType = objectType_;
    record.Instance = instance_;
    if (const char* reason = UnwritableReason(record)) {
        LogMessage(LogError, "Unable to add OPC Tag : %.200s (%s)", tagName_.c_str(), reason);
        Refuse(kAddFailed);
        return false;
    }
    if (db_.AddTag(record) != 0) {
        Refuse(kAddFailed);
        return false;
    }
    db_.FlushCreateBatch();
    TagRecord* stored = db_.FindTag(tagName_);
    if (!stored) {
        Refuse(kAddedMissing);
        return false;
    }
    opc_.LoadOpcTag(*stored);
    db_.BindTagHandles(*stored);
    return true;
}

// Not calling the base method is what keeps the dialog open after a refusal.
void TagEditDialog::accept() {
    if (TryAccept())
        QDialog::accept();
}

void TagEditDialog::ChooseObjectType() {
    int type = 0;
    if (!SelectObjectDialog::Run(this, type))
        return;
    objectType_ = type;
    WriteControls();
}

void TagEditDialog::BrowseTag() {
    // Works on a copy, so a call to SetTagBrowser while the browser is open cannot destroy the
    // function that is running. With no browser set the button does nothing.
    const TagBrowser browser = Browser();
    if (!browser)
        return;
    // A local name keeps a cancelled browser from changing tagName_.
    std::string name;
    if (!browser(this, opc_, name))
        return;
    tagName_ = name;
    WriteControls();
}

// When this returns QDialog::Accepted, the tag is already in the database with its OPC item
// loaded.
int TagEditDialog::RunAdd(QWidget* parent, TagDatabase& db, GatewayOpc& opc) {
    TagEditDialog dialog(parent, db, opc);
    return dialog.exec();
}

int TagEditDialog::RunEdit(QWidget* parent, TagDatabase& db, GatewayOpc& opc, const std::string& tagName,
                           int32_t objectType, int32_t instance) {
    TagEditDialog dialog(parent, db, opc, tagName, objectType, instance);
    return dialog.exec();
}

} // namespace ui

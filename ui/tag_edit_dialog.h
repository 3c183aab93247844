// "Edit Tag": one mapping of an OPC tag name to a BACnet object type and
// instance.  In add mode OK adds the tag to the gateway (object, OPC item,
// handles); in edit mode OK only accepts entries that do not collide with
// another tag (the caller applies them).  Every refusal shows its message
// and keeps the dialog open.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QDialog>

class GatewayOpc;
class QLineEdit;
class QPlainTextEdit;
class TagDatabase;

namespace ui {

// The tag browser behind the ".." of the tag name: true with name set on OK.
using TagBrowser = std::function<bool(QWidget* parent, GatewayOpc& opc, std::string& name)>;
void SetTagBrowser(TagBrowser browser);

class TagEditDialog : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Add, Edit };
    static constexpr const char* kInstanceInvalid = "The Instance you have selected is invalid. ";
    static constexpr const char* kTypeInvalid = "The Object Type you have selected is invalid. ";

    // Add mode: the placeholder name, type 0 and the next free instance.
    TagEditDialog(QWidget* parent, TagDatabase& db, GatewayOpc& opc);
    // Edit mode with the record's values.
    TagEditDialog(QWidget* parent, TagDatabase& db, GatewayOpc& opc, const std::string& tagName, int32_t objectType,
                  int32_t instance);

    static int RunAdd(QWidget* parent, TagDatabase& db, GatewayOpc& opc);
    static int RunEdit(QWidget* parent, TagDatabase& db, GatewayOpc& opc, const std::string& tagName,
                       int32_t objectType, int32_t instance);

    Mode DialogMode() const { return mode_; }
    const std::string& TagName() const { return tagName_; }
    int32_t ObjectType() const { return objectType_; }
    int32_t Instance() const { return instance_; }
    const std::string& OpenedName() const { return openedName_; }

    // The checks of OK; true when the dialog may close.
    bool TryAccept();

    // "%s Please select a number between %d and %d."
    static std::string RangeMessage(const char* what, int low, int high);
    // Why the name has neither tag name form (the message), or null.
    static const char* TagNameFormError(const std::string& name);

public slots:
    void accept() override;

private:
    void Build();
    void WriteControls();
    std::optional<int32_t> ReadNumber(QLineEdit* edit, int low, int high, const char* what);
    void Refuse(const std::string& text);
    bool AddToGateway();
    void ChooseObjectType();
    void BrowseTag();

    Mode mode_;
    TagDatabase& db_;
    GatewayOpc& opc_;
    std::string tagName_;
    int32_t objectType_ = 0;
    int32_t instance_ = 0;
    std::string openedName_;
    int32_t openedType_ = 0;
    int32_t openedInstance_ = 0;
    QPlainTextEdit* nameEdit_ = nullptr;
    QLineEdit* typeEdit_ = nullptr;
    QLineEdit* instanceEdit_ = nullptr;
};

} // namespace ui

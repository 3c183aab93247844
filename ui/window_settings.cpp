/*
 * Carries a window's placement between Qt geometry and a registry record of eleven 32-bit words,
 * and a splitter position as one DWORD. Load replaces the defaults only when the whole record
 * passes its checks, Capture refreshes the fields from a live window for Save, and Apply puts them
 * back and shows the window. Right and Bottom are exclusive edges, so the width is Right - Left.
 */
#include "ui/window_settings.h"

#include <cstring>
#include <vector>

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include "platform/registry.h"

namespace ui {
namespace {

constexpr const char* kPlacementSuffix = "WindowPlacement";
constexpr const char* kSplitterSuffix = "SplitterPos";
constexpr size_t kRecordBytes = 44;

QRect WorkArea() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

} // namespace

WindowSettings::WindowSettings() {
    const QRect area = WorkArea().adjusted(100, 100, -100, -100);
    // Right is left + width because QRect::right() is one less. A work area of 1024 x 768 at 0,0
    // gives 100, 100, 924, 668.
    Left = area.left();
    Top = area.top();
    Right = area.left() + area.width();
    Bottom = area.top() + area.height();
}

bool WindowSettings::Load(const std::string& key, const std::string& prefix) {
    const auto bytes = registry::ReadBinary(RegistryRoot::CurrentUser, key, prefix + kPlacementSuffix);
    // The exact size is required because the copy below always takes 44 bytes.
    if (!bytes || bytes->size() != kRecordBytes)
        return false;
    int32_t words[11];
    std::memcpy(words, bytes->data(), kRecordBytes);
    // Word 0 must repeat the record size, and words 7 to 10 (left, top, right, bottom) must
    // enclose an area. No field has been changed yet when this fails.
    if (static_cast<uint32_t>(words[0]) != kRecordBytes || words[9] <= words[7] || words[10] <= words[8])
        return false;
    Length = static_cast<uint32_t>(words[0]);
    Flags = static_cast<uint32_t>(words[1]);
    ShowCommand = words[2];
    MinX = words[3];
    MinY = words[4];
    MaxX = words[5];
    MaxY = words[6];
    Left = words[7];
    Top = words[8];
    Right = words[9];
    Bottom = words[10];
    return true;
}

void WindowSettings::Save(const std::string& key, const std::string& prefix) const {
    const int32_t words[11] = {static_cast<int32_t>(Length), static_cast<int32_t>(Flags), ShowCommand, MinX, MinY,
                               MaxX, MaxY, Left, Top, Right, Bottom};
    std::vector<uint8_t> bytes(kRecordBytes);
    std::memcpy(bytes.data(), words, kRecordBytes);
    registry::WriteBinary(RegistryRoot::CurrentUser, key, prefix + kPlacementSuffix, bytes);
}

void WindowSettings::Capture(const QWidget& window) {
    // For a maximised window this is the rectangle it returns to, not the one it fills now.
    const QRect normal = window.normalGeometry().isValid() ? window.normalGeometry() : window.geometry();
    Left = normal.left();
    Top = normal.top();
    Right = normal.left() + normal.width();
    Bottom = normal.top() + normal.height();
    ShowCommand = window.isMinimized() ? kShowMinimized : window.isMaximized() ? kShowMaximized : kShowNormal;
}

QRect WindowSettings::NormalRect() const { return QRect(Left, Top, Right - Left, Bottom - Top); }

void WindowSettings::Apply(QWidget& window, int32_t showCommand) const {
    window.setGeometry(NormalRect());
    int32_t show = ShowCommand;
    // A request other than kShowNormal wins over the record. With request 1, a stored 3 still
    // shows maximised, while a stored 2 or 6 becomes normal.
    if (showCommand != kShowNormal)
        show = showCommand;
    else if (show == kMinimize || show == kShowMinimized)
        show = kShowNormal;
    if (show == kShowMaximized)
        window.showMaximized();
    else if (show == kShowMinimized || show == kMinimize)
        window.showMinimized();
    else
        window.showNormal();
}

bool SplitterSettings::Load(const std::string& key, const std::string& prefix) {
    const auto value = registry::ReadDword(RegistryRoot::CurrentUser, key, prefix + kSplitterSuffix);
    if (!value)
        return false;
    Position = *value;
    return true;
}

void SplitterSettings::Save(const std::string& key, const std::string& prefix) const {
    registry::WriteDword(RegistryRoot::CurrentUser, key, prefix + kSplitterSuffix, Position);
}

} // namespace ui

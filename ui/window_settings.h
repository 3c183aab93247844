// The main window's placement and the splitter positions of one user, below
// HKEY_CURRENT_USER: prefix + "WindowPlacement" (the 44-byte placement
// record) and prefix + "SplitterPos" (a DWORD).
#pragma once

#include <cstdint>
#include <string>

class QRect;
class QWidget;

namespace ui {

inline constexpr int32_t kShowNormal = 1;
inline constexpr int32_t kShowMinimized = 2;
inline constexpr int32_t kShowMaximized = 3;
inline constexpr int32_t kMinimize = 6;

struct WindowSettings {
    uint32_t Length = 44;
    uint32_t Flags = 0;
    int32_t ShowCommand = kShowNormal;
    int32_t MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;

    // Defaults: the work area less 100 pixels on every side, shown normal.
    WindowSettings();
    bool Load(const std::string& key, const std::string& prefix);
    void Save(const std::string& key, const std::string& prefix) const;
    void Capture(const QWidget& window);
    // Places and shows the window; a minimised record is shown normal.
    void Apply(QWidget& window, int32_t showCommand) const;
    QRect NormalRect() const;
};

struct SplitterSettings {
    uint32_t Position = 0;
    bool Load(const std::string& key, const std::string& prefix);
    void Save(const std::string& key, const std::string& prefix) const;
};

} // namespace ui

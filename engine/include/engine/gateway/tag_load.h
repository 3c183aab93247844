// The tag load work (adding the OPC items of a gateway start, or automatic
// creation) on a worker thread, behind a small progress interface that the
// user interface shows as a dialog and the headless host as log lines.
#pragma once

#include <functional>
#include <string>

enum class TagLoadMode { Load = 0, AutoCreate = 1 };

class TagLoadProgress {
public:
    virtual ~TagLoadProgress() = default;
    // Called on the worker thread.
    virtual void SetRange(int upper) = 0;
    virtual void SetPosition(int position) = 0;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void SetCounterText(const std::string& text) = 0;
    // False once the user cancelled.
    virtual bool Continue() const = 0;
};

// The modal part: shows the progress while the worker runs and keeps the
// 10 ms timer going.  Returns when workerDone() is true.
class TagLoadDialog : public TagLoadProgress {
public:
    virtual void RunModal(const std::function<bool()>& workerDone) = 0;
};

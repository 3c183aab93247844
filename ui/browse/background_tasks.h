// Work that must not block the window (connects, browses, enumerations)
// runs on threads of its own; the result comes back to the owner's thread
// as a queued call.  The destructor waits for running work, so a result is
// never delivered to a destroyed owner.
#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <thread>

class BackgroundTasks : public QObject {
public:
    explicit BackgroundTasks(QObject* parent = nullptr) : QObject(parent) {}
    ~BackgroundTasks() override { JoinAll(); }

    // work runs on a new thread; done(result) later on this object's thread.
    template <typename Result>
    void Run(std::function<Result()> work, std::function<void(Result)> done) {
        JoinFinished();
        auto finished = std::make_shared<std::atomic<bool>>(false);
        ++running_;
        tasks_.push_back({std::thread([this, work = std::move(work), done = std::move(done), finished]() mutable {
                              auto result = std::make_shared<Result>(work());
                              QMetaObject::invokeMethod(
                                  this,
                                  [this, done = std::move(done), result] {
                                      --running_;
                                      done(std::move(*result));
                                  },
                                  Qt::QueuedConnection);
                              finished->store(true);
                          }),
                          finished});
    }
    // Tasks whose result has not been delivered yet.
    int Running() const { return running_; }

private:
    struct Task {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void JoinFinished() {
        for (auto it = tasks_.begin(); it != tasks_.end();) {
            if (it->finished->load()) {
                it->thread.join();
                it = tasks_.erase(it);
            } else {
                ++it;
            }
        }
    }
    void JoinAll() {
        for (auto& task : tasks_)
            task.thread.join();
        tasks_.clear();
    }
    std::list<Task> tasks_;
    int running_ = 0;
};

// The on-screen log against the real log4cxx: a line the logging thread is
// still delivering while the list is destroyed must not reach the dead list.
#include <gtest/gtest.h>

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/spi/loggingevent.h>

#include <QCoreApplication>

#include <future>
#include <thread>

#include "../platform/temp_dir.h"
#include "platform/log.h"
#include "ui/debug_list_ctrl.h"

namespace {

using namespace log4cxx; // the object macros name helpers:: unqualified

// Holds the thread that logs "held line" inside log4cxx, which the log
// writes to before it calls the on-screen sink it took.
class GateAppender : public log4cxx::AppenderSkeleton {
public:
    DECLARE_LOG4CXX_OBJECT(GateAppender)
    BEGIN_LOG4CXX_CAST_MAP()
    LOG4CXX_CAST_ENTRY(GateAppender)
    LOG4CXX_CAST_ENTRY_CHAIN(AppenderSkeleton)
    END_LOG4CXX_CAST_MAP()

    void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override {
        if (event->getMessage() != LOG4CXX_STR("held line"))
            return;
        entered.set_value();
        released.wait();
    }
    void close() override {}
    bool requiresLayout() const override { return false; }

    std::promise<void> entered;
    std::shared_future<void> released;
};

IMPLEMENT_LOG4CXX_OBJECT(GateAppender)

TEST(DebugListCtrlTest, LineDeliveredWhileTheListIsDestroyedIsDropped) {
    TempDir dir;
    WriteWholeFile(dir.file("Pontyx.config"),
                   "<?xml version=\"1.0\"?><log4j:configuration xmlns:log4j=\"http://jakarta.apache.org/log4j/\">"
                   "<root><priority value=\"error\"/></root></log4j:configuration>");
    InitLogging(dir.file("Pontyx.config"));
    auto gate = std::make_shared<GateAppender>();
    std::promise<void> release;
    gate->released = release.get_future().share();
    ::log4cxx::Logger::getLogger("CLogger")->addAppender(gate);

    auto* list = new ui::DebugListCtrl;
    list->SetUp();
    std::thread writer([] { LogMessage(LogError, "held line"); });
    gate->entered.get_future().wait();
    delete list; // the writer holds the list's sink now
    release.set_value();
    writer.join();
    QCoreApplication::processEvents();

    // A list made afterwards shows lines as before.
    ui::DebugListCtrl next;
    next.SetUp();
    LogMessage(LogError, "next line");
    next.TakePending();
    ASSERT_EQ(next.Lines().rowCount(), 1);
    EXPECT_EQ(next.Lines().Line(0), QStringLiteral("next line"));
    ::log4cxx::LogManager::resetConfiguration();
}

} // namespace

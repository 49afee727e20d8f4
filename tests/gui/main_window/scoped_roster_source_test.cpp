// The real run's roster source over the school database in the Firestore emulator: what one
// session read is not read again, a class switch and a forgotten class are; a one-class scope
// reads its class and children together.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <condition_variable>

#include "accounts/firebase_access.h"
#include "accounts/teacher_auth.h"
#include "gui/main_window/scoped_roster_source.h"
#include "support/account_test_support.h"
#include "support/fake_transport.h"
#include "support/firebase_emulators.h"

namespace wh {
namespace {

class ScopedRosterSourceTest : public test::AccountEmulatorTest {
  protected:
    void SetUp() override {
        test::AccountEmulatorTest::SetUp();
        if (HasFatalFailure()) return;
        auto& e = emulators();
        ASSERT_TRUE(e.put_document("schools/s1/classes/c1", {{"name", "Acorns"}}));
        ASSERT_TRUE(e.put_document("schools/s1/classes/c2", {{"name", "Birches"}}));
        ASSERT_TRUE(e.put_document("schools/s1/classes/c1/children/k1", {{"name", "Ava"}}));
        ASSERT_TRUE(e.put_document("schools/s1/classes/c2/children/k2", {{"name", "Zoe"}}));
        seed_account("u-ann", "ann@school.test", "secret-ann",
                     {{"role", "teacher"}, {"nick_name", "Miss Ann"}},
                     {{"school_ids", {"s1"}},
                      {"class_ids", {"c1", "c2"}},
                      {"children",
                       {{{"school_id", "s1"}, {"class_id", "c1"}, {"child_id", "k1"}},
                        {{"school_id", "s1"}, {"class_id", "c2"}, {"child_id", "k2"}}}}});
        set_account_transport(transport_);
    }
    void TearDown() override {
        set_account_transport(nullptr);
        test::AccountEmulatorTest::TearDown();
    }

    // Requests made by `step`.
    template <typename Step>
    std::size_t reads(Step&& step) {
        transport_->clear_requests();
        step();
        return transport_->count();
    }

    std::shared_ptr<test::FakeTransport> transport_ = std::make_shared<test::FakeTransport>(
        std::vector<test::FakeTransport::Rule>{}, http::default_transport_shared());
};

TEST_F(ScopedRosterSourceTest, ASessionReadsEachListOnceUntilItChangesOrIsForgotten) {
    const TeacherSession ann = sign_in_teacher("ann@school.test", "secret-ann");
    ScopedListsRosterSource source;
    const auto all_lists = [&](const QString& klass) {
        EXPECT_EQ(source.list_allowed_classes(&ann).size(), 2u);
        EXPECT_EQ(source.list_selectable_teacher_nicknames(&ann, "s1", klass),
                  QStringList{"Miss Ann"});
        EXPECT_EQ(source.list_allowed_children(&ann, "s1", klass).size(), 1u);
    };
    EXPECT_EQ(reads([&] { all_lists("c1"); }), 2u) << "the classes, then the children";
    EXPECT_EQ(reads([&] { all_lists("c1"); }), 0u) << "the report's load and the publish";

    // A class switch reads that class, and a switch back reads the first one afresh.
    EXPECT_EQ(reads([&] { all_lists("c2"); }), 1u);
    EXPECT_EQ(source.list_allowed_children(&ann, "s1", "c2")[0].value("name", ""), "Zoe");
    EXPECT_EQ(reads([&] { all_lists("c1"); }), 1u);

    // After a publish only that class's children are read again.
    source.forget_class_reads("s1", "c1");
    EXPECT_EQ(reads([&] { all_lists("c1"); }), 1u);
    EXPECT_EQ(reads([&] { all_lists("c1"); }), 0u);

    // What was read is fresh again when forgotten, and belongs to its session.
    ASSERT_TRUE(emulators().put_document("schools/s1/classes/c1/children/k1", {{"name", "Ava B"}}));
    source.forget_reads();
    EXPECT_EQ(reads([&] { all_lists("c1"); }), 2u);
    EXPECT_EQ(source.list_allowed_children(&ann, "s1", "c1")[0].value("name", ""), "Ava B");
    const TeacherSession again = sign_in_teacher("ann@school.test", "secret-ann");
    EXPECT_EQ(reads([&] { EXPECT_EQ(source.list_allowed_classes(&again).size(), 2u); }), 1u);
}

// With one class, its children come in the same read as the class: they serve the report's
// first load; a later look at the roster after a publish reads them again.
TEST_F(ScopedRosterSourceTest, OneClassComesWithItsChildren) {
    seed_account("u-bo", "bo@school.test", "secret-bo", {{"role", "teacher"}},
                 {{"school_ids", {"s1"}}, {"class_ids", {"c2"}}, {"child_ids", {"k2"}}});
    const TeacherSession bo = sign_in_teacher("bo@school.test", "secret-bo");
    ScopedListsRosterSource source;
    EXPECT_EQ(reads([&] {
                  EXPECT_EQ(source.list_allowed_classes(&bo).size(), 1u);
                  EXPECT_EQ(source.list_allowed_children(&bo, "s1", "c2").size(), 1u);
                  EXPECT_EQ(source.list_allowed_children(&bo, "s1", "c2").size(), 1u);
              }),
              1u);
    source.forget_class_reads("s1", "c2");
    EXPECT_EQ(reads([&] { EXPECT_EQ(source.list_allowed_children(&bo, "s1", "c2").size(), 1u); }),
              1u);
}

// Once armed, holds every request until released (or 5 s passed), then passes it on.
class HeldTransport : public http::Transport {
  public:
    http::Response perform(const http::Request& request) override {
        std::unique_lock lock(mutex_);
        if (!armed_) {
            lock.unlock();
            return http::default_transport().perform(request);
        }
        held_ = true;
        released_.wait_for(lock, std::chrono::seconds(5), [this] { return release_; });
        lock.unlock();
        return http::default_transport().perform(request);
    }
    void arm() {
        const std::lock_guard lock(mutex_);
        armed_ = true;
    }
    void release() {
        const std::lock_guard lock(mutex_);
        release_ = true;
        released_.notify_all();
    }
    bool held() {
        const std::lock_guard lock(mutex_);
        return held_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool armed_ = false;
    bool held_ = false;
    bool release_ = false;
};

// A read the window waits for leaves it answering: its timers run while the database has not
// answered (here one of them lets the answer through), and it takes no input meanwhile.
TEST_F(ScopedRosterSourceTest, TheWindowKeepsAnsweringWhileTheListsAreRead) {
    auto held = std::make_shared<HeldTransport>();
    set_account_transport(held);
    const TeacherSession ann = sign_in_teacher("ann@school.test", "secret-ann");
    held->arm();
    ScopedListsRosterSource source;
    bool released_while_reading = false;
    QTimer release;
    release.setInterval(20);
    QObject::connect(&release, &QTimer::timeout, [&] {
        if (!held->held()) return;
        released_while_reading = true;
        held->release();
        release.stop();
    });
    release.start();
    const Json classes = source.list_allowed_classes(&ann);
    EXPECT_TRUE(released_while_reading) << "the GUI thread was blocked for the whole read";
    ASSERT_EQ(classes.size(), 2u);
    EXPECT_EQ(classes[0].value("name", ""), "Acorns");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor ends with the read";
}

}  // namespace
}  // namespace wh

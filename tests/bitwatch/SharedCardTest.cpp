// bitwatch on the shared cards beside a program that holds a card's lock and is stopped (as in
// a debugger): the window's poll does not wait for it, says so, and keeps its lamps; its tick's
// gate wakes the window once when the card turns busy and once when it answers again.
#include "Tool.h"
#include "bitwatch/MainUnit.h"
#include "board/vorlix.h"
#include "vorlix/sim.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace sim = vorlix::sim;
using bitwatch::TickSource;
using bitwatch::TMainForm;
using vorlix_test::Tool;

const QString Title = QStringLiteral("Digital I/O");

class BitwatchSharedCard : public testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/bitwatch-shared-test-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        setenv("XDG_RUNTIME_DIR", folder, 1);
        unsetenv("VORLIX_SIM");
        const sim::Attachment a = sim::AttachCards(sim::Attach::Create);
        ASSERT_TRUE(a.shared) << a.problem;
    }
    void TearDown() override
    {
        sim::UsePrivateCards();
        std::filesystem::remove_all(folder_);
    }

    static void Poll(TMainForm &form) { form.ReadTimeTimer(&form.ReadTime); }

    static QImage Shown(const TMainForm &form) { return form.LevelImage1->pixmap().toImage(); }

    std::string folder_;
};

TEST_F(BitwatchSharedCard, AStoppedHolderShowsAsBusyAndTheLampsKeepWhatTheyShowed)
{
    sim::SetPortAInputs(0, 0x01);
    TMainForm form(TickSource::Mode::Manual);
    form.show();
    Poll(form);
    EXPECT_EQ(form.windowTitle(), Title);
    const QImage lit = Shown(form);
    EXPECT_TRUE(form.PortAMoved()); // the gate's first read
    EXPECT_FALSE(form.PortAMoved());

    Tool holder({"hold-stopped", "0"});
    ASSERT_EQ(holder.line(), "holding");
    testing::internal::CaptureStderr();
    const bool turnedBusy = form.PortAMoved();
    const bool stillBusy = form.PortAMoved();
    Poll(form);
    Poll(form); // and again: it tries each time
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(turnedBusy);
    EXPECT_FALSE(stillBusy);
    EXPECT_EQ(form.windowTitle(), Title + QStringLiteral(" (card busy: another program holds it)"));
    EXPECT_EQ(Shown(form), lit); // not read as 0

    // Once the holder is gone its lock is taken over, and the window shows the card again.
    holder.kill9();
    testing::internal::CaptureStderr();
    sim::SetPortAInputs(0, 0x00);
    const bool answers = form.PortAMoved();
    Poll(form);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(answers);
    EXPECT_EQ(form.windowTitle(), Title);
    EXPECT_NE(Shown(form), lit);
}

} // namespace

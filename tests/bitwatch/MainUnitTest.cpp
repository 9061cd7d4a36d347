// The digital I/O window with real widgets on the simulated card: which register calls each
// handler makes (the card's call journal) and which lamps a poll redraws.
#include "bitwatch/MainUnit.h"
#include "board/registers.h"
#include "board/vorlix.h"
#include "vorlix/sim.h"

#include <QComboBox>
#include <QImage>
#include <QTest>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace sim = vorlix::sim;
using bitwatch::TickSource;
using bitwatch::TLevelImage;
using bitwatch::TMainForm;
using testing::ElementsAre;

// Builds the text expected in the journal for one register read, so a test can compare a whole
// call at once. Numbers come out in decimal: a read of 0xA5 ends in ") = 165".
std::string In32(uint64_t boardIndex, uint32_t offset, uint32_t value)
{
    return "PIO_In32(" + std::to_string(boardIndex) + ", " + std::to_string(offset) +
           ") = " + std::to_string(value);
}

// The same for a register write. The text ends in the call's result, so it matches only a write
// that returned 0.
std::string Out32(uint64_t boardIndex, uint32_t offset, uint32_t value)
{
    return "PIO_Out32(" + std::to_string(boardIndex) + ", " + std::to_string(offset) + ", " +
           std::to_string(value) + ") = 0";
}

// Converts to the same 32-bit format as Shown does, so that comparing the two images depends on
// their pixels and not on how each pixmap happens to store them.
QImage Picture(int index)
{
    return bitwatch::PaintLampPicture(index).toImage().convertToFormat(QImage::Format_RGB32);
}

QImage Shown(const TLevelImage *lamp)
{
    return lamp->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
}

// The picture that a lamp shows for a port value.
QImage PictureFor(uint32_t portA, int bit)
{
    // Moves the wanted bit down to bit 0 and masks the rest. With portA 0xA5, bit 2 gives 0x29 & 1
    // = 1, the set picture; bit 1 gives 0x52 & 1 = 0, the clear picture.
    return Picture(((portA >> bit) & 1u) != 0 ? bitwatch::SetBitPicture
                                              : bitwatch::ClearBitPicture);
}

// Fixture for the window tests. The simulated card is shared by the whole process, so its state is
// reset on both sides of each test. Two boards are present so that a test can switch from one to
// the other.
class BitwatchWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        sim::Reset();
        sim::SetBoards({{.name = "Card zero"}, {.name = "Card one"}});
    }
    void TearDown() override { sim::Reset(); }

    // The window with its tick source held still: the tests run the poll themselves.
    static std::unique_ptr<TMainForm> Open()
    {
        // The form lives on the heap because a widget can be neither copied nor moved. It is shown
        // before it is handed out, so that simulated clicks and key presses go to visible widgets.
        auto form = std::make_unique<TMainForm>(TickSource::Mode::Manual);
        form->show();
        return form;
    }

    // Calls the tick handler directly with the form's own tick source as sender, so one call is
    // exactly one poll and no event loop has to run.
    static void Poll(TMainForm &form) { form.ReadTimeTimer(&form.ReadTime); }

    // Lamps in bit order: entry i is the lamp of bit i.
    static std::array<TLevelImage *, bitwatch::LampCount> Lamps(const TMainForm &form)
    {
        // The widget numbers start at 1 and the bits at 0, so the order of this list is what ties
        // LevelImage1 to bit 0. The pointers belong to the form and must not be used after it is
        // gone.
        return {form.LevelImage1, form.LevelImage2, form.LevelImage3, form.LevelImage4,
                form.LevelImage5, form.LevelImage6, form.LevelImage7, form.LevelImage8};
    }

    // Bit i set when the lamp of bit i was given a picture during `action`.
    static uint32_t LampsRedrawnBy(const TMainForm &form, const std::function<void()> &action)
    {
        // The lamps' counters keep running over the life of the form, so they are noted before the
        // action and compared afterwards. If only the lamps of bits 0 and 7 were given a picture,
        // the result is 0x81.
        std::array<uint64_t, bitwatch::LampCount> before{};
        const auto lamps = Lamps(form);
        for (int bit = 0; bit < bitwatch::LampCount; ++bit)
            before[bit] = lamps[bit]->PicturesGiven();
        action();
        uint32_t redrawn = 0;
        for (int bit = 0; bit < bitwatch::LampCount; ++bit) {
            // The mask cannot tell one picture from two, so a lamp that was drawn twice in one
            // action is reported here.
            EXPECT_LE(lamps[bit]->PicturesGiven() - before[bit], 1u) << "bit " << bit;
            if (lamps[bit]->PicturesGiven() != before[bit])
                redrawn |= 1u << bit;
        }
        return redrawn;
    }

    // The calls into the board library that `action` made.
    static std::vector<std::string> CallsBy(const std::function<void()> &action)
    {
        // Calls made while a test was setting up are dropped first, and recording is on only
        // around the action, so the result holds nothing else. The text is fetched before
        // recording is switched off again.
        sim::ClearJournal();
        sim::Journal(true);
        action();
        auto calls = sim::JournalText();
        sim::Journal(false);
        return calls;
    }
};

// Checks that opening the window leaves the lamps without a picture and that the first poll fills
// them all. The expected list has one entry, so reading the register once per lamp would fail.
TEST_F(BitwatchWindowTest, FirstPollDrawsEveryLampFromOneRead)
{
    // Bits 0, 2, 5 and 7 are set and the other four are clear, so both pictures have to appear.
    constexpr uint32_t lines = 0xA5;
    sim::SetPortAInputs(0, lines);
    auto form = Open();
    EXPECT_TRUE(form->ReadTime.Enabled());
    for (const TLevelImage *lamp : Lamps(*form))
        EXPECT_TRUE(lamp->pixmap().isNull());

    uint32_t redrawn = 0;
    // Two measurements wrap the same poll: the outer one collects the card calls, the inner one
    // the redrawn lamps, which leave the lambda through the captured variable.
    const auto calls = CallsBy([&] { redrawn = LampsRedrawnBy(*form, [&] { Poll(*form); }); });

    EXPECT_THAT(calls, ElementsAre(In32(0, board::PortARegister, lines)));
    EXPECT_EQ(redrawn, board::PortALines);
    const auto lamps = Lamps(*form);
    for (int bit = 0; bit < bitwatch::LampCount; ++bit)
        EXPECT_EQ(Shown(lamps[bit]), PictureFor(lines, bit)) << "bit " << bit;
}

// The window's own tick, on the real clock: the first tick draws the lamps although the port
// reads what the tick's gate starts from, a still port is read at every deadline but wakes the
// window for none, and a line that another program moves shows.
TEST_F(BitwatchWindowTest, ItsTickDrawsTheLampsThenWakesTheWindowOnlyWhenALineMoves)
{
    sim::SetPortAInputs(0, 0);
    // Built without the manual mode, so here the form's own tick does the polling and the test
    // never calls Poll.
    TMainForm form;
    form.show();
    const auto lamps = Lamps(form);
    // True once each lamp has a picture and it is the right one for the given lines. A missing
    // picture counts as not yet, which matters for 0, where every lamp must show the clear picture
    // rather than nothing.
    const auto lampsShow = [&](uint32_t lines) {
        for (int bit = 0; bit < bitwatch::LampCount; ++bit) {
            if (lamps[bit]->pixmap().isNull() || Shown(lamps[bit]) != PictureFor(lines, bit))
                return false;
        }
        return true;
    };
    // Waiting this way keeps the event loop running, which the ticks need to reach the window. The
    // test stops here on failure, because the counts taken next make sense only after the first
    // drawing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lampsShow(0); }, 10000));

    // Starting values for the quiet stretch. The port stays at 0 from here on, so further
    // deadlines must not add to the posted ticks.
    const uint64_t posted = form.ReadTime.Posted();
    const uint64_t deadlines = form.ReadTime.Deadlines();
    const uint64_t reads = sim::PortAReads(0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return form.ReadTime.Deadlines() >= deadlines + 20; }, 10000));
    EXPECT_EQ(form.ReadTime.Posted(), posted);
    // A lower bound and not an exact count, because the tick goes on running while the test
    // compares.
    EXPECT_GE(sim::PortAReads(0) - reads, 20u);

    sim::SetPortAInputs(0, 0x81);
    EXPECT_TRUE(QTest::qWaitFor([&] { return lampsShow(0x81); }, 10000));
}

// One pair of register values for two polls in a row. The expected mask is the difference of the
// two within the lamps' bits: 0xFF and 0x7E differ in bits 0 and 7, which gives 0x81.
struct PollCase {
    const char *name;
    uint32_t before;  // register at the first poll
    uint32_t after;   // register at the next one
    uint32_t redrawn; // lamps that the next poll redraws
};

class PollRedrawTest : public BitwatchWindowTest, public testing::WithParamInterface<PollCase> {};

// The first poll draws everything and is not measured; only the second one is. It must read the
// register once even when no lamp needs a new picture.
TEST_P(PollRedrawTest, RedrawsOnlyTheLampsWhoseBitChanged)
{
    const PollCase &c = GetParam();
    sim::SetPortAInputs(0, c.before);
    auto form = Open();
    Poll(*form);
    sim::SetPortAInputs(0, c.after);

    uint32_t redrawn = 0;
    const auto calls = CallsBy([&] { redrawn = LampsRedrawnBy(*form, [&] { Poll(*form); }); });

    EXPECT_THAT(calls, ElementsAre(In32(0, board::PortARegister, c.after)));
    EXPECT_EQ(redrawn, c.redrawn);
    const auto lamps = Lamps(*form);
    // Looks at every lamp, including those that were not redrawn: a lamp that was skipped must
    // already show the right picture.
    for (int bit = 0; bit < bitwatch::LampCount; ++bit)
        EXPECT_EQ(Shown(lamps[bit]), PictureFor(c.after, bit)) << "bit " << bit;
}

// The last case changes only bits that have no lamp, so nothing may be redrawn. Each case's name
// becomes part of the test's name, so it must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Bitwatch, PollRedrawTest,
                         testing::Values(PollCase{"StillPort", 0x5A, 0x5A, 0x00},
                                         PollCase{"Bit3Rises", 0x00, 0x08, 0x08},
                                         PollCase{"Bits0And7Fall", 0xFF, 0x7E, 0x81},
                                         PollCase{"OnlyBits8To31", 0x05, 0xABCD0005, 0x00}),
                         [](const auto &info) { return std::string(info.param.name); });

// The write expected from a click is the latest polled value with the clicked lamp's bit flipped:
// 0x05 with bit 7 flipped is 0x85, and with bit 0 flipped is 0x04.
struct LampClickCase {
    const char *name;
    uint32_t earlier; // register at the first poll
    uint32_t latest;  // register at the poll before the click
    int bit;          // lamp clicked
    uint32_t written; // PortARegister write
};

class LampClickTest : public BitwatchWindowTest,
                      public testing::WithParamInterface<LampClickCase> {};

// Polls twice so that the click has to build on the newer value. In the case with high bits the
// second poll changes no lamp, yet 0x12340005 must be remembered, or the write would be 0x04
// instead of 0x12340004.
TEST_P(LampClickTest, WritesTheFlippedValueAndRedrawsAllAtTheNextPoll)
{
    const LampClickCase &c = GetParam();
    sim::SetPortAInputs(0, c.earlier);
    auto form = Open();
    Poll(*form);
    sim::SetPortAInputs(0, c.latest);
    Poll(*form);
    TLevelImage *lamp = Lamps(*form)[c.bit];

    uint32_t redrawnByClick = 0;
    const auto calls = CallsBy([&] {
        redrawnByClick = LampsRedrawnBy(*form, [&] { QTest::mouseClick(lamp, Qt::LeftButton); });
    });

    // The click makes a single write and no read, so the value it flips comes from an earlier
    // poll. It leaves the lamps alone; the poll after it gives all of them a picture again,
    // whether or not their bits changed.
    EXPECT_THAT(calls, ElementsAre(Out32(0, board::PortARegister, c.written)));
    EXPECT_EQ(redrawnByClick, 0u);
    EXPECT_EQ(LampsRedrawnBy(*form, [&] { Poll(*form); }), board::PortALines);
}

INSTANTIATE_TEST_SUITE_P(Bitwatch, LampClickTest,
                         testing::Values(LampClickCase{"ClearsBit0", 0x05, 0x05, 0, 0x04},
                                         LampClickCase{"SetsBit7", 0x05, 0x05, 7, 0x85},
                                         LampClickCase{"WritesBackBits8To31", 0x05, 0x12340005, 0,
                                                       0x12340004}),
                         [](const auto &info) { return std::string(info.param.name); });

// One click on the direction button. The button must start in the state opposite to downAfter,
// which the test checks before it clicks.
struct OutButtonCase {
    const char *name;
    uint32_t dioControl; // DioControlRegister before the click
    bool downAfter;      // button state that the click leaves
    uint32_t dioWritten; // DioControlRegister write
};

class OutButtonTest : public BitwatchWindowTest,
                      public testing::WithParamInterface<OutButtonCase> {};

// The list of calls is compared in order, so the port's value must be written before the direction
// changes, whichever way the button goes.
TEST_P(OutButtonTest, SetsTheLowLinesThenWritesTheDirection)
{
    const OutButtonCase &c = GetParam();
    // Written before the window opens, because the button takes its first state from this
    // register, and before recording starts, so it is not counted among the click's calls.
    PIO_Out32(0, board::DioControlRegister, c.dioControl);
    // Bits 8 and 9 are set and the low eight are clear. The click must write 0x3FF, which is 0x300
    // with the low eight lines added, so the upper bits have to survive.
    sim::SetPortAInputs(0, 0x300);
    auto form = Open();
    ASSERT_EQ(form->OutButtonA->isChecked(), !c.downAfter);
    Poll(*form);

    const auto calls = CallsBy([&] { QTest::mouseClick(form->OutButtonA, Qt::LeftButton); });

    EXPECT_EQ(form->OutButtonA->isChecked(), c.downAfter);
    // The direction register is read first so that its other bits are kept: 0xA0 becomes 0xA1 when
    // the button goes down, and 0xA1 becomes 0xA0 when it comes up. The port itself is not read
    // again.
    EXPECT_THAT(calls, ElementsAre(In32(0, board::DioControlRegister, c.dioControl),
                                   Out32(0, board::PortARegister, 0x3FF),
                                   Out32(0, board::DioControlRegister, c.dioWritten)));
    EXPECT_EQ(LampsRedrawnBy(*form, [&] { Poll(*form); }), board::PortALines);
}

INSTANTIATE_TEST_SUITE_P(Bitwatch, OutButtonTest,
                         testing::Values(OutButtonCase{"PushedDown", 0xA0, true, 0xA1},
                                         OutButtonCase{"LetUp", 0xA1, false, 0xA0}),
                         [](const auto &info) { return std::string(info.param.name); });

// The two boards are given opposite directions in each case, so the button has to change when the
// user switches, and a state left over from board 0 would show.
struct BoardChoiceCase {
    const char *name;
    uint32_t dioControl0; // DioControlRegister of board 0
    uint32_t dioControl1; // and of board 1, chosen by the user
};

class BoardChoiceTest : public BitwatchWindowTest,
                        public testing::WithParamInterface<BoardChoiceCase> {};

TEST_P(BoardChoiceTest, ShowsTheDirectionAndWritesNothing)
{
    const BoardChoiceCase &c = GetParam();
    PIO_Out32(0, board::DioControlRegister, c.dioControl0);
    PIO_Out32(1, board::DioControlRegister, c.dioControl1);
    // Each board's lines read the same whichever way its port is set.
    constexpr std::array<uint32_t, 2> lines = {0x0F, 0x3C};
    // The inputs and the port register get the same value on each board. The boards' values 0x0F
    // and 0x3C differ in 0x33, so the poll after the switch must redraw the lamps of bits 0, 1, 4
    // and 5 and no others.
    for (uint64_t b = 0; b < lines.size(); ++b) {
        sim::SetPortAInputs(b, lines[b]);
        PIO_Out32(b, board::PortARegister, lines[b]);
    }
    auto form = Open();
    EXPECT_EQ(form->OutButtonA->isChecked(), (c.dioControl0 & board::DioPortAOutput) != 0);
    Poll(*form);

    // Moves the choice from the first entry to the second by keyboard, as a user would, so the
    // form's own change handler runs.
    const auto calls = CallsBy([&] { QTest::keyClick(form->DeviceCombo, Qt::Key_Down); });

    ASSERT_EQ(form->DeviceCombo->currentIndex(), 1);
    // One read of the new board's direction and nothing else: a write here would mean that merely
    // looking at a board changes it.
    EXPECT_THAT(calls, ElementsAre(In32(1, board::DioControlRegister, c.dioControl1)));
    EXPECT_EQ(form->OutButtonA->isChecked(), (c.dioControl1 & board::DioPortAOutput) != 0);
    // No full refresh: the next poll, of board 1, redraws the lamps that differ from board 0.
    EXPECT_EQ(LampsRedrawnBy(*form, [&] { Poll(*form); }), lines[0] ^ lines[1]);
}

INSTANTIATE_TEST_SUITE_P(Bitwatch, BoardChoiceTest,
                         testing::Values(BoardChoiceCase{"DirectionBitSetShowsDown", 0x00, 0x41},
                                         BoardChoiceCase{"DirectionBitClearShowsUp", 0x01, 0x40}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(BitwatchWindowTest, NoBoardLeavesTheListEmptyAndPollsBoardZero)
{
    // Takes away the two boards that the fixture set up, before the window opens and fills its
    // list.
    sim::SetBoards({});
    const auto calls = CallsBy([&] {
        auto form = Open();
        EXPECT_EQ(form->DeviceCombo->count(), 0);
        EXPECT_FALSE(form->OutButtonA->isChecked());
        // Drops the calls made while the window opened, so only the poll is compared. The form is
        // destroyed before the action ends, so a card call from its destructor would be counted as
        // well.
        sim::ClearJournal();
        Poll(*form);
    });
    EXPECT_THAT(calls, ElementsAre(In32(0, board::PortARegister, 0)));
}

// One point of a lamp picture and the colour it must have.
struct PixelCase {
    const char *name;
    int picture;
    int x;
    int y;
    QRgb colour;
};

class LampPictureTest : public testing::TestWithParam<PixelCase> {};

TEST_P(LampPictureTest, HasTheKeyPixel)
{
    const PixelCase &c = GetParam();
    const QImage picture = bitwatch::PaintLampPicture(c.picture).toImage();
    // Stops the test if the size is wrong, since the coordinates below could then lie outside the
    // picture.
    ASSERT_EQ(picture.size(), QSize(bitwatch::LampSize, bitwatch::LampSize));
    // The colour includes the alpha value, and qRgb makes fully opaque colours, so a see-through
    // pixel fails even if its red, green and blue are right.
    EXPECT_EQ(picture.pixel(c.x, c.y), c.colour)
        << std::hex << picture.pixel(c.x, c.y) << " at " << c.x << "," << c.y;
}

constexpr QRgb Face = qRgb(132, 132, 132);
constexpr QRgb Light = qRgb(198, 198, 198);
constexpr QRgb Dark = qRgb(66, 66, 66);
constexpr QRgb Black = qRgb(0, 0, 0);
constexpr QRgb Red = qRgb(255, 0, 0);
constexpr int Ring = bitwatch::ClearBitPicture;
constexpr int Plus = bitwatch::SetBitPicture;

// Several points sit on both sides of a border to pin it down: the ring is black at x 7 and face
// at 8, the right arm of the plus is red at 19 and face at 20. The edge lines of the two pictures
// lie in different places, such as the light top edge at y 1 for the ring and y 0 for the plus, so
// their coordinates are not interchangeable.
INSTANTIATE_TEST_SUITE_P(Bitwatch, LampPictureTest,
                         testing::Values(PixelCase{"RingLightTopEdge", Ring, 12, 1, Light},
                                         PixelCase{"RingLightLeftEdge", Ring, 0, 12, Light},
                                         PixelCase{"RingDarkBottomEdge", Ring, 12, 22, Dark},
                                         PixelCase{"RingDarkRightEdge", Ring, 23, 12, Dark},
                                         PixelCase{"RingFaceInsideEdge", Ring, 2, 12, Face},
                                         PixelCase{"RingFaceInCorner", Ring, 5, 5, Face},
                                         PixelCase{"RingOuterLeft", Ring, 4, 12, Black},
                                         PixelCase{"RingInnerLeft", Ring, 7, 12, Black},
                                         PixelCase{"RingTop", Ring, 12, 4, Black},
                                         PixelCase{"RingBottom", Ring, 11, 19, Black},
                                         PixelCase{"RingHole", Ring, 12, 12, Face},
                                         PixelCase{"RingHoleEdge", Ring, 8, 12, Face},
                                         PixelCase{"PlusLightTopEdge", Plus, 12, 0, Light},
                                         PixelCase{"PlusLightLeftEdge", Plus, 1, 12, Light},
                                         PixelCase{"PlusDarkBottomEdge", Plus, 12, 23, Dark},
                                         PixelCase{"PlusDarkRightEdge", Plus, 22, 12, Dark},
                                         PixelCase{"PlusCentre", Plus, 12, 12, Red},
                                         PixelCase{"PlusLeftArmEnd", Plus, 4, 10, Red},
                                         PixelCase{"PlusRightArmEnd", Plus, 19, 13, Red},
                                         PixelCase{"PlusTopArmEnd", Plus, 10, 4, Red},
                                         PixelCase{"PlusBottomArmEnd", Plus, 13, 19, Red},
                                         PixelCase{"PlusBeyondArm", Plus, 20, 12, Face},
                                         PixelCase{"PlusBesideArm", Plus, 14, 6, Face},
                                         PixelCase{"PlusBetweenArms", Plus, 9, 9, Face}),
                         [](const auto &info) { return std::string(info.param.name); });

// Covers the picture as a whole, where the pixel cases look only at chosen points: the image
// format must have no alpha channel.
TEST(LampPicture, IsOpaque)
{
    for (int index : {Ring, Plus}) {
        const QImage picture = bitwatch::PaintLampPicture(index).toImage();
        EXPECT_FALSE(picture.hasAlphaChannel()) << "picture " << index;
    }
}

} // namespace

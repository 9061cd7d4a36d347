// FillDeviceList in both entry styles against the simulated card's boards and name faults.
#include "board/DeviceList.h"
#include "board/CommandLine.h"
#include "board/vorlix.h"
#include "vorlix/sim.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLayout>
#include <QSignalSpy>
#include <QStringList>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

// Readable failure messages for the entries.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

namespace sim = vorlix::sim;
using board::EntryStyle;

constexpr uint32_t NameBufferSize = 260;
constexpr uint32_t NoFault = 0;

struct ListCase {
    const char *label;
    std::vector<std::string> names; // one board per name
    uint64_t failingBoard;          // whose name call fails with failCode
    uint32_t failCode;
    QStringList bracketed; // the entries wavefeed and bitwatch show
    QStringList suffixed;  // the entries levelset shows
};

void PrintTo(const ListCase &c, std::ostream *os)
{
    *os << c.label;
}

const std::string LongestName(NameBufferSize - 1, 'x');

const ListCase ListCases[] = {
    {"NoBoard", {}, 0, NoFault, {}, {}},
    {"OneBoard", {"Alpha"}, 0, NoFault, {"[0] Alpha"}, {"Alpha @ 0"}},
    {"SecondOfThreeFails",
     {"Alpha", "Beta", "Gamma"},
     1,
     2,
     {"[0] Alpha", "[1] <Error 2 from BRD_GetName>", "[2] Gamma"},
     {"Alpha @ 0", "<Error 2 getting name> @ 1", "Gamma @ 2"}},
    {"EmptyName", {""}, 0, NoFault, {"[0] "}, {" @ 0"}},
    {"LongestName",
     {LongestName},
     0,
     NoFault,
     {"[0] " + QString::fromStdString(LongestName)},
     {QString::fromStdString(LongestName) + " @ 0"}},
};

class DeviceListTest : public testing::TestWithParam<std::tuple<ListCase, EntryStyle>> {
protected:
    void SetUp() override
    {
        sim::Reset();
        const ListCase &c = std::get<0>(GetParam());
        std::vector<sim::BoardSetup> boards;
        for (const std::string &name : c.names)
            boards.push_back(sim::BoardSetup{.name = name});
        sim::SetBoards(boards);
        if (c.failCode != NoFault)
            sim::FailNameCall(c.failingBoard, c.failCode);
        sim::Journal(true);
    }
    void TearDown() override { sim::Reset(); }
};

TEST_P(DeviceListTest, OneEntryPerBoardInIndexOrder)
{
    const auto &[c, style] = GetParam();
    QGroupBox box;
    auto *combo = new QComboBox(&box);
    combo->setGeometry(8, 14, 240, 21);
    combo->addItem(QStringLiteral("stale")); // what the box held before the fill
    QSignalSpy activated(combo, &QComboBox::activated);

    board::FillDeviceList(combo, style);

    // The bracketed style empties the box first; the suffixed one adds to what is there.
    QStringList expected = style == EntryStyle::Bracketed ? c.bracketed : c.suffixed;
    if (style == EntryStyle::Suffixed)
        expected.prepend(QStringLiteral("stale"));
    QStringList entries;
    for (int i = 0; i < combo->count(); ++i)
        entries << combo->itemText(i);
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(combo->currentIndex(), expected.isEmpty() ? -1 : 0);
    EXPECT_EQ(activated.count(), 0);

    // One highest-index call, then one name call per board with a fresh 260-character buffer.
    std::vector<std::string> calls;
    for (const sim::Call &call : sim::JournalCalls())
        calls.push_back(call.op + (call.args.empty() ? ""
                                                     : " " + std::to_string(call.args[0]) + " " +
                                                           std::to_string(call.args[1])));
    std::vector<std::string> expectedCalls{"BRD_GetHighestBoardIndex"};
    for (size_t i = 0; i < c.names.size(); ++i)
        expectedCalls.push_back("BRD_GetNameA " + std::to_string(i) + " " +
                                std::to_string(NameBufferSize));
    EXPECT_EQ(calls, expectedCalls);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, DeviceListTest,
    testing::Combine(testing::ValuesIn(ListCases),
                     testing::Values(EntryStyle::Bracketed, EntryStyle::Suffixed)),
    [](const testing::TestParamInfo<DeviceListTest::ParamType> &info) {
        return std::string(std::get<0>(info.param).label) +
               (std::get<1>(info.param) == EntryStyle::Bracketed ? "_Bracketed" : "_Suffixed");
    });

// The start card that --board named: selected without `activated`; one that is not listed
// falls back to the first.
class DeviceListStartTest : public testing::TestWithParam<std::tuple<int, int>> {
protected:
    void SetUp() override { sim::Reset(); }
    void TearDown() override
    {
        board::SetStartBoard(0);
        sim::Reset();
    }
};

TEST_P(DeviceListStartTest, SelectsTheStartCard)
{
    const auto [start, selected] = GetParam();
    sim::SetBoards(std::vector<sim::BoardSetup>(3));
    board::SetStartBoard(start);
    QGroupBox box;
    auto *combo = new QComboBox(&box);
    QSignalSpy activated(combo, &QComboBox::activated);

    board::FillDeviceList(combo, EntryStyle::Bracketed);

    EXPECT_EQ(combo->currentIndex(), selected);
    EXPECT_EQ(activated.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Boards, DeviceListStartTest,
                         testing::Values(std::tuple{0, 0}, std::tuple{1, 1}, std::tuple{2, 2},
                                         std::tuple{3, 0}));

// Default boards; only the preparation of the box differs between the styles.
class DeviceListLayoutTest : public testing::TestWithParam<EntryStyle> {
protected:
    void SetUp() override { sim::Reset(); }
    void TearDown() override { sim::Reset(); }
};

TEST_P(DeviceListLayoutTest, OnlyTheBracketedStyleSpansTheGroupBox)
{
    const EntryStyle style = GetParam();
    QGroupBox box;
    auto *combo = new QComboBox(&box);
    constexpr int designedWidth = 240;
    combo->setGeometry(8, 14, designedWidth, 21);

    board::FillDeviceList(combo, style);
    box.resize(500, 60);
    if (box.layout() != nullptr)
        box.layout()->activate();

    if (style == EntryStyle::Bracketed) {
        EXPECT_GT(combo->width(), 400);
        EXPECT_LT(combo->y(), 30);
    } else {
        EXPECT_EQ(combo->width(), designedWidth);
    }
}

INSTANTIATE_TEST_SUITE_P(Styles, DeviceListLayoutTest,
                         testing::Values(EntryStyle::Bracketed, EntryStyle::Suffixed),
                         [](const testing::TestParamInfo<EntryStyle> &info) {
                             return info.param == EntryStyle::Bracketed ? "Bracketed" : "Suffixed";
                         });

TEST(DeviceListToolTips, ShowANameThatLooksLikeMarkupAsItIs)
{
    // A name from VORLIX_SIM is text: a tooltip that took it for rich text would show it bold
    // and load the image it names from the disk.
    const std::string name = "<b>Rig</b> <img src=\"/etc/hostname\">";
    sim::SetBoards({{.name = name}});
    QComboBox combo;
    board::FillDeviceList(&combo, EntryStyle::Bracketed);
    const QString entry = QStringLiteral("[0] ") + QString::fromStdString(name);
    ASSERT_EQ(combo.currentText(), entry);
    for (const QString &tip : {combo.toolTip(), combo.itemData(0, Qt::ToolTipRole).toString()}) {
        QTextDocument shown;
        shown.setHtml(tip); // as the tooltip renders it
        EXPECT_EQ(shown.toPlainText(), entry);
        EXPECT_FALSE(tip.contains(QStringLiteral("<b>")));
    }
    sim::Reset();
}

} // namespace

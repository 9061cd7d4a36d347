// What all three windows must do alike, checked on each: a long board name neither widens a
// window nor hides the name, and at a font half again as large as usual no control overlaps
// another, a group box's caption or its box's edge, and no line of text is cut.
#include "bitwatch/MainUnit.h"
#include "levelset/MainUnit.h"
#include "wavefeed/MainUnit.h"

#include "vorlix/sim.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QTextDocumentFragment>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace sim = vorlix::sim;

struct WindowCase {
    const char *name;
    std::function<std::unique_ptr<QWidget>()> open;
    std::function<QComboBox *(QWidget *)> deviceCombo;
    QSize designed; // the window's designed client size
    std::function<QString(const QString &name, int board)> entry; // a device list entry
};

void PrintTo(const WindowCase &c, std::ostream *os)
{
    *os << c.name;
}

const WindowCase Windows[] = {
    {"wavefeed",
     [] { return std::make_unique<wavefeed::TMainForm>(); },
     [](QWidget *w) { return static_cast<wavefeed::TMainForm *>(w)->DeviceCombo; },
     {616, 369},
     [](const QString &name, int board) { return QStringLiteral("[%1] ").arg(board) + name; }},
    {"levelset",
     [] { return std::make_unique<levelset::TMainForm>(); },
     [](QWidget *w) { return static_cast<levelset::TMainForm *>(w)->DeviceCombo; },
     {1176, 500},
     [](const QString &name, int board) { return name + QStringLiteral(" @ %1").arg(board); }},
    {"bitwatch",
     [] { return std::make_unique<bitwatch::TMainForm>(bitwatch::TickSource::Mode::Manual); },
     [](QWidget *w) { return static_cast<bitwatch::TMainForm *>(w)->DeviceCombo; },
     {224, 139},
     [](const QString &name, int board) { return QStringLiteral("[%1] ").arg(board) + name; }},
};

std::string WindowName(const testing::TestParamInfo<WindowCase> &info)
{
    return info.param.name;
}

QRect InWindow(const QWidget *widget)
{
    return {widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()};
}

// ---- A long board name ----

class LongBoardName : public testing::TestWithParam<WindowCase> {
protected:
    void SetUp() override
    {
        sim::Reset();
        sim::SetBoards({{.name = longName.toStdString()}, {.name = "Short"}});
    }
    void TearDown() override { sim::Reset(); }

    const QString longName = QStringLiteral("Bench rig ") + QString(190, QLatin1Char('w'));
};

// What a tooltip shows (tooltips render what looks like markup as rich text).
QString Shown(const QString &toolTip)
{
    return Qt::mightBeRichText(toolTip) ? QTextDocumentFragment::fromHtml(toolTip).toPlainText()
                                        : toolTip;
}

TEST_P(LongBoardName, KeepsTheDesignedWidthAndShowsTheNameWhole)
{
    const WindowCase &c = GetParam();
    const std::unique_ptr<QWidget> window = c.open();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QComboBox *combo = c.deviceCombo(window.get());
    const QString entry = c.entry(longName, 0);
    ASSERT_EQ(combo->currentText(), entry);

    // The window opens at its design width and can be made narrower still.
    EXPECT_EQ(window->width(), c.designed.width());
    EXPECT_LT(window->minimumSizeHint().width(), c.designed.width());
    // The list stays inside its box.
    const QWidget *box = combo->parentWidget();
    EXPECT_LE(combo->geometry().right(), box->width() - 1);

    // The name whole in the list's tooltip and in each entry's.
    EXPECT_EQ(Shown(combo->toolTip()), entry);
    EXPECT_EQ(Shown(combo->itemData(0, Qt::ToolTipRole).toString()), entry);
    EXPECT_EQ(Shown(combo->itemData(1, Qt::ToolTipRole).toString()),
              c.entry(QStringLiteral("Short"), 1));
    combo->setCurrentIndex(1);
    EXPECT_EQ(Shown(combo->toolTip()), c.entry(QStringLiteral("Short"), 1));
    combo->setCurrentIndex(0);

    // The list shows the entry elided to its room: it looks as a list of that width holding
    // just the elided text does.
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = false;
    option.frame = true;
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                       QStyle::SC_ComboBoxEditField, combo);
    const QString elided =
        combo->fontMetrics().elidedText(entry, Qt::ElideRight, field.width() - 2);
    ASSERT_TRUE(elided.endsWith(QChar(0x2026))) << elided.toStdString();
    QComboBox reference(window.get());
    reference.setStyle(combo->style());
    reference.addItem(elided);
    reference.setGeometry(QRect(QPoint(0, 0), combo->size()));
    reference.hide();
    EXPECT_EQ(combo->grab().toImage(), reference.grab().toImage());
}

INSTANTIATE_TEST_SUITE_P(Windows, LongBoardName, testing::ValuesIn(Windows), WindowName);

// ---- Fonts ----

// The caption's place in a group box.
QRect CaptionRect(const QGroupBox *group)
{
    QStyleOptionGroupBox option;
    option.initFrom(group);
    option.text = group->title();
    option.textAlignment = group->alignment();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    return group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel,
                                          group);
}

// The parts of a list or a text area are theirs to place.
bool OwnsItsParts(const QWidget *widget)
{
    return qobject_cast<const QComboBox *>(widget) ||
           qobject_cast<const QAbstractScrollArea *>(widget);
}

std::vector<QWidget *> VisibleChildren(const QWidget *parent)
{
    std::vector<QWidget *> children;
    for (QWidget *child : parent->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (child->isVisible() && !child->isWindow())
            children.push_back(child);
    return children;
}

std::string Describe(const QWidget *widget)
{
    const QRect r = InWindow(widget);
    const auto *label = qobject_cast<const QLabel *>(widget);
    const QString text = label ? label->text() : widget->accessibleName();
    return std::string(widget->metaObject()->className()) + " '" + text.toStdString() + "' at " +
           std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
}

// Every overlap or cut in `parent` and below.
void FindFaults(const QWidget *parent, std::vector<std::string> &faults)
{
    const std::vector<QWidget *> children = VisibleChildren(parent);
    const auto *group = qobject_cast<const QGroupBox *>(parent);
    const QRect caption = group && !group->title().isEmpty() ? CaptionRect(group) : QRect();
    for (size_t i = 0; i < children.size(); ++i) {
        const QWidget *child = children[i];
        const QRect r = child->geometry();
        if (!parent->rect().contains(r))
            faults.push_back(Describe(child) + " sticks out of " + Describe(parent));
        if (caption.isValid() && caption.intersects(r))
            faults.push_back(Describe(child) + " overlaps the caption of " + Describe(parent));
        for (size_t j = i + 1; j < children.size(); ++j)
            if (r.intersects(children[j]->geometry()))
                faults.push_back(Describe(child) + " overlaps " + Describe(children[j]));
        const auto *label = qobject_cast<const QLabel *>(child);
        if (label && !label->text().isEmpty() &&
            label->contentsRect().height() < label->fontMetrics().height())
            faults.push_back(Describe(child) + " cuts its text");
        if (qobject_cast<const QComboBox *>(child) && r.height() < child->sizeHint().height())
            faults.push_back(Describe(child) + " is squeezed");
        if (!OwnsItsParts(child))
            FindFaults(child, faults);
    }
}

struct FontCase {
    const char *name;
    double scale;
};

class WindowAtFont : public testing::TestWithParam<std::tuple<WindowCase, FontCase>> {
protected:
    void SetUp() override
    {
        sim::Reset();
        QFont font = saved;
        font.setPointSizeF(saved.pointSizeF() * std::get<1>(GetParam()).scale);
        QApplication::setFont(font);
    }
    void TearDown() override
    {
        QApplication::setFont(saved);
        sim::Reset();
    }

    const QFont saved = QApplication::font();
};

TEST_P(WindowAtFont, NothingOverlapsAndNoTextIsCut)
{
    const WindowCase &c = std::get<0>(GetParam());
    const std::unique_ptr<QWidget> window = c.open();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    std::vector<std::string> faults;
    FindFaults(window.get(), faults);
    EXPECT_EQ(faults, std::vector<std::string>{});
    // Wider only where the text needs it: the designed width still holds.
    EXPECT_EQ(window->width(), c.designed.width());
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowAtFont,
                         testing::Combine(testing::ValuesIn(Windows),
                                          testing::Values(FontCase{"Usual", 1.0},
                                                          FontCase{"HalfAgainAsLarge", 1.5})),
                         [](const testing::TestParamInfo<WindowAtFont::ParamType> &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

} // namespace

/*
 * Shows measurements as a table with one row per DAC and one column per figure, under two choices
 * and a reset button. The panel computes nothing itself: the choices emit Changed and the button
 * emits ResetStatistics, and whoever owns the panel reads MeasuredOver and Shown and hands results
 * to SetMeasurements. The constructor fills every cell with an item, which SetMeasurements relies
 * on when it later rewrites their texts. Combo box positions double as enum values, so the two
 * orders must stay the same.
 */
#include "cardscope/MeasurePanel.h"

#include "cardscope/Instruments.h"
#include "cardscope/Scale.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace cardscope {
namespace {

const char *const NoValueText = "\u2014"; // an em dash: nothing to measure

} // namespace

TMeasurePanel::TMeasurePanel(QWidget *parent) : QWidget(parent)
{
    OverCombo = new QComboBox(this);
    // The order must match enum Over, as MeasuredOver casts the index.
    OverCombo->addItems({tr("the screen"), tr("between the time cursors")});
    OverCombo->setAccessibleName(tr("Measure over"));
    ShowCombo = new QComboBox(this);
    // The order must match enum Show, as Shown casts the index.
    ShowCombo->addItems({tr("this capture"), tr("mean of captures"), tr("least of captures"),
                         tr("greatest of captures")});
    ShowCombo->setAccessibleName(tr("Measurements shown"));
    ShowCombo->setAccessibleDescription(
        tr("This capture's measurements, or their statistics over the captures measured"));
    ResetButton = new QPushButton(tr("Reset statistics"), this);
    ResetButton->setAccessibleName(tr("Reset the statistics"));
    CountReadout = new TReadout(tr("Statistics"), this);
    Table = new QTableWidget(DacCount, Columns, this);
    Table->setAccessibleName(tr("Measurements"));
    // These labels must keep the order of `cells` in SetMeasurements, and their number must equal
    // Columns.
    Table->setHorizontalHeaderLabels({tr("Frequency"), tr("Period"), tr("Minimum"), tr("Maximum"),
                                      tr("Peak-peak"), tr("Mean"), tr("RMS"), tr("Rise time")});
    QStringList rows;
    for (int d = 0; d < DacCount; ++d)
        rows << tr("DAC %1").arg(d);
    Table->setVerticalHeaderLabels(rows);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // The maximum height below repeats this row height, so the two must change together.
    Table->verticalHeader()->setDefaultSectionSize(Table->fontMetrics().height() + 4);
    // Every row without scrolling, and no taller.
    Table->setMaximumHeight(Table->horizontalHeader()->sizeHint().height() +
                            DacCount * (Table->fontMetrics().height() + 4) + 4);
    // QTableWidget::item returns null for a cell that was never set, and SetMeasurements uses the
    // items unchecked.
    for (int r = 0; r < DacCount; ++r)
        for (int c = 0; c < Columns; ++c)
            Table->setItem(r, c, new QTableWidgetItem(QString::fromUtf8(NoValueText)));

    auto *top = new QHBoxLayout;
    auto *overLabel = new QLabel(tr("Measure &over"), this);
    // The buddy lets the label's & shortcut move the keyboard focus to the combo box.
    overLabel->setBuddy(OverCombo);
    auto *showLabel = new QLabel(tr("&Show"), this);
    showLabel->setBuddy(ShowCombo);
    top->addWidget(overLabel);
    top->addWidget(OverCombo);
    top->addWidget(showLabel);
    top->addWidget(ShowCombo);
    top->addWidget(CountReadout, 1);
    top->addWidget(ResetButton);
    auto *column = new QVBoxLayout(this);
    column->addLayout(top);
    column->addWidget(Table, 1);
    // QComboBox::activated comes from the user's choice only, not from setting the index in code,
    // so a program that presets a choice gets no Changed signal.
    connect(OverCombo, &QComboBox::activated, this, &TMeasurePanel::Changed);
    connect(ShowCombo, &QComboBox::activated, this, &TMeasurePanel::Changed);
    connect(ResetButton, &QPushButton::clicked, this, &TMeasurePanel::ResetStatistics);
}

TMeasurePanel::Over TMeasurePanel::MeasuredOver() const
{
    return static_cast<Over>(OverCombo->currentIndex());
}

TMeasurePanel::Show TMeasurePanel::Shown() const
{
    return static_cast<Show>(ShowCombo->currentIndex());
}

void TMeasurePanel::SetMeasurements(
    const std::array<std::optional<Measurements>, DacCount> &current,
    const std::array<MeasureStatistics, DacCount> &statistics,
    const std::array<QString, DacCount> &units, const std::array<bool, DacCount> &shown)
{
    // Looked up once for the whole table and passed to each EngineeringText call.
    const QString point = QLocale().decimalPoint();
    const Show show = Shown();
    uint64_t count = 0;
    for (int d = 0; d < DacCount; ++d) {
        Table->setRowHidden(d, !shown[d]);
        // A hidden row keeps its old texts and adds nothing to the capture count; it is filled
        // again by the first call that shows it.
        if (!shown[d])
            continue;
        const MeasureStatistics &s = statistics[d];
        // Peak-to-peak is known whenever anything was held, while a period or rise time may be
        // missing, so its count stands for the captures measured. The largest among the shown DACs
        // is taken: counts of 12 and 9 read as "over 12 captures".
        count = std::max(count, s.peakToPeak.count);
        // Chooses between the capture's own value and one of its statistics, so that each cell
        // below is written once for all four choices.
        auto pick = [show](double value, const Statistic &statistic) {
            switch (show) {
            case Show::Capture:
                return value;
            case Show::Mean:
                return statistic.mean;
            case Show::Least:
                return statistic.minimum;
            case Show::Greatest:
                return statistic.maximum;
            }
            return value;
        };
        // A DAC without measurements gets a default set, all NaN. Under "this capture" its cells
        // then show dashes, while its statistics can still be shown.
        const Measurements m = current[d].value_or(Measurements{});
        // One entry per column, in the order of the header labels; levels use the DAC's own unit,
        // times and frequency fixed ones.
        const std::array<std::pair<double, QString>, Columns> cells{{
            {pick(m.frequency, s.frequency), QStringLiteral("Hz")},
            {pick(m.period, s.period), QStringLiteral("s")},
            {pick(m.minimum, s.minimum), units[d]},
            {pick(m.maximum, s.maximum), units[d]},
            {pick(m.peakToPeak, s.peakToPeak), units[d]},
            {pick(m.mean, s.mean), units[d]},
            {pick(m.rms, s.rms), units[d]},
            {pick(m.riseTime, s.riseTime), QStringLiteral("s")},
        }};
        for (int c = 0; c < Columns; ++c) {
            const auto &[value, unit] = cells[static_cast<size_t>(c)];
            const QString text = std::isnan(value) ? QString::fromUtf8(NoValueText)
                                                   : EngineeringText(value, unit, point);
            QTableWidgetItem *item = Table->item(d, c);
            // Setting a text makes the table signal a change and repaint, so cells that stay the
            // same are left alone.
            if (item->text() != text)
                item->setText(text);
        }
    }
    // One capture has its own wording; zero takes the plural, "over 0 captures".
    CountReadout->SetValue(
        count == 1
            ? tr("over 1 capture")
            : tr("over %1 captures").arg(QLocale().toString(static_cast<qulonglong>(count))));
}

} // namespace cardscope

/*
 * Draws the small status widgets and reads typed numbers. For the painted widgets, a setter stores
 * the new state and calls update() when the picture would differ, and paintEvent later draws from
 * the stored members alone. The readout instead works to keep its size, so that a new text does
 * not set off a new layout around it. The number field runs the other way: text is parsed when
 * editing ends, checked against the range, and signalled once accepted, while a refusal leaves the
 * last good value in place.
 */
#include "cardscope/Instruments.h"

#include "cardscope/Scale.h"

#include <QEvent>
#include <QLocale>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace cardscope {
namespace {

const QColor GaugeFace(28, 32, 38);
const QColor GaugeFill(70, 170, 255);
const QColor GaugeLow(255, 150, 40); // the fill at or below the threshold
const QColor ThresholdLine(255, 210, 0);
const QColor LowestMark(255, 80, 80);
const QColor ChartLine(70, 170, 255);
const QColor LampOn(255, 40, 40);
const QColor LampOff(70, 20, 20);
const QColor LampUnknown(110, 110, 110);
constexpr int GaugeWidth = 36;
constexpr int GaugeHeight = 120;
constexpr int ChartWidth = 220;
constexpr int ChartHeight = 80;
constexpr int LampSize = 18;
constexpr int LampGap = 6;
constexpr int LineCount = 8;

} // namespace

TReadout::TReadout(const QString &caption, QWidget *parent) : QLabel(parent), caption_(caption)
{
    // Shown as given: a board's name is outside text.
    setTextFormat(Qt::PlainText);
    setAccessibleName(caption_);
}

void TReadout::SetValue(const QString &text)
{
    if (text == this->text())
        return;
    setText(text);
    setAccessibleName(caption_ + QLatin1Char(' ') + text);
    // Comes after setText, because holdSize measures the text now in the label.
    holdSize(false);
}

// Fixes the label at the larger of the size held and the size the text needs. Held at 60x16, a
// text needing 48x16 changes nothing and one needing 72x16 widens it to 72x16. With `anew` the
// held size is forgotten, so the label can shrink too.
void TReadout::holdSize(bool anew)
{
    if (wordWrap())
        return; // its height follows its width
    // Fixed (minimum = maximum): the label's own size change is then not passed up.
    const QSize held = !anew && minimumSize() == maximumSize() ? minimumSize() : QSize(0, 0);
    // Before the first hold, minimum and maximum differ, so `held` is 0x0 and the hint is taken
    // whole.
    const QSize wanted = held.expandedTo(sizeHint());
    if (wanted != held || anew)
        setFixedSize(wanted);
}

void TReadout::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // A readout that holds no size yet has nothing measured in the old font, so it is left alone.
    if ((event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) &&
        minimumSize() == maximumSize())
        holdSize(true);
}

TNumberField::TNumberField(const QString &unit, double minimum, double maximum, QWidget *parent)
    : QLineEdit(parent), unit_(unit), minimum_(minimum), maximum_(maximum)
{
    // The members are set already; this call is for the tooltip and the accessible description.
    SetRange(minimum, maximum);
    connect(this, &QLineEdit::editingFinished, this, [this] { Commit(); });
}

QString TNumberField::RangeText() const
{
    const QString point = QLocale().decimalPoint();
    return tr("A number from %1 to %2")
        .arg(EngineeringText(minimum_, unit_, point), EngineeringText(maximum_, unit_, point));
}

void TNumberField::SetRange(double minimum, double maximum)
{
    minimum_ = minimum;
    maximum_ = maximum;
    // While a refusal is shown, its text stays in the tooltip; ShowProblem reads the range afresh
    // once the problem clears.
    if (problem_.isEmpty()) {
        setToolTip(RangeText());
        setAccessibleDescription(RangeText());
    }
}

// The number is not converted, just shown with the new unit. SetValue also replaces text that is
// half typed or was refused with the last value taken.
void TNumberField::SetUnit(const QString &unit)
{
    unit_ = unit;
    SetRange(minimum_, maximum_);
    SetValue(value_);
}

void TNumberField::SetValue(double value)
{
    value_ = value;
    ShowProblem({});
    const QString text = EngineeringText(value, unit_, QLocale().decimalPoint());
    // Setting the same text again would still move the cursor to the end and clear the undo
    // history.
    if (text != this->text())
        setText(text);
}

void TNumberField::Commit()
{
    const auto value = ParseEngineering(text(), unit_, QLocale().decimalPoint());
    if (!value) {
        ShowProblem(tr("Not a number: %1").arg(RangeText().toLower()));
        return;
    }
    // Both ends belong to the range: with 0 to 10, 10 is taken and 10.1 refused. The refused text
    // stays in the field for correction.
    if (*value < minimum_ || *value > maximum_) {
        ShowProblem(tr("Out of range: %1").arg(RangeText().toLower()));
        return;
    }
    // Stored before the signal, so that a slot calling Value() gets the new number.
    value_ = *value;
    ShowProblem({});
    emit ValueEntered(*value);
}

void TNumberField::ShowProblem(const QString &problem)
{
    if (problem == problem_)
        return;
    problem_ = problem;
    const QString described = problem.isEmpty() ? RangeText() : problem;
    setToolTip(described);
    setAccessibleDescription(described);
    setStyleSheet(problem.isEmpty() ? QString() : QStringLiteral("background: #ffd0d0"));
}

TFifoGauge::TFifoGauge(QWidget *parent) : QWidget(parent)
{
    setMinimumSize(GaugeWidth, GaugeHeight / 2);
    setAttribute(Qt::WA_OpaquePaintEvent); // paints every pixel: nothing behind it is drawn
}

QSize TFifoGauge::sizeHint() const
{
    return {GaugeWidth, GaugeHeight};
}

void TFifoGauge::SetLevels(uint32_t capacity, uint32_t threshold, uint32_t level, uint32_t lowest)
{
    if (capacity == capacity_ && threshold == threshold_ && level == level_ && lowest == lowest_)
        return;
    capacity_ = capacity;
    threshold_ = threshold;
    level_ = level;
    lowest_ = lowest;
    update();
}

void TFifoGauge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // One pixel short at the right and bottom, since drawRect with a 1-pixel pen reaches one past
    // the rectangle: a 36-pixel widget gives a width of 35 and a frame over columns 0 to 35. The
    // face leaves out the last row and column, so the opaque attribute relies on the frame too.
    const QRect r = rect().adjusted(0, 0, -1, -1);
    painter.fillRect(r, GaugeFace);
    // Without a capacity there is no scale to divide by: just the face and the frame are drawn.
    if (capacity_ > 0) {
        auto yOf = [&](uint32_t words) {
            return r.bottom() - static_cast<int>(std::lround(static_cast<double>(words) /
                                                             capacity_ * r.height()));
        };
        // At the hinted height of 120, r is 119 high with its bottom at 118. A half-full FIFO
        // gives lround(59.5) = 60, so the bar starts at y = 58. An empty one still shows one row.
        const int top = yOf(level_);
        painter.fillRect(QRect(r.left() + 2, top, r.width() - 3, r.bottom() - top + 1),
                         level_ <= threshold_ ? GaugeLow : GaugeFill);
        // The marks come after the bar, which would otherwise hide them. The lowest level spans a
        // third of the width, so the threshold stays visible when both are equal.
        painter.setPen(QPen(ThresholdLine, 2));
        painter.drawLine(r.left(), yOf(threshold_), r.right(), yOf(threshold_));
        painter.setPen(QPen(LowestMark, 2));
        painter.drawLine(r.left(), yOf(lowest_), r.left() + r.width() / 3, yOf(lowest_));
    }
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(r);
}

TStripChart::TStripChart(QWidget *parent) : QWidget(parent)
{
    setMinimumSize(ChartWidth / 2, ChartHeight / 2);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAttribute(Qt::WA_OpaquePaintEvent); // paints every pixel: nothing behind it is drawn
}

QSize TStripChart::sizeHint() const
{
    return {ChartWidth, ChartHeight};
}

void TStripChart::SetSamples(const std::deque<std::pair<double, double>> &samples, double now,
                             double windowSeconds, uint32_t capacity, uint32_t threshold)
{
    // A chart that would look the same (one level throughout a full window) is not redrawn.
    auto still = [&] {
        // An empty list has no last level to compare, and another capacity or threshold moves the
        // lines: both mean a redraw.
        if (samples.empty() || samples_.empty() || capacity != capacity_ || threshold != threshold_)
            return false;
        const double level = samples.back().second;
        auto flat = [level](const auto &list) {
            return std::all_of(list.begin(), list.end(),
                               [level](const auto &s) { return s.second == level; });
        };
        // Each list must reach back over 98% of its own window: at 100 s with a 10 s window, to
        // 90.2 s or earlier. A shorter line is still growing to the left, so even a flat one looks
        // different each time.
        const bool full = samples.front().first <= now - windowSeconds * 0.98 &&
                          samples_.front().first <= now_ - window_ * 0.98;
        return full && flat(samples) && flat(samples_);
    };
    // Has to run before the members below are overwritten, because it compares the new samples
    // with them. They are stored even when nothing is redrawn, so a repaint for another reason
    // uses the latest.
    const bool same = still();
    samples_ = samples;
    now_ = now;
    window_ = windowSeconds;
    capacity_ = capacity;
    threshold_ = threshold;
    if (!same)
        update();
}

void TStripChart::paintEvent(QPaintEvent *)
{
    ++paints_;
    QPainter painter(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    painter.fillRect(r, GaugeFace);
    if (capacity_ > 0 && !samples_.empty()) {
        // A sample half a window old lands half the width left of the right edge; one older than
        // the window falls outside the widget and is clipped.
        auto xOf = [&](double t) { return r.right() - (now_ - t) / window_ * r.width(); };
        auto yOf = [&](double words) { return r.bottom() - words / capacity_ * r.height(); };
        painter.setPen(QPen(ThresholdLine, 1, Qt::DashLine));
        painter.drawLine(QPointF(r.left(), yOf(threshold_)), QPointF(r.right(), yOf(threshold_)));
        QPolygonF line;
        for (const auto &[t, level] : samples_)
            line << QPointF(xOf(t), yOf(level));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ChartLine, 1.5));
        painter.drawPolyline(line);
    }
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(r);
}

TLineLamps::TLineLamps(QWidget *parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
}

QSize TLineLamps::sizeHint() const
{
    return {LineCount * (LampSize + LampGap), LampSize + 2};
}

void TLineLamps::SetLines(uint32_t lines, bool known)
{
    // Higher bits are dropped before the comparison, so 0x1FF after 0xFF counts as no change.
    lines &= (1u << LineCount) - 1;
    if (lines == lines_ && known == known_)
        return;
    lines_ = lines;
    known_ = known;
    update();
}

void TLineLamps::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < LineCount; ++i) {
        // The first lamp drawn, at the left, is bit 7; the last is bit 0.
        const int bit = LineCount - 1 - i;
        const bool on = (lines_ >> bit & 1u) != 0;
        const QColor colour = !known_ ? LampUnknown : on ? LampOn : LampOff;
        // Half a gap goes before each lamp, which centres the row: the lamps cover x = 4 to 20, 28
        // to 36 + 8 and so on up to 172 to 188 in a width of 192.
        const QRectF lamp(i * (LampSize + LampGap) + LampGap / 2.0 + 1, 1, LampSize - 2,
                          LampSize - 2);
        painter.setBrush(colour);
        painter.setPen(QPen(Qt::black, 1));
        painter.drawEllipse(lamp);
    }
}

} // namespace cardscope

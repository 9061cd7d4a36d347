/*
 * Paints the scope's screen and turns the wheel, mouse and keys into signals that ask for a zoom,
 * a pan, a cursor move or another capture. Show keeps copies of the latest frame and labels, and
 * both painting and input work from those copies, so a request moves the picture once Show is
 * called with its outcome. Layout works out the pixel geometry afresh from the widget's size and
 * the stored frame, and the hit tests use the same geometry as the drawing, so a cursor is grabbed
 * where it is seen. A repaint first builds the plot in an image off screen, grid then traces,
 * copies it to the widget and draws the lanes, markers, legend and axes over and around it.
 */
#include "cardscope/ScopeView.h"

#include "cardscope/Scale.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace cardscope {
namespace {

// The screen's look: a dark face with a faint grid, as on a bench scope.
const QColor Face(16, 20, 24);
const QColor GridLine(58, 64, 72);
const QColor AxisLine(96, 104, 114);
const QColor LabelText(190, 196, 204);
const QColor Underrun(255, 48, 48);
constexpr int UnderrunAlpha = 80;
constexpr int MarginLeft = 58; // the value axis's labels
constexpr int MarginRight = 8;
constexpr int MarginTop = 22;                  // the legend's row
constexpr int MarginBottom = 20;               // the time axis's labels
constexpr int LogicLanes = PortALineCount + 1; // Port A's lines and the underruns
constexpr int LaneHeight = 11;
constexpr int LogicGap = 4;
const QColor LogicHigh(120, 230, 120);
const QColor LogicLow(60, 130, 60);
const QColor LogicUnknown(110, 110, 110);
constexpr int TickLength = 4;
constexpr int MinimumGapWidth = 2; // pixels: the shortest underrun stays visible
constexpr int LegendSwatch = 10;
constexpr int LegendSpacing = 14;
constexpr int PreferredWidth = 820;
constexpr int PreferredHeight = 420;
constexpr int MinimumWidth = 400;
constexpr int MinimumHeight = 240;
constexpr int MarkerSize = 6;
constexpr int WheelStep = 120;     // a notch of the wheel
constexpr double WheelZoom = 1.25; // a notch zooms in or out by this much
constexpr double KeyZoom = 2.0;    // + and - halve or double the span
constexpr double KeyPan = 0.1;     // an arrow key moves a division
constexpr double CursorGrab = 5;   // pixels either side of a cursor's line that take it
const QColor CursorLine(235, 235, 235);
const QColor BoxFill(255, 255, 255, 40);
const QColor BoxLine(255, 255, 255, 160);

constexpr std::array<QRgb, DacCount> Colours{
    qRgb(255, 210, 0),   // yellow
    qRgb(0, 208, 255),   // cyan
    qRgb(255, 79, 216),  // magenta
    qRgb(76, 219, 76),   // green
    qRgb(255, 140, 26),  // orange
    qRgb(110, 139, 255), // blue
    qRgb(192, 128, 255), // violet
    qRgb(224, 224, 224), // white
};

} // namespace

QColor TraceColour(int dac)
{
    // The remainder keeps the index inside the table whatever number comes in; with eight colours,
    // 9 takes the colour of DAC 1.
    return QColor(Colours[static_cast<size_t>(dac) % Colours.size()]);
}

QColor UnderrunColour()
{
    return Underrun;
}

TScopeView::TScopeView(QWidget *parent) : QWidget(parent)
{
    // Qt then leaves out clearing the background before a paint, so paintEvent has to cover every
    // pixel of the widget itself; its fill of the whole rectangle does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Without a focus policy the widget would not take the keyboard by Tab or a click, and
    // keyPressEvent would stay idle.
    setFocusPolicy(Qt::StrongFocus);
}

// A widget x as a share of the plot's width: 0 at its left edge, 1 at its right. In a widget 820
// wide the plot starts at 58 and is 754 wide, so x = 435 gives 377 / 754 = 0.5. The result is not
// clamped: a pointer in the margins gives less than 0 or more than 1.
double TScopeView::PlotFraction(double x) const
{
    const QRect plot = PlotRect();
    return (x - plot.left()) / std::max(1, plot.width());
}

void TScopeView::wheelEvent(QWheelEvent *event)
{
    // Whole notches, cut toward zero: a delta of 240 is two steps, and one of less than 120 either
    // way asks for nothing.
    const int steps = event->angleDelta().y() / WheelStep;
    if (steps == 0)
        return;
    // The factor multiplies the span, so turning the wheel up needs a negative power: two notches
    // give 1.25 to the power -2, or 0.64 of the span. The pointer's place goes along as the
    // anchor.
    emit ZoomAsked(std::pow(WheelZoom, -steps), PlotFraction(event->position().x()));
    event->accept();
}

void TScopeView::mousePressEvent(QMouseEvent *event)
{
    // The right button, or the left with Shift, draws a zoom box; the left alone pans unless it
    // lands on a cursor, and other buttons start nothing.
    const bool box =
        event->button() == Qt::RightButton ||
        (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier) != 0);
    drag_ = box ? Drag::Box : event->button() == Qt::LeftButton ? Drag::Pan : Drag::None;
    // dragFrom_ stays at the press as the box's fixed side, while dragAt_ follows the pointer.
    dragFrom_ = dragAt_ = event->position().x();
    // A press on a cursor's line takes that cursor.
    if (drag_ == Drag::Pan) {
        const Geometry g = Layout();
        // g.X and g.Y count from the plot's top left corner, so the pointer is brought to the same
        // origin before the distances are taken.
        const QPointF at = event->position() - QPointF(g.plot.topLeft());
        // The loop runs on after a hit, so where lines cross the second pair wins over the first,
        // and within a pair the time cursor wins over the level cursor.
        for (int i = 0; i < 2; ++i) {
            if (labels_.timeCursors[i] &&
                std::fabs(g.X(*labels_.timeCursors[i]) - at.x()) <= CursorGrab) {
                drag_ = Drag::TimeCursor;
                dragCursor_ = i;
            } else if (labels_.levelCursors[i] &&
                       std::fabs(g.Y(*labels_.levelCursors[i]) - at.y()) <= CursorGrab) {
                drag_ = Drag::LevelCursor;
                dragCursor_ = i;
            }
        }
    }
    setFocus(Qt::MouseFocusReason);
}

void TScopeView::mouseMoveEvent(QMouseEvent *event)
{
    // Cursor drags report where the pointer is, while a pan reports how far it went since the last
    // move, so a pan depends on dragAt_ being kept up to date.
    const double x = event->position().x();
    if (drag_ == Drag::TimeCursor)
        emit TimeCursorDragged(dragCursor_, PlotFraction(x));
    if (drag_ == Drag::LevelCursor) {
        const Geometry g = Layout();
        // The way back from a pixel row to divisions above the centre line, negative below it:
        // with the centre at row 200 and 50 pixels a division, a pointer on row 100 gives 2.
        emit LevelCursorDragged(dragCursor_,
                                (g.centreY - (event->position().y() - g.plot.top())) / g.divY);
    }
    // A move straight up or down leaves x as it was and asks for no pan. On a plot 754 wide, 75.4
    // pixels to the right emit -0.1, the same as one press of the left arrow.
    if (drag_ == Drag::Pan && x != dragAt_) {
        // Dragging the picture right shows what came before.
        emit PanAsked(-(x - dragAt_) / std::max(1, PlotRect().width()));
    }
    // This has to come after the pan's signal, which needs the previous position; set earlier, the
    // distance would be zero.
    dragAt_ = x;
    // The box is drawn from the drag's own state, so it needs a repaint here; the pan and the
    // cursors change what is painted through Show.
    if (drag_ == Drag::Box)
        update();
}

void TScopeView::mouseReleaseEvent(QMouseEvent *event)
{
    // The ends go out in the order they were dragged, so the first may be the greater, and a click
    // without a move sends the same place twice.
    if (drag_ == Drag::Box)
        emit BoxAsked(PlotFraction(dragFrom_), PlotFraction(event->position().x()));
    drag_ = Drag::None;
    // With the drag over, this repaint takes the box's rectangle off the screen even when the
    // picture stays the same.
    update();
}

void TScopeView::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        emit PanAsked(-KeyPan);
        break;
    case Qt::Key_Right:
        emit PanAsked(KeyPan);
        break;
    case Qt::Key_Plus:
    // The equals key counts as plus, which shares its key on many keyboards, so Shift is not
    // needed.
    case Qt::Key_Equal:
        // Keys have no pointer position, so they zoom about the middle of the plot.
        emit ZoomAsked(1 / KeyZoom, 0.5);
        break;
    case Qt::Key_Minus:
        emit ZoomAsked(KeyZoom, 0.5);
        break;
    case Qt::Key_Home:
        emit FitAsked();
        break;
    case Qt::Key_PageUp:
        emit StepCaptureAsked(-1);
        break;
    case Qt::Key_PageDown:
        emit StepCaptureAsked(1);
        break;
    default:
        // Keys not used here go to the base class, and the return skips the accept below, so that
        // a parent widget can still get them.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

QSize TScopeView::sizeHint() const
{
    return {PreferredWidth, PreferredHeight};
}

QSize TScopeView::minimumSizeHint() const
{
    return {MinimumWidth, MinimumHeight};
}

QRect TScopeView::PlotRect() const
{
    // The lanes take their room from the plot's height: with eight lines, 9 lanes of 11 pixels and
    // the gap of 4 make 103. Turning them on or off therefore changes the plot's size and with it
    // the grid image.
    const int logic = frame_.logic ? LogicLanes * LaneHeight + LogicGap : 0;
    return rect().adjusted(MarginLeft, MarginTop, -MarginRight, -MarginBottom - logic);
}

// An empty rectangle stands for no lanes; PaintLogic and PaintCursors test for that.
QRect TScopeView::LogicRect() const
{
    if (!frame_.logic)
        return {};
    const QRect plot = PlotRect();
    // QRect's bottom is its last row inside, hence the 1. Gap and lanes fill just what PlotRect
    // left free, ending where the time axis's margin starts.
    return {plot.left(), plot.bottom() + 1 + LogicGap, plot.width(), LogicLanes * LaneHeight};
}

int TScopeView::Columns() const
{
    // At least one, so that a widget squeezed to nothing still gives a usable column count.
    return std::max(1, PlotRect().width());
}

void TScopeView::Show(const Frame &frame, const ScopeLabels &labels)
{
    // The comparison has to come before the copies below overwrite the old picture. The copies are
    // taken even when it matches; what is saved is the repaint.
    const bool same = frame.SamePicture(frame_) && labels == labels_;
    frame_ = frame;
    labels_ = labels;
    if (!same)
        update();
}

namespace {

// The plot's face with its grid, `area` pixels (the frame lines included): dotted division
// lines, the centre lines solid with ticks at fifths.
QImage PaintGrid(QSize area)
{
    QImage image(area, QImage::Format_RGB32);
    image.fill(Face);
    QPainter painter(&image);
    // An outline one pixel thick covers one pixel more than its rectangle's width and height, so
    // the rectangle is one less than the image and the right and bottom lines still fall inside
    // it.
    const QRect plot(QPoint(0, 0), area - QSize(1, 1));
    const double divX = plot.width() / static_cast<double>(HorizontalDivisions);
    const double divY = plot.height() / static_cast<double>(VerticalDivisions);
    const double centreX = plot.width() / 2.0;
    const double centreY = plot.height() / 2.0;
    painter.setPen(QPen(GridLine, 1, Qt::DotLine));
    // The first and last division lines are left to the frame drawn below, so the loops cover the
    // inner ones.
    for (int i = 1; i < HorizontalDivisions; ++i)
        painter.drawLine(QPointF(i * divX, 0), QPointF(i * divX, plot.bottom()));
    for (int i = 1; i < VerticalDivisions; ++i)
        painter.drawLine(QPointF(0, i * divY), QPointF(plot.right(), i * divY));
    painter.setPen(QPen(AxisLine, 1));
    painter.drawRect(plot);
    painter.drawLine(QPointF(0, centreY), QPointF(plot.right(), centreY));
    painter.drawLine(QPointF(centreX, 0), QPointF(centreX, plot.bottom()));
    // Five ticks a division, counted over the whole width, so every fifth one falls on a division
    // line.
    for (int i = 0; i <= HorizontalDivisions * 5; ++i) {
        const double x = i * divX / 5;
        painter.drawLine(QPointF(x, centreY - TickLength / 2.0),
                         QPointF(x, centreY + TickLength / 2.0));
    }
    for (int i = 0; i <= VerticalDivisions * 5; ++i) {
        const double y = i * divY / 5;
        painter.drawLine(QPointF(centreX - TickLength / 2.0, y),
                         QPointF(centreX + TickLength / 2.0, y));
    }
    return image;
}

} // namespace

void TScopeView::paintEvent(QPaintEvent *)
{
    // In layers, back to front, as a trace viewer paints: the plot's face and grid, the traces
    // over it, then the markers, then the legend and the axes around it.
    ++paints_;
    // PaintBack wipes the plot's image with a clean grid, so it has to run before PaintTraces; the
    // other way round the traces would be lost.
    PaintBack();
    PaintTraces();
    QPainter painter(this);
    // This covers the margins too, which the plot's image does not reach, and clears the labels of
    // the paint before.
    painter.fillRect(rect(), Face);
    painter.drawImage(PlotRect().topLeft(), plotImage_);
    PaintLogic(painter);
    PaintMarkers(painter);
    PaintLegendAndAxes(painter);
}

TScopeView::Geometry TScopeView::Layout() const
{
    const QRect plot = PlotRect();
    Geometry g;
    g.plot = plot;
    // One pixel more each way than the plot, for the frame lines on the right and bottom.
    g.area = plot.size() + QSize(1, 1);
    g.divY = plot.height() / static_cast<double>(VerticalDivisions);
    g.centreY = plot.height() / 2.0;
    // Pixels a column of the frame takes. It is 1 when the frame was made for this width; after a
    // resize, a frame of 377 columns on a plot of 754 gets 2 and is stretched to fit until a new
    // one comes. A frame without columns gets 1, which avoids dividing by zero.
    g.columnWidth = frame_.columns > 0 ? plot.width() / static_cast<double>(frame_.columns) : 1.0;
    return g;
}

void TScopeView::PaintBack()
{
    // The plot is drawn into an image of its own, starting from the grid's: the traces go
    // straight into its pixels (PaintTraces).
    const QSize area = Layout().area;
    // The grid depends on nothing but the size, so it is painted again when that changes and
    // otherwise copied.
    if (gridImage_.size() != area)
        gridImage_ = PaintGrid(area);
    if (plotImage_.size() != area)
        plotImage_ = QImage(area, QImage::Format_RGB32);
    // One block copy works because both images have the same size and format, and so the same row
    // length. It also gives a newly made plot image its first contents, as QImage leaves its
    // pixels unset.
    std::memcpy(plotImage_.bits(), gridImage_.constBits(),
                static_cast<size_t>(gridImage_.sizeInBytes()));
}

void TScopeView::PaintTraces()
{
    const Geometry g = Layout();
    const QSize area = g.area;
    QColor band = Underrun;
    band.setAlpha(UnderrunAlpha);
    {
        // The braces end this painter before the code below writes to the same image's memory
        // directly.
        QPainter image(&plotImage_);
        // Underrun stretches, behind the traces.
        for (const GapFrame &gap : frame_.gaps) {
            const double x0 = g.X(gap.from);
            // An underrun 0.3 pixels long is widened to 2, growing to the right from its true
            // start.
            const double width = std::max<double>(MinimumGapWidth, g.X(gap.to) - x0);
            image.fillRect(QRectF(x0, 0, width, area.height()), band);
            image.setPen(QPen(Underrun, 1));
            image.drawLine(QPointF(x0, 0), QPointF(x0, area.height()));
        }
    }
    // The traces go straight into the pixels, far faster than lines blended pixel by pixel,
    // and each value on the pixel row it falls in whichever way it is drawn.
    const int height = area.height();
    const int width = area.width();
    // The row length in pixels rather than bytes, as the pointer below steps by whole pixels: 3020
    // bytes are 755 pixels.
    const qsizetype stride = plotImage_.bytesPerLine() / static_cast<qsizetype>(sizeof(uint32_t));
    auto *pixels = reinterpret_cast<uint32_t *>(plotImage_.bits());
    // A vertical run of pixels in column x from row y0 to row y1 (either order), clipped.
    auto column = [&](int x, int y0, int y1, uint32_t colour) {
        if (x < 0 || x >= width)
            return;
        const int top = std::max(std::min(y0, y1), 0);
        const int bottom = std::min(std::max(y0, y1), height - 1);
        uint32_t *p = pixels + top * stride + x;
        for (int y = top; y <= bottom; ++y, p += stride)
            *p = colour;
    };
    const PlotScale plot{g.columnWidth, g.centreY, g.divY, width};
    for (int d = 0; d < DacCount; ++d) {
        if (!frame_.shown[d])
            continue;
        // A 32-bit value with full alpha, which is the layout of a pixel in the image's format, so
        // it can be stored as it is.
        const uint32_t colour = TraceColour(d).rgb();
        const TraceFrame &trace = frame_.traces[d];
        // A trace with steps is drawn from them and its columns are passed over; with neither,
        // nothing is drawn.
        if (!trace.steps.empty()) {
            // Few values: the staircase the DAC made, broken where unknown.
            const std::vector<PixelRun> runs = StepRuns(trace.steps, plot);
            for (size_t i = 0; i < runs.size(); ++i) {
                const PixelRun &run = runs[i];
                // A level off the screen is skipped, but the edge below is still tried, so a jump
                // from off the screen into view shows its visible part.
                if (run.y >= 0 && run.y < height) {
                    uint32_t *row = pixels + run.y * stride;
                    // Both ends of a run belong to it, hence the 1 added to the end: from 10 to 14
                    // fills five pixels.
                    std::fill(row + std::max(run.x0, 0), row + std::min(run.x1, width - 1) + 1,
                              colour);
                }
                // The edge is drawn when the next run starts in the very column where this one
                // ends. A next run that starts elsewhere means a stretch without a known value,
                // and joining across it would show a change that was not seen.
                if (i + 1 < runs.size() && runs[i + 1].x0 == run.x1)
                    column(run.x1, run.y, runs[i + 1].y, colour);
            }
            continue;
        }
        // Many values a column: each column's span from its lowest to its highest value, a
        // pixel at least.
        const std::vector<Column> &columns = trace.columns;
        for (size_t c = 0; c < columns.size(); ++c) {
            const Column &span = columns[c];
            // A low that is not a number marks a column without a value; skipping it leaves a
            // break in the trace.
            if (std::isnan(span.low))
                continue;
            column(static_cast<int>(g.X(static_cast<double>(c))), plot.Row(span.high),
                   plot.Row(span.low), colour);
        }
    }
}

void TScopeView::PaintMarkers(QPainter &painter) const
{
    PaintCursors(painter);
    if (drag_ == Drag::Box) {
        const QRect plot = PlotRect();
        // The pointer can leave the plot during a drag, so the sides are held to its edges; they
        // are also put in order, as the drag may go leftward.
        const double left =
            std::clamp(std::min(dragFrom_, dragAt_), double(plot.left()), double(plot.right()));
        const double right =
            std::clamp(std::max(dragFrom_, dragAt_), double(plot.left()), double(plot.right()));
        const QRectF box(left, plot.top(), right - left, plot.height());
        painter.fillRect(box, BoxFill);
        painter.setPen(QPen(BoxLine, 1, Qt::DashLine));
        painter.drawRect(box);
    }
    // The trigger: a marker at its moment on the top edge, and its level on the left edge.
    const Geometry g = Layout();
    const QRect plot = g.plot;
    if (frame_.triggerX) {
        // A trigger that has no DAC takes the cursors' neutral colour, as no trace's colour would
        // fit it.
        const QColor colour = labels_.triggerDac ? TraceColour(*labels_.triggerDac) : CursorLine;
        const double x = plot.left() + g.X(*frame_.triggerX);
        QPainterPath marker;
        marker.moveTo(x - MarkerSize, plot.top());
        marker.lineTo(x + MarkerSize, plot.top());
        marker.lineTo(x, plot.top() + MarkerSize);
        marker.closeSubpath();
        painter.fillPath(marker, colour);
    }
    if (labels_.triggerLevel && labels_.triggerDac) {
        // A level beyond the screen keeps its marker at the nearest edge, so the user still sees
        // which way it lies.
        const double y = std::clamp(plot.top() + g.Y(*labels_.triggerLevel), double(plot.top()),
                                    double(plot.bottom()));
        QPainterPath marker;
        marker.moveTo(plot.left(), y - MarkerSize);
        marker.lineTo(plot.left(), y + MarkerSize);
        marker.lineTo(plot.left() + MarkerSize, y);
        marker.closeSubpath();
        painter.fillPath(marker, TraceColour(*labels_.triggerDac));
    }
}

void TScopeView::PaintLogic(QPainter &painter) const
{
    // A lane per Port A line, line 7 on top, and the underruns' lane at the bottom: high is a
    // line near the lane's top, low near its bottom, each change a vertical edge.
    const QRect area = LogicRect();
    if (area.isEmpty())
        return;
    const Geometry g = Layout();
    // The extra row and column take in the right and bottom edges, which QRect's size leaves just
    // outside.
    painter.fillRect(area.adjusted(0, 0, 1, 1), Face);
    QFont small = font();
    small.setPixelSize(LaneHeight - 1); // a label a lane
    painter.setFont(small);
    painter.setPen(QPen(GridLine, 1, Qt::DotLine));
    for (int lane = 1; lane < LogicLanes; ++lane)
        painter.drawLine(area.left(), area.top() + lane * LaneHeight, area.right(),
                         area.top() + lane * LaneHeight);
    // High is 2 pixels below the lane's top and low 8, so with a lane that starts at row 300 the
    // line swings between 302 and 308 and stays clear of its neighbours.
    auto laneY = [&](int lane, int level) {
        return area.top() + lane * LaneHeight + (level == 1 ? 2 : LaneHeight - 3);
    };
    auto label = [&](int lane, const QString &text) {
        painter.setPen(LabelText);
        painter.drawText(QRect(0, area.top() + lane * LaneHeight, area.left() - 4, LaneHeight),
                         Qt::AlignRight | Qt::AlignVCenter, text);
    };
    for (int line = 0; line < PortALineCount; ++line) {
        // Lanes count from the top and lines from the bottom, so the highest line gets lane 0.
        const int lane = PortALineCount - 1 - line;
        label(lane, QStringLiteral("A%1").arg(line));
        const std::vector<LogicStep> &steps = frame_.lines[static_cast<size_t>(line)];
        for (size_t i = 0; i < steps.size(); ++i) {
            // A step holds until the next one begins, and the last until the right edge.
            const double x0 = area.left() + g.X(steps[i].x);
            const double x1 =
                i + 1 < steps.size() ? area.left() + g.X(steps[i + 1].x) : area.right();
            const int level = steps[i].level;
            // A level below zero means unknown: grey and halfway up the lane, so it reads as
            // neither high nor low.
            painter.setPen(level < 0 ? LogicUnknown : level == 1 ? LogicHigh : LogicLow);
            const int y =
                level < 0 ? area.top() + lane * LaneHeight + LaneHeight / 2 : laneY(lane, level);
            painter.drawLine(QPointF(x0, y), QPointF(x1, y));
            // An edge needs a known level on both sides; next to an unknown stretch there is no
            // change to show.
            if (i + 1 < steps.size() && level >= 0 && steps[i + 1].level >= 0) {
                painter.setPen(LogicHigh);
                painter.drawLine(QPointF(x1, laneY(lane, 0)), QPointF(x1, laneY(lane, 1)));
            }
        }
    }
    // The underruns' lane: high through each underrun.
    const int lane = PortALineCount;
    label(lane, tr("UR"));
    // The painter goes on to the markers and the legend, which measure their texts with the
    // widget's own font, so the small one must not stay set.
    painter.setFont(font());
    painter.setPen(LogicLow);
    // The low line runs the whole width first, and the underruns are then filled over it.
    painter.drawLine(area.left(), laneY(lane, 0), area.right(), laneY(lane, 0));
    for (const GapFrame &gap : frame_.gaps) {
        const double x0 = area.left() + g.X(gap.from);
        const double x1 = std::max(x0 + MinimumGapWidth, area.left() + g.X(gap.to));
        painter.fillRect(QRectF(x0, laneY(lane, 1), x1 - x0, laneY(lane, 0) - laneY(lane, 1)),
                         Underrun);
    }
}

void TScopeView::PaintCursors(QPainter &painter) const
{
    // Dashed lines across the plot, each with its name at the edge it starts from.
    const Geometry g = Layout();
    const QRect plot = g.plot;
    const QFontMetrics metrics(font());
    for (int i = 0; i < 2; ++i) {
        if (const auto column = labels_.timeCursors[i]) {
            const double x = plot.left() + g.X(*column);
            // A cursor outside the span shown is left out, unlike the trigger's level, which is
            // held at the edge.
            if (x < plot.left() || x > plot.right())
                continue;
            painter.setPen(QPen(CursorLine, 1, Qt::DashLine));
            const QRect logic = LogicRect();
            // With the lanes shown the line goes on down through them, so that a change on Port A
            // can be lined up with the traces.
            painter.drawLine(QPointF(x, plot.top()),
                             QPointF(x, logic.isEmpty() ? plot.bottom() : logic.bottom()));
            painter.setPen(CursorLine);
            painter.drawText(QPointF(x + 3, plot.top() + metrics.ascent() + 2),
                             QStringLiteral("T%1").arg(i + 1));
        }
    }
    if (!labels_.cursorText.isEmpty()) {
        const QRect box(plot.left() + 4, plot.bottom() - metrics.height() - 4,
                        metrics.horizontalAdvance(labels_.cursorText) + 8, metrics.height() + 2);
        painter.fillRect(box, QColor(0, 0, 0, 170));
        painter.setPen(CursorLine);
        painter.drawText(box, Qt::AlignCenter, labels_.cursorText);
    }
    // Lighter than the trace the levels are read on, so the lines belong to it by colour but can
    // be told from it.
    const QColor level = TraceColour(labels_.levelDac).lighter(130);
    for (int i = 0; i < 2; ++i) {
        if (const auto divisions = labels_.levelCursors[i]) {
            const double y = plot.top() + g.Y(*divisions);
            if (y < plot.top() || y > plot.bottom())
                continue;
            painter.setPen(QPen(level, 1, Qt::DashLine));
            painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
            painter.setPen(level);
            painter.drawText(
                QPointF(plot.right() - metrics.horizontalAdvance(QStringLiteral("Y1")) - 3, y - 3),
                QStringLiteral("Y%1").arg(i + 1));
        }
    }
}

void TScopeView::PaintLegendAndAxes(QPainter &painter) const
{
    const QRect plot = PlotRect();
    // Legend: the shown DACs in their colours, then the underrun band when there is one.
    const QFontMetrics metrics(font());
    int x = plot.left();
    const int legendY = (MarginTop - LegendSwatch) / 2;
    // The legend's x is shared by reference, so each entry moves it on past its own text and the
    // next starts there; what is left of the row then goes to the scales' text.
    auto legend = [&](const QColor &colour, const QString &text) {
        painter.fillRect(QRect(x, legendY, LegendSwatch, LegendSwatch), colour);
        x += LegendSwatch + 4;
        painter.setPen(LabelText);
        painter.drawText(QRect(x, 0, metrics.horizontalAdvance(text) + 2, MarginTop),
                         Qt::AlignVCenter | Qt::AlignLeft, text);
        x += metrics.horizontalAdvance(text) + LegendSpacing;
    };
    for (int d = 0; d < DacCount; ++d)
        if (frame_.shown[d])
            legend(TraceColour(d), tr("DAC %1").arg(d));
    if (!frame_.gaps.empty()) {
        QColor band = Underrun;
        band.setAlpha(UnderrunAlpha);
        legend(band, tr("underrun"));
    }
    painter.setPen(LabelText);
    painter.drawText(QRect(x, 0, plot.right() - x, MarginTop), Qt::AlignVCenter | Qt::AlignRight,
                     labels_.scales);

    // Value axis: the labels of one trace, in its colour, at each division line.
    painter.setPen(TraceColour(labels_.axisDac));
    for (size_t i = 0; i < labels_.valueAxis.size(); ++i) {
        // Entry 0 belongs to the top line and the rest follow downward, each centred on its
        // division line.
        const double y = plot.top() + static_cast<double>(i) * plot.height() / VerticalDivisions;
        painter.drawText(QRectF(0, y - metrics.height() / 2.0, plot.left() - 4, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, labels_.valueAxis[i]);
    }
    painter.setPen(LabelText);

    // Time axis: a label under every other division line, and the ends.
    const int labelY = (frame_.logic ? LogicRect().bottom() : plot.bottom()) + 2;
    for (size_t i = 0; i < labels_.timeAxis.size(); i += 2) {
        const double lx = plot.left() + static_cast<double>(i) * plot.width() / HorizontalDivisions;
        const int width = metrics.horizontalAdvance(labels_.timeAxis[i]) + 4;
        int left = static_cast<int>(lx) - width / 2;
        // The end labels are centred on the plot's edges and could stick out of the widget, so
        // they are pushed back in. The inner maximum keeps the upper bound from going below zero
        // when a label is wider than the widget.
        left = std::clamp(left, 0, std::max(0, this->width() - width));
        painter.drawText(QRect(left, labelY, width, MarginBottom - 2),
                         Qt::AlignHCenter | Qt::AlignTop, labels_.timeAxis[i]);
    }

    // Painted last, so that the message lies over the traces and the markers.
    if (!labels_.message.isEmpty()) {
        painter.setPen(LabelText);
        painter.drawText(plot.adjusted(20, 20, -20, -20), Qt::AlignCenter | Qt::TextWordWrap,
                         labels_.message);
    }
}

} // namespace cardscope

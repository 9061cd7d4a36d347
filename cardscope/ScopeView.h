// The scope's screen: a grid of 10 by 8 divisions, each shown DAC's trace in its fixed colour
// (its steps when there is room for each, else its lowest and highest value per pixel column),
// the underrun stretches as red bands across the plot, the trigger's place and level, a legend
// and the time axis. It paints the frame it is given and nothing else.
#pragma once

#include "cardscope/Frame.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

class QPainter;

#include <array>
#include <optional>
#include <vector>

namespace cardscope {

// The fixed colour of each DAC's trace.
QColor TraceColour(int dac);
// The colour of an underrun stretch.
QColor UnderrunColour();

// What the screen shows around the traces.
struct ScopeLabels {
    std::vector<QString> timeAxis;     // one per division line, left to right
    QString scales;                    // "20 ms/div   2 V/div   5 mA/div"
    std::optional<int> triggerDac;     // the trigger's DAC while a trigger is shown
    std::optional<float> triggerLevel; // its level, in divisions of that DAC's unit
    QString message;                   // shown across the middle when not empty
    // The time cursors, in columns from the left edge, and the level cursors, in divisions of
    // their trace (levelDac's), while they are on.
    std::array<std::optional<float>, 2> timeCursors;
    std::array<std::optional<float>, 2> levelCursors;
    int levelDac = 0;
    QString cursorText; // the cursors' readings, shown in the plot's corner
    // The values at the division lines, top to bottom, of the trace `axisDac`.
    std::vector<QString> valueAxis;
    int axisDac = 0;

    bool operator==(const ScopeLabels &) const = default;
};

class TScopeView : public QWidget {
    Q_OBJECT

public:
    explicit TScopeView(QWidget *parent = nullptr);

    // The pixel columns a frame should have to fill the plot.
    int Columns() const;
    // Shows a frame; repaints only when the picture differs from the one shown.
    void Show(const Frame &frame, const ScopeLabels &labels);
    const Frame &Shown() const { return frame_; }
    const ScopeLabels &Labels() const { return labels_; }
    // Frames painted so far, so that tests see when the screen was redrawn.
    uint64_t Paints() const { return paints_; }
    // The plot's rectangle inside the widget (the DACs' traces).
    QRect PlotRect() const;
    // The logic lanes' rectangle under it (Port A's lines, the underruns); empty when the
    // frame has none.
    QRect LogicRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // What the user asks of the picture, with the mouse or the keys (the screen has focus):
    // zoom by `factor` (below 1: in) about `anchor` (0: left edge, 1: right edge) with the
    // wheel or + and -; pan by `fraction` of the screen (positive: later) with a drag or the
    // arrow keys; zoom to a box dragged with Shift or the right button; fit the whole capture
    // with Home; step through the captures with Page Up and Page Down.
    void ZoomAsked(double factor, double anchor);
    void PanAsked(double fraction);
    void BoxAsked(double from, double to);
    void FitAsked();
    void StepCaptureAsked(int delta);
    // A cursor dragged with the mouse: time cursor 0 or 1 to `fraction` of the screen, level
    // cursor 0 or 1 to `divisions`.
    void TimeCursorDragged(int which, double fraction);
    void LevelCursorDragged(int which, double divisions);

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Where things go on the screen for the frame shown.
    struct Geometry {
        QRect plot;
        QSize area; // the plot's image, its frame lines included
        double divY = 1, centreY = 0, columnWidth = 1;
        double X(double column) const { return column * columnWidth; } // in the plot
        double Y(double divisions) const { return centreY - divisions * divY; }
    };
    Geometry Layout() const;
    // The layers, back to front.
    void PaintBack();
    void PaintTraces();
    void PaintMarkers(QPainter &painter) const;
    void PaintCursors(QPainter &painter) const;
    void PaintLogic(QPainter &painter) const;
    void PaintLegendAndAxes(QPainter &painter) const;

    // Where `x` (widget pixels) lies across the plot: 0 at its left edge, 1 at its right.
    double PlotFraction(double x) const;

    Frame frame_;
    ScopeLabels labels_;
    enum class Drag { None, Pan, Box, TimeCursor, LevelCursor };
    int dragCursor_ = 0;
    Drag drag_ = Drag::None;
    double dragFrom_ = 0, dragAt_ = 0; // widget x of the press and of the pointer now
    QImage gridImage_;                 // the plot's face and grid, kept while its size stays
    QImage plotImage_;                 // the plot as drawn, over a copy of the grid
    uint64_t paints_ = 0;
};

} // namespace cardscope

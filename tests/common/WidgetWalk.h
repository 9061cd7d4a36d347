// Helpers for the windows' keyboard and accessibility tests.
#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QWidget>

#include <cstddef>
#include <vector>

namespace testwidgets {

// A control the user acts on: it takes focus or is a button. The parts of a combo box or a
// scroll area (its list, scroll bars, viewport) are named by the control that holds them.
inline bool IsControl(const QWidget *widget, const QWidget *window)
{
    for (const QWidget *p = widget->parentWidget(); p != nullptr && p != window;
         p = p->parentWidget())
        if (qobject_cast<const QComboBox *>(p) || qobject_cast<const QAbstractScrollArea *>(p))
            return false;
    return widget->focusPolicy() != Qt::NoFocus || qobject_cast<const QAbstractButton *>(widget);
}

// Shows the window and gives it the keyboard, as a click on it would; false when it does not
// become active.
inline bool ShowActive(QWidget *window)
{
    window->show();
    QApplication::setActiveWindow(window);
    return QTest::qWaitForWindowActive(window);
}

// The widgets that hold the focus from `start` on, pressing Tab `presses` times.
inline std::vector<QWidget *> TabWalk(QWidget *start, size_t presses)
{
    start->setFocus(Qt::TabFocusReason);
    std::vector<QWidget *> visited{QApplication::focusWidget()};
    for (size_t n = 0; n < presses; ++n) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
    }
    return visited;
}

} // namespace testwidgets

// Records the accessibility events that widgets raise, as the desktop's accessibility bus
// would receive them, for the windows' accessibility tests.
#pragma once

#include <QAccessible>
#include <QObject>

#include <vector>

namespace testwidgets {

// Makes the platform pass accessibility events on, as it does while a screen reader listens
// (the offscreen platform never does so by itself); returns whether it did before.
bool SetAccessibilityActive(bool active);

class AccessEvents {
public:
    struct Event {
        const QObject *object;
        QAccessible::Event type;
        QAccessible::State changed; // the states a StateChanged event names
    };

    // Accessibility is active while it records, so that events reach it.
    AccessEvents()
    {
        Current() = this;
        QAccessible::installUpdateHandler(&Record);
        wasActive_ = SetAccessibilityActive(true);
    }
    ~AccessEvents()
    {
        SetAccessibilityActive(wasActive_);
        QAccessible::installUpdateHandler(nullptr);
        Current() = nullptr;
    }
    AccessEvents(const AccessEvents &) = delete;
    AccessEvents &operator=(const AccessEvents &) = delete;

    int Count(const QObject *object, QAccessible::Event type) const
    {
        int count = 0;
        for (const Event &event : events)
            count += event.object == object && event.type == type ? 1 : 0;
        return count;
    }
    // StateChanged events of `object` that name the checked state.
    int CheckedChanges(const QObject *object) const
    {
        int count = 0;
        for (const Event &event : events)
            count += event.object == object && event.type == QAccessible::StateChanged &&
                             event.changed.checked
                         ? 1
                         : 0;
        return count;
    }

    std::vector<Event> events;

private:
    bool wasActive_ = false;

    static AccessEvents *&Current()
    {
        static AccessEvents *current = nullptr;
        return current;
    }
    static void Record(QAccessibleEvent *event)
    {
        QAccessible::State changed;
        if (event->type() == QAccessible::StateChanged)
            changed = static_cast<QAccessibleStateChangeEvent *>(event)->changedStates();
        if (Current() != nullptr)
            Current()->events.push_back({event->object(), event->type(), changed});
    }
};

} // namespace testwidgets

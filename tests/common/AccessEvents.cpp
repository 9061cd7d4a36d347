/*
 * Turns accessibility on the running Qt platform on or off through Qt's private platform
 * interface, and hands back the earlier state so that a caller can restore it.
 */
#include "tests/common/AccessEvents.h"

#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>

namespace testwidgets {

bool SetAccessibilityActive(bool active)
{
    QPlatformIntegration *integration = QGuiApplicationPrivate::platformIntegration();
    QPlatformAccessibility *accessibility =
        integration != nullptr ? integration->accessibility() : nullptr;
    // False here also means that nothing was switched.
    if (accessibility == nullptr)
        return false;
    const bool was = accessibility->isActive();
    accessibility->setActive(active);
    return was;
}

} // namespace testwidgets

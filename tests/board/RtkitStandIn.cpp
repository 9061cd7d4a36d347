// A stand-in for RealtimeKit on the bus that DBUS_SYSTEM_BUS_ADDRESS names, for tests on a
// private bus. It answers as the real service does: its MaxRealtimePriority and RTTimeUSecMax
// properties, and MakeThreadRealtime, which it grants (SCHED_RR with reset-on-fork, as the
// service sets) only to a thread of the caller whose RLIMIT_RTTIME hard limit is within
// RTTimeUSecMax. Prints "ready" once it owns the name, and one line per request before it
// answers:
//   request pid=P thread=T priority=N rttime=HARD_US   (HARD_US "unlimited" when unset)
//
//   rtkit_stand_in [--max-priority N] [--rttime-max US] [--refuse TEXT] [--no-properties]
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr auto Service = "org.freedesktop.RealtimeKit1";
constexpr auto Path = "/org/freedesktop/RealtimeKit1";

struct Behaviour {
    int maxPriority = 20;
    qlonglong rttimeMax = 200000;
    QString refusal; // non-empty: every request is refused with this text
};

// The hard RLIMIT_RTTIME of a process, as /proc/PID/limits shows it; -1 for unlimited.
qlonglong RttimeHardLimit(uint pid)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return -2;
    for (const QByteArray &line : limits.readAll().split('\n')) {
        if (!line.startsWith("Max realtime timeout"))
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        const QByteArray hard = fields.size() >= 5 ? fields.at(4) : QByteArray();
        return hard == "unlimited" ? -1 : hard.toLongLong();
    }
    return -2;
}

} // namespace

class RealtimeKit : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.RealtimeKit1")

public:
    explicit RealtimeKit(const Behaviour &behaviour) : behaviour_(behaviour) {}
    int MaxRealtimePriority() const { return behaviour_.maxPriority; }
    qlonglong RTTimeUSecMax() const { return behaviour_.rttimeMax; }

public slots:
    void MakeThreadRealtime(qulonglong thread, uint priority)
    {
        const uint pid = connection().interface()->servicePid(message().service()).value();
        const qlonglong rttime = RttimeHardLimit(pid);
        std::printf("request pid=%u thread=%llu priority=%u rttime=%s\n", pid, thread, priority,
                    rttime == -1 ? "unlimited" : QByteArray::number(rttime).constData());
        std::fflush(stdout);
        if (!behaviour_.refusal.isEmpty())
            return Refuse(behaviour_.refusal);
        if (rttime < 0 || rttime > behaviour_.rttimeMax)
            return Refuse(QStringLiteral("RLIMIT_RTTIME not set within RTTimeUSecMax"));
        if (priority < 1 || priority > static_cast<uint>(behaviour_.maxPriority))
            return Refuse(QStringLiteral("priority above MaxRealtimePriority"));
        if (!QFile::exists(QStringLiteral("/proc/%1/task/%2").arg(pid).arg(thread)))
            return Refuse(QStringLiteral("not a thread of the caller"));
        sched_param param{};
        param.sched_priority = static_cast<int>(priority);
        if (sched_setscheduler(static_cast<pid_t>(thread), SCHED_RR | SCHED_RESET_ON_FORK,
                               &param) != 0)
            return Refuse(QString::fromLocal8Bit(std::strerror(errno)));
    }

private:
    void Refuse(const QString &text)
    {
        sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), text);
    }

    Behaviour behaviour_;
};

// The interface's properties, which Qt serves through org.freedesktop.DBus.Properties.
class RealtimeKitProperties : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.RealtimeKit1")
    Q_PROPERTY(int MaxRealtimePriority READ MaxRealtimePriority)
    Q_PROPERTY(qlonglong RTTimeUSecMax READ RTTimeUSecMax)

public:
    explicit RealtimeKitProperties(RealtimeKit *kit) : QDBusAbstractAdaptor(kit), kit_(kit) {}
    int MaxRealtimePriority() const { return kit_->MaxRealtimePriority(); }
    qlonglong RTTimeUSecMax() const { return kit_->RTTimeUSecMax(); }

public slots:
    void MakeThreadRealtime(qulonglong thread, uint priority)
    {
        kit_->MakeThreadRealtime(thread, priority);
    }

private:
    RealtimeKit *kit_;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Behaviour behaviour;
    bool properties = true;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &name = args.at(i);
        const QString value = i + 1 < args.size() ? args.at(i + 1) : QString();
        if (name == QLatin1String("--max-priority")) {
            behaviour.maxPriority = value.toInt();
            ++i;
        } else if (name == QLatin1String("--rttime-max")) {
            behaviour.rttimeMax = value.toLongLong();
            ++i;
        } else if (name == QLatin1String("--refuse")) {
            behaviour.refusal = value;
            ++i;
        } else if (name == QLatin1String("--no-properties")) {
            properties = false;
        } else {
            std::fprintf(stderr, "rtkit_stand_in: unknown option %s\n", qPrintable(name));
            return 2;
        }
    }

    QDBusConnection bus = QDBusConnection::systemBus();
    RealtimeKit kit(behaviour);
    if (properties)
        new RealtimeKitProperties(&kit);
    const auto exported =
        properties ? QDBusConnection::ExportAdaptors : QDBusConnection::ExportAllSlots;
    if (!bus.isConnected() || !bus.registerObject(QString::fromLatin1(Path), &kit, exported) ||
        !bus.registerService(QString::fromLatin1(Service))) {
        std::fprintf(stderr, "rtkit_stand_in: cannot serve %s: %s\n", Service,
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "RtkitStandIn.moc"

// A minimal program around TOneInstance for the tests. It reports on stdout, one line each:
//   "checked first=<0|1> handedover=<0|1>"  after the start-up check
//   "shown"                                 where a program would show its main window
//   "front"                                 when asked to come to the front
//   "started <n>" then n lines "arg <text>" for each later start
// Settings come from the environment so that every argument stays the program's own:
// PROBE_WAIT_MS (hand-over wait), PROBE_HALT=1 (UseHaltToExit), PROBE_NO_FRONT=1
// (ShowOnNewInstance off). A later start with the single argument "--probe-quit" makes the
// first instance end normally, and "--probe-throw" makes its event fail. A probe ends by
// itself after PROBE_LIFETIME_MS (30 s) with exit code 3.

#include "components/oneinstance.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace {

void say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class ProbeInstance : public components::TOneInstance {
protected:
    void DoInstanceStarted(const QStringList& params) override {
        if (params == QStringList{"--probe-throw"})
            throw std::runtime_error("probe handler failed");
        TOneInstance::DoInstanceStarted(params);
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (const int wait = qEnvironmentVariableIntValue("PROBE_WAIT_MS"); wait > 0)
        components::TOneInstance::setHandoverWaitForTesting(std::chrono::milliseconds(wait));

    ProbeInstance oneInstance;
    oneInstance.setUseHaltToExit(qEnvironmentVariableIntValue("PROBE_HALT") == 1);
    oneInstance.setShowOnNewInstance(qEnvironmentVariableIntValue("PROBE_NO_FRONT") != 1);
    QObject::connect(&oneInstance, &components::TOneInstance::BringToFront, [] { say("front"); });
    QObject::connect(&oneInstance, &components::TOneInstance::OnInstanceStarted,
                     [](const QStringList& params) {
                         say("started " + QByteArray::number(params.size()));
                         for (const QString& param : params)
                             say("arg " + param.toUtf8());
                         if (params == QStringList{"--probe-quit"})
                             QCoreApplication::exit(0);
                     });

    const bool first = oneInstance.CheckInstance();
    say("checked first=" + QByteArray::number(first) +
        " handedover=" + QByteArray::number(oneInstance.HandedOver()));
    if (!oneInstance.HandedOver())
        say("shown");

    const int lifetime = qEnvironmentVariableIntValue("PROBE_LIFETIME_MS");
    QTimer::singleShot(lifetime > 0 ? lifetime : 30000, [] { QCoreApplication::exit(3); });
    return app.exec();
}

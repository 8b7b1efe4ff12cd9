/*
 * Guards against a second running copy in two layers: TPreviousInstance turns a unique name into a
 * mutex name and opens or creates that named mutex, and TbrxInstanceControl names the mutex after
 * the program file and runs the check. A process-wide atomic pointer allows one
 * TbrxInstanceControl per process. The expected order is construct, then Loaded; SetSystemWide
 * before Loaded only records the flag, after it re-runs the check.
 */
#include "unitInstanceControl.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <atomic>

namespace {

// Set by the constructor's compare-exchange, and cleared by the destructor only if it still points
// to that object.
std::atomic<TbrxInstanceControl *> processInstanceControl{nullptr};

} // namespace

TPreviousInstance::TPreviousInstance(const QString &sUniqueName, bool bTerminateNonUnique,
                                     IApplicationActions *Application)
    : f_MutexName(BuildMutexName(sUniqueName)), f_bTerminate(bTerminateNonUnique), f_Application(Application)
{}

TPreviousInstance::~TPreviousInstance() = default;

QString TPreviousInstance::BuildMutexName(const QString &sUniqueName)
{
    const QString lower = sUniqueName.toLower();
    QString name = sUniqueName;
    // Names mentioning local or global in any case keep their slashes, as InstanceName's prefixes
    // need; others get underscores, e.g. "my/app" gives "my_appmutex".
    if (!lower.contains(QLatin1String("local")) && !lower.contains(QLatin1String("global"))) {
        name.replace(QLatin1Char('\\'), QLatin1Char('_'));
        name.replace(QLatin1Char('/'), QLatin1Char('_'));
    }
    return name + QStringLiteral("mutex");
}

bool TPreviousInstance::CheckPreviousInstance()
{
    // Asked again while holding the mutex: this object is the instance, and
    // must not find itself.
    if (HoldsMutex())
        return false;
    // The old handle goes before a new one is opened, so a re-check never holds two.
    f_MutexHandle.reset();
    f_MutexHandle = NamedMutex::OpenOrCreate(f_MutexName);
    // Created means this call made the mutex, so no other holder exists and this object now owns
    // it.
    if (f_MutexHandle->Created())
        return false;
    if (f_bTerminate) {
        if (f_Application) {
            f_Application->DontShowMainForm();
            f_Application->Terminate();
            f_Application->ProcessMessages();
        }
        f_Terminated = true;
    }
    return true;
}

TbrxInstanceControl::TbrxInstanceControl(QObject *AOwner, IApplicationActions *Application)
    : QObject(AOwner), f_Application(Application)
{
    TbrxInstanceControl *none = nullptr;
    if (!processInstanceControl.compare_exchange_strong(none, this))
        throw EInstanceControl(
            QStringLiteral("Only a single copy of this component may be placed on a form per application"));
    f_System = false;
}

TbrxInstanceControl::~TbrxInstanceControl()
{
    TbrxInstanceControl *self = this;
    processInstanceControl.compare_exchange_strong(self, nullptr);
    f_InstanceControl.reset();
}

QString TbrxInstanceControl::ProgramFilePath()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    // Without a Qt application object, the path is read from the process's /proc link.
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

QString TbrxInstanceControl::InstanceName(bool SystemWide, const QString &ProgramFilePath)
{
    const QString prefix = SystemWide ? QStringLiteral("Global\\") : QStringLiteral("Local\\");
    return prefix + QFileInfo(ProgramFilePath).completeBaseName().toLower() + QStringLiteral("instmx");
}

void TbrxInstanceControl::CheckInstance()
{
    f_InstanceControl =
        std::make_unique<TPreviousInstance>(InstanceName(f_System, ProgramFilePath()), true, f_Application);
    // A true result ends the application here as well, even after TPreviousInstance has already
    // asked it to terminate.
    if (f_InstanceControl->CheckPreviousInstance() && f_Application) {
        f_Application->DontShowMainForm();
        f_Application->HideApplicationWindow();
        f_Application->Terminate();
    }
}

void TbrxInstanceControl::Loaded()
{
    f_Loaded = true;
    f_InstanceControl.reset();
    CheckInstance();
}

void TbrxInstanceControl::SetSystemWide(bool Value)
{
    if (Value == f_System)
        return;
    f_System = Value;
    if (!f_Loaded)
        return;
    f_InstanceControl.reset();
    CheckInstance();
}

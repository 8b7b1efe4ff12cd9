#pragma once

#include "Exceptions.h"
#include "NamedMutex.h"
#include "TObject.h"

#include <QObject>
#include <QString>
#include <memory>

class EInstanceControl : public Exception
{
public:
    using Exception::Exception;
};

// What the single-instance check asks of the application object. The window
// implements it; the check itself knows nothing of widgets.
class IApplicationActions
{
public:
    virtual ~IApplicationActions() = default;

    // The main form is not to be shown when the application starts running.
    virtual void DontShowMainForm() = 0;
    virtual void HideApplicationWindow() = 0;
    virtual void ProcessMessages() = 0;
    virtual void Terminate() = 0;
};

// Finds out whether another copy holds the named mutex, and holds it when
// none does. A null Application skips the application actions.
class TPreviousInstance : public TObject
{
public:
    TPreviousInstance(const QString &sUniqueName, bool bTerminateNonUnique,
                      IApplicationActions *Application = nullptr);
    // Releases the mutex if this object holds it.
    ~TPreviousInstance() override;
    TPreviousInstance(const TPreviousInstance &) = delete;
    TPreviousInstance &operator=(const TPreviousInstance &) = delete;

    // True when another holder has the mutex (the application is then asked
    // to end if AutoTerminate is set); otherwise takes it and returns false.
    // Raises Exception when the lock cannot be used at all.
    bool CheckPreviousInstance();

    static QString BuildMutexName(const QString &sUniqueName);

    const QString &MutexName() const { return f_MutexName; }
    bool HoldsMutex() const { return f_MutexHandle && f_MutexHandle->Created(); }
    bool AutoTerminate() const { return f_bTerminate; }
    void SetAutoTerminate(bool Value) { f_bTerminate = Value; }
    bool Terminated() const { return f_Terminated; }

private:
    QString f_MutexName;
    std::unique_ptr<NamedMutex> f_MutexHandle;
    bool f_bTerminate;
    bool f_Terminated = false;
    IApplicationActions *f_Application;
};

// The window's single-instance component: once the window is loaded it takes
// the mutex named after the program, and a second copy ends before its window
// shows. At most one exists per process.
class TbrxInstanceControl : public QObject
{
public:
    explicit TbrxInstanceControl(QObject *AOwner, IApplicationActions *Application = nullptr);
    ~TbrxInstanceControl() override;

    // Runs the check; the owner calls it once its window has been loaded.
    void Loaded();

    bool SystemWide() const { return f_System; }
    // A new value, once loaded, releases the mutex and checks again under the
    // other namespace.
    void SetSystemWide(bool Value);

    const TPreviousInstance *InstanceControl() const { return f_InstanceControl.get(); }

    // "Local\" or "Global\", the program's file name without folder and
    // extension in lower case, and "instmx".
    static QString InstanceName(bool SystemWide, const QString &ProgramFilePath);
    static QString ProgramFilePath();

private:
    void CheckInstance();

    bool f_System = false;
    bool f_Loaded = false;
    std::unique_ptr<TPreviousInstance> f_InstanceControl;
    IApplicationActions *f_Application;
};

#pragma once

// An in-process stand-in for the badge server behind the window's two
// connections: it keeps users by badge ID, answers with the protocol version
// it is told to have, records every call with its arguments, and fails calls
// on request with the OLE errors the real objects raise.
//
// The window calls its connections from threads of its own. The fake serves
// every call on the thread that created it (the test's), as a server
// answers in its own time: the state below and OnCall are only ever touched
// there, and OnCall sees the window as it is while it waits.

#include "AbortSignal.h"
#include "unitAPIInterfaces.h"
#include "unitDataSourceFactory.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct TFakeCall
{
    QString Operation; // the interface operation, e.g. "AddUser"
    QStringList Arguments;
};

struct TFakeFailure
{
    int32_t Code = -10000;
    QString Message = QStringLiteral("ERROR: SERVER UNAVAILABLE");
    // An OLE error passes the guarded operations unchanged in both error
    // modes; any other failure follows the object's error mode.
    bool OleError = false;
};

// One schedule as the fake server keeps it.
struct TFakeSchedule
{
    QString ID;
    QString Name;
    QString Data; // the schedule text
    QString Comment;
    QString LastSet; // as the GS reply carries it
    QStringList Badges;
};

class TFakeBadgeServer
{
public:
    TFakeBadgeServer();
    ~TFakeBadgeServer();
    TFakeBadgeServer(const TFakeBadgeServer &) = delete;
    TFakeBadgeServer &operator=(const TFakeBadgeServer &) = delete;

    // What GetServerVersion and ProtocolVersion answer.
    int32_t Version = 300;
    // Whether a server of version 200 protects its GET replies (which form
    // it sends is the server's choice).
    bool ProtectGetAt200 = false;
    // Users by badge ID, as record texts.
    QMap<QString, QString> Users;
    // Every call on either connection, in order.
    QList<TFakeCall> Calls;
    // The error mode the window created the write connection with.
    std::optional<bool> AdminThrowsCOMErrors;
    // Replaces the GETALL reply when set.
    std::function<QString(const QString &filter)> GetAllUsersReply;

    // The next `times` calls of the operation fail (times < 0: all of them).
    void Fail(const QString &operation, int times = 1, TFakeFailure failure = {});
    // Runs at the start of every call, while the window waits on it.
    std::function<void(const QString &operation)> OnCall;
    // Badges DeleteUser refuses.
    QStringList RefusedDeletes;
    // Schedules in the order the GS reply lists them.
    QList<TFakeSchedule> Schedules;
    // Replace the GS and GBS replies when set.
    std::function<QString()> GetAllSchedulesReply;
    std::function<QString(const QString &scheduleID)> GetAllBadgesInScheduleReply;

    // Stores the user as ADD would.
    void AddUser(const QString &badgeID, const QString &name, const QString &domain);
    TFakeSchedule &AddSchedule(const QString &id, const QString &name, const QString &data = QString(),
                               const QString &comment = QString(), const QStringList &badges = {});
    // The schedule with this ID, or null.
    TFakeSchedule *FindSchedule(const QString &id);
    QList<TFakeCall> CallsOf(const QString &operation) const;
    QStringList OperationNames() const;
    void ClearCalls() { Calls.clear(); }

    // The factory the window gets.
    std::shared_ptr<IDataSourceFactory> Factory();

    // Records the call; raises the scripted failure if one is due.
    void Enter(const QString &operation, const QStringList &arguments);
    // Whether a scripted failure is due for the operation (and uses it up).
    std::optional<TFakeFailure> TakeFailure(const QString &operation);

    QString GetUserReply(const QString &badgeID) const;
    QString GetAllReply(const QString &filter) const;
    QString GetSchedulesReply() const;
    QString GetScheduleBadgesReply(const QString &scheduleID) const;

    // Runs one call's body on the fake's own thread and hands back what it
    // answers or raises. A caller on another thread waits until then, or
    // until its abort signal is raised (the window abandoned the call). The
    // body captures by value what it uses: it may run after its caller gave
    // up.
    template<class R>
    R Serve(std::function<R()> body)
    {
        if (OnHomeThread())
            return body();
        struct TServed
        {
            std::mutex Mutex;
            std::condition_variable Ready;
            std::optional<R> Value;
            std::exception_ptr Error;
            bool Done = false;
        };
        auto served = std::make_shared<TServed>();
        QMetaObject::invokeMethod(
            m_home.get(),
            [served, body] {
                std::optional<R> value;
                std::exception_ptr error;
                try {
                    value.emplace(body());
                } catch (...) {
                    error = std::current_exception();
                }
                const std::lock_guard lock(served->Mutex);
                served->Value = std::move(value);
                served->Error = error;
                served->Done = true;
                served->Ready.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock lock(served->Mutex);
        while (!served->Ready.wait_for(lock, std::chrono::milliseconds(20), [&] { return served->Done; }))
            AbortSignal::ThrowIfRaised();
        if (served->Error)
            std::rethrow_exception(served->Error);
        return std::move(*served->Value);
    }

private:
    bool OnHomeThread() const;

    struct TScripted
    {
        QString Operation;
        int Times;
        TFakeFailure Failure;
    };
    QList<TScripted> m_failures;
    // Lives on the fake's thread; calls from other threads are posted to it.
    std::unique_ptr<QObject> m_home;
};

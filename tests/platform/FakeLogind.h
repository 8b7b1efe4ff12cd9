#pragma once

// Runs tallivex-fake-logind on the test's private session bus (the test runs
// under dbus-run-session) and points the session layer at it. Each control
// call returns false, with Problem() saying why, when the fake did not answer.

#include <QProcess>
#include <QString>
#include <QVariant>

class TFakeLogind
{
public:
    // Starts the fake and waits until it owns org.freedesktop.login1.
    TFakeLogind();
    // Stops it; the session layer then finds no logind on the bus.
    ~TFakeLogind();
    TFakeLogind(const TFakeLogind &) = delete;
    TFakeLogind &operator=(const TFakeLogind &) = delete;

    bool Started() const { return m_started; }
    const QString &Problem() const { return m_problem; }

    bool SetLockedHint(bool Locked);
    bool SetState(const QString &State);
    // Any property with any value, as a variant of the value's D-Bus type.
    bool SetSessionProperty(const QString &Name, const QVariant &Value);
    bool RemoveSessionProperty(const QString &Name);
    bool RemoveSession();
    bool RestoreSession();
    // "properties", "text" or "held" (see the program).
    bool SetAnswer(const QString &Answer);
    // -1 when the fake did not answer.
    int QueryCount();
    int HeldCount();

private:
    bool Call(const QString &Method, const QVariantList &Arguments = {}, QVariant *Result = nullptr);

    QProcess m_process;
    bool m_started = false;
    QString m_problem;
};

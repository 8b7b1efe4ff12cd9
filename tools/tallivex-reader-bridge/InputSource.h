#pragma once

#include <QByteArray>
#include <QString>
#include <linux/input.h>
#include <memory>
#include <vector>

// Why a path could not be opened as a source of input events.
struct TOpenFailure
{
    QString Message;
    // The path may still become usable (it does not exist yet, or cannot be
    // opened yet): waiting for it to change makes sense. Otherwise it is
    // not something the bridge can read.
    bool MayChange = false;
};

// Where the input event records come from: a kernel input device (evdev),
// grabbed so that nothing it types reaches any other reader of the device
// (the focused window among them), or a recording of such records in a file
// or pipe, played until its end.
class TInputSource
{
public:
    enum class TKind
    {
        Device,
        Recording,
    };
    enum class TReadStatus
    {
        More,  // read what was there; more may come
        Ended, // a recording reached its end
        Gone,  // the device went away (unplugged) or cannot be read any more
    };

    // Opens, checks and grabs. Returns null and fills Failure when it cannot.
    static std::unique_ptr<TInputSource> Open(const QString &Path, TOpenFailure &Failure);
    ~TInputSource();
    TInputSource(const TInputSource &) = delete;
    TInputSource &operator=(const TInputSource &) = delete;

    int Descriptor() const { return m_fd; }
    TKind Kind() const { return m_kind; }
    // The device's name, or "recording".
    const QString &Name() const { return m_name; }

    // Reads what is there without waiting and appends every whole record to
    // Events; a record cut in two by a pipe is kept until its rest arrives.
    // Gone and Ended carry their reason in Reason.
    TReadStatus Read(std::vector<input_event> &Events, QString &Reason);

private:
    TInputSource(int fd, TKind kind, QString name) : m_fd(fd), m_kind(kind), m_name(std::move(name)) {}

    int m_fd;
    TKind m_kind;
    QString m_name;
    QByteArray m_partial;
};

#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <functional>

// Tells when a window's first frame has been painted: on the first paint
// event of the window or of any widget in it, and once the pass of the
// event loop that delivered it (the whole frame) is over. How a benchmark
// sees a program's start-up from outside, as a user sees it. Header only
// and Qt only, so that a bare Qt program can report the same way.
class TFirstPaintReport final : public QObject
{
public:
    TFirstPaintReport(QWidget *window, std::function<void()> painted)
        : m_window(window), m_painted(std::move(painted))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType() &&
            (watched == m_window || m_window->isAncestorOf(static_cast<QWidget *>(watched)))) {
            m_seen = true;
            QCoreApplication::instance()->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] { m_painted(); });
        }
        return false;
    }

private:
    QWidget *m_window;
    std::function<void()> m_painted;
    bool m_seen = false;
};

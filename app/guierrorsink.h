#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>

#include "platform/errorsink.h"

class QWidget;

// Shows every reported message in a modal box titled "Error" with the critical icon, owned by the
// main window, always on the UI thread: a caller on another thread waits until the user has
// dismissed the box. Made on the UI thread, and outlives every thread that may report.
class GuiErrorSink : public platform::ErrorSink
{
public:
    GuiErrorSink();
    ~GuiErrorSink() override;
    GuiErrorSink(const GuiErrorSink&) = delete;
    GuiErrorSink& operator=(const GuiErrorSink&) = delete;

    void setOwner(QWidget* window); // the box's parent; null: a box of its own
    // Asked first for every message, on the reporting thread: true when it has taken the message
    // (into a batch's list), so that no box stops the batch. Set before any job; empty: none.
    void setDiversion(std::function<bool(const QString& text)> divert);
    void show(std::u16string_view message) override;
    // The reason goes to standard error, as a diagnostic, and into the box's details.
    void showWithReason(std::u16string_view message, std::u16string_view reason) override;
    // Ends the boxes, before the UI thread stops serving its event loop: later messages, and
    // those still waiting for the UI thread, go to standard error instead.
    void close();

private:
    void showBox(const QString& text, const QString& details);
    void showText(std::u16string_view message, std::u16string_view reason);

    QObject receiver; // lives on the UI thread; queued calls still pending die with it
    QPointer<QWidget> owner;
    std::function<bool(const QString& text)> diversion;
    std::mutex mutex;
    std::condition_variable answered;
    bool closed = false;
};

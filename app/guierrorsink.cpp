/*
 * Carries error messages from the reporting thread to a modal box on the receiver's thread, or to
 * standard error once the sink is closed. Both show functions meet in showText, which offers the
 * message to the diversion, then opens the box directly or queues it and waits on answered. The
 * mutex guards closed, diversion and the done flag; it is released while a box is open or the
 * diversion runs, so close can still get through and release the waiting threads.
 */
#include "app/guierrorsink.h"

#include <QMessageBox>
#include <QThread>
#include <cstdio>
#include <memory>
#include <utility>

#include "app/qttext.h"

namespace {

void writeToStderr(std::u16string_view message)
{
    const std::string text = platform::toUtf8(message);
    std::fwrite(text.data(), 1, text.size(), stderr);
    // An empty message still prints a newline, and one that already ends in a newline gets no
    // second.
    if (text.empty() || text.back() != '\n') {
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
}

} // namespace

GuiErrorSink::GuiErrorSink() = default;

GuiErrorSink::~GuiErrorSink()
{
    close();
}

void GuiErrorSink::setOwner(QWidget* window)
{
    owner = window;
}

void GuiErrorSink::setDiversion(std::function<bool(const QString& text)> divert)
{
    const std::lock_guard lock(mutex);
    diversion = std::move(divert);
}

void GuiErrorSink::showBox(const QString& text, const QString& details)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok, owner);
    if (!details.isEmpty()) {
        box.setDetailedText(details);
    }
    box.exec();
}

void GuiErrorSink::show(std::u16string_view message)
{
    showText(message, {});
}

void GuiErrorSink::showWithReason(std::u16string_view message, std::u16string_view reason)
{
    // Comes before the diversion is asked, so the reason is printed even when no box appears.
    writeToStderr(reason);
    showText(message, reason);
}

void GuiErrorSink::showText(std::u16string_view message, std::u16string_view reason)
{
    const QString text = toQString(message);
    const QString details = toQString(reason);
    std::function<bool(const QString&)> divert;
    {
        // Copied under the lock but called after it, so the mutex is not held while the diversion
        // runs. Once closed, the copy stays empty and the diversion is skipped.
        const std::lock_guard lock(mutex);
        if (!closed) {
            divert = diversion;
        }
    }
    if (divert && divert(text)) {
        return;
    }
    if (QThread::currentThread() == receiver.thread()) {
        // A blocking call to the own thread would never be served: show the box directly.
        bool ended = false;
        {
            const std::lock_guard lock(mutex);
            ended = closed;
        }
        if (ended) {
            writeToStderr(message);
        } else {
            showBox(text, details);
        }
        return;
    }
    // Owned by this waiting caller and by the queued call; the later of the two frees it.
    const auto done = std::make_shared<bool>(false);
    {
        const std::lock_guard lock(mutex);
        if (closed) {
            writeToStderr(message);
            return;
        }
    }
    QMetaObject::invokeMethod(
        &receiver,
        [this, text, details, done] {
            {
                const std::lock_guard lock(mutex);
                if (closed) {
                    return; // the caller has been released and printed the message
                }
            }
            showBox(text, details);
            const std::lock_guard lock(mutex);
            *done = true;
            answered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex);
    // The condition is checked before sleeping too, so an answer or a close that came first is not
    // missed.
    answered.wait(lock, [&] { return *done || closed; });
    if (!*done) {
        writeToStderr(message);
    }
}

void GuiErrorSink::close()
{
    const std::lock_guard lock(mutex);
    closed = true;
    answered.notify_all();
}

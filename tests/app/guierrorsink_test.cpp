/*
 * Checks the error sink that shows reported errors in a message box. One test reports from a
 * worker thread and must find a critical, modal box over the owner window while the worker is
 * still held. Another calls the sink on the UI thread itself, and the last closes the sink under a
 * waiting thread. As a box runs its own event loop, the first two tests read and close it from
 * timers.
 */
#include "app/guierrorsink.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QtTest>
#include <atomic>
#include <thread>

namespace {

// Gives the first visible message box, or null when there is none.
QMessageBox* openBox()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

} // namespace

class GuiErrorSinkTest : public QObject
{
    Q_OBJECT

private slots:
    void anotherThreadWaitsForTheBoxOnTheUiThread()
    {
        QDialog window;
        GuiErrorSink sink;
        sink.setOwner(&window);
        platform::setErrorSink(&sink);
        std::atomic<bool> returned{false};
        std::thread stage([&] {
            reportErrorWithReason("PopplerProcessor: bad_alloc",
                                  u"Cannot open file for reading: %s\n",
                                  u"/tmp/x.pdf");
            returned = true;
        });
        // The box runs its own event loop: it is inspected and closed from inside that loop.
        QString title;
        QString text;
        QString details;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QWidget* parent = nullptr;
        bool modal = false;
        bool returnedWhileOpen = true;
        QTimer poll;
        // Polls because the box appears at an unknown moment after the other thread's report.
        connect(&poll, &QTimer::timeout, [&] {
            if (QMessageBox* box = openBox()) {
                poll.stop();
                title = box->windowTitle();
                text = box->text();
                details = box->detailedText();
                icon = box->icon();
                parent = box->parentWidget();
                modal = box->isModal();
                // Gives the reporting thread 50 ms in which it could return too early; the flag is
                // read before the box is accepted.
                QTest::qSleep(50);
                returnedWhileOpen = returned;
                box->accept();
            }
        });
        poll.start(10);
        QTRY_VERIFY(returned.load());
        QCOMPARE(title, QStringLiteral("Error"));
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(text, QStringLiteral("Cannot open file for reading: /tmp/x.pdf\n"));
        QCOMPARE(details, QStringLiteral("PopplerProcessor: bad_alloc")); // the library's reason
        QCOMPARE(parent, &window);
        QVERIFY(modal);
        QVERIFY(!returnedWhileOpen); // the reporting thread waited for the user
        // The thread uses the sink and locals of this function, so it ends before the sink is
        // unregistered and destroyed.
        stage.join();
        platform::setErrorSink(nullptr);
    }

    void theUiThreadShowsTheBoxDirectly()
    {
        GuiErrorSink sink;
        QString seen;
        // The timer can fire only inside the event loop that show() runs, so the box is already
        // open by then.
        QTimer::singleShot(0, [&] {
            if (QMessageBox* box = openBox()) {
                seen = box->text();
                box->accept();
            }
        });
        sink.show(u"Need pdf");
        QCOMPARE(seen, QStringLiteral("Need pdf"));
    }

    void aClosedSinkReleasesWaitingThreads()
    {
        auto sink = std::make_unique<GuiErrorSink>();
        std::atomic<int> returned{0};
        // One caller waits for the UI thread, which serves no events until the sink is closed.
        std::thread waiting([&] {
            sink->show(u"late");
            ++returned;
        });
        // Time for the other thread to enter show() and start waiting.
        QTest::qSleep(50);
        sink->close();
        waiting.join();
        std::thread later([&] {
            sink->show(u"later");
            ++returned;
        });
        later.join();
        QCOMPARE(returned.load(), 2);
        // A box still queued by either call would open here.
        QCoreApplication::processEvents();
        QCOMPARE(openBox(), nullptr);
    }
};

QTEST_MAIN(GuiErrorSinkTest)
#include "guierrorsink_test.moc"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "app/tavrinwin.h"
#include "platform/version.h"

class AboutTest : public QObject
{
    Q_OBJECT

private slots:
    // The About box is where a user of the dialog finds which release they run, so it must show
    // the release number the package and tavrin-cli --version give.
    void aboutBoxShowsTheRelease()
    {
        TavrinWin window;
        auto* about = window.findChild<QPushButton*>(QStringLiteral("control1026"));
        QVERIFY(about != nullptr);

        QString title;
        QString text;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box != nullptr) {
                title = box->windowTitle();
                text = box->text();
                box->accept();
            }
        });
        about->click();

        QCOMPARE(title, QStringLiteral("Tavrin"));
        QVERIFY2(text.endsWith(QStringLiteral("\n\nVersion ") + QString::fromUtf8(tavrinVersion)),
                 qPrintable(text));
        QVERIFY(text.startsWith(QStringLiteral("A program to generate lrf files")));
    }
};

QTEST_MAIN(AboutTest)
#include "about_test.moc"

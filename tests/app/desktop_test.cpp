// The program as a user meets it: a real X server (Xvfb) with a window manager (openbox), driven
// by xdotool. Skipped where any of the three is missing.

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStandardPaths>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "tests/fixtures/pdffixtures.h"
#include "tests/fixtures/testsupport.h"

namespace {

constexpr int waitLimit = 60000;

// Stops a helper process that the test started, whatever the test's outcome.
struct Stopped
{
    void operator()(QProcess* process) const
    {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
        delete process;
    }
};
using Helper = std::unique_ptr<QProcess, Stopped>;

} // namespace

class DesktopTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString xvfbPath = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString openboxPath = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        xdotoolPath = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (xvfbPath.isEmpty() || openboxPath.isEmpty() || xdotoolPath.isEmpty()) {
            QSKIP("Xvfb, openbox or xdotool is not installed");
        }
        // -displayfd picks a free display and tells its number: tests may run side by side.
        xvfb.reset(new QProcess);
        xvfb->start(xvfbPath,
                    {QStringLiteral("-displayfd"),
                     QStringLiteral("1"),
                     QStringLiteral("-screen"),
                     QStringLiteral("0"),
                     QStringLiteral("1600x1000x24"),
                     QStringLiteral("-nolisten"),
                     QStringLiteral("tcp")});
        QVERIFY(xvfb->waitForStarted(waitLimit));
        QByteArray number;
        while (!number.contains('\n') && xvfb->waitForReadyRead(waitLimit)) {
            number += xvfb->readAllStandardOutput();
        }
        QVERIFY2(number.contains('\n'), "Xvfb gave no display number");
        display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

        environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("DISPLAY"), display);
        // The program's settings go to a folder of the test, never the user's.
        home = std::make_unique<fixtures::TempDir>();
        environment.insert(QStringLiteral("HOME"), path(home->path()));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(home->path() / "config"));
        openbox.reset(new QProcess);
        openbox->setProcessEnvironment(environment);
        openbox->start(openboxPath, {});
        QVERIFY(openbox->waitForStarted(waitLimit));
    }

    void cleanupTestCase()
    {
        openbox.reset();
        xvfb.reset();
        home.reset();
    }

    void chooseConvertPreviewAndClose()
    {
        fixtures::TempDir dir;
        fixtures::writePdf(dir.file("book.pdf"), fixtures::textPdf(2));
        Helper program(new QProcess);
        program->setProcessEnvironment(environment);
        program->setProcessChannelMode(QProcess::ForwardedChannels);
        program->start(QStringLiteral(TAVRIN_BINARY), {});
        QVERIFY(program->waitForStarted(waitLimit));

        const QString dialog = xdotool({"search", "--sync", "--name", "^Tavrin$"});
        QVERIFY(!dialog.isEmpty());
        // At the left, so that the screen has room for the preview on its right.
        xdotool({"windowmove", dialog, "0", "0"});
        xdotool({"windowactivate", "--sync", dialog});
        xdotool({"key", "alt+i"});
        xdotool({"type", path(dir.file("book.pdf"))});
        xdotool({"key", "Return", "alt+c"});
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(dir.file("book.lrf")), waitLimit);
        QTRY_COMPARE_WITH_TIMEOUT(
            xdotool({"getwindowname", dialog}), QStringLiteral("Tavrin"), waitLimit);

        xdotool({"key", "alt+v"});
        const QString preview = xdotool({"search", "--sync", "--name", "^Preview$"});
        QVERIFY(!preview.isEmpty());
        // Beside the dialog: a 1600-pixel screen has room for both.
        QTRY_VERIFY_WITH_TIMEOUT(!geometry(dialog).intersects(geometry(preview)), waitLimit);

        xdotool({"windowactivate", "--sync", dialog});
        xdotool({"key", "Escape"});
        QTRY_VERIFY_WITH_TIMEOUT(xdotool({"search", "--name", "^Preview$"}).isEmpty(), waitLimit);
        QVERIFY(program->state() == QProcess::Running);
        xdotool({"key", "Escape"});
        QVERIFY(program->waitForFinished(waitLimit));
        QCOMPARE(program->exitCode(), 0);
        QFile settings(path(home->path() / "config" / "Tavrin" / "Tavrin.conf"));
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QVERIFY(settings.readAll().contains("[options]"));
    }

    void aBatchWithABadFileWritesTheGoodBooksUnattended()
    {
        fixtures::TempDir dir;
        fixtures::writePdf(dir.file("a.pdf"), fixtures::textPdf(2));
        fixtures::writeFile(dir.file("b.pdf"), "not a pdf");
        fixtures::writePdf(dir.file("c.pdf"), fixtures::textPdf(1));
        Helper program(new QProcess);
        program->setProcessEnvironment(environment);
        program->setProcessChannelMode(QProcess::ForwardedChannels);
        program->start(QStringLiteral(TAVRIN_BINARY),
                       {path(dir.file("a.pdf")), path(dir.file("b.pdf")), path(dir.file("c.pdf"))});
        QVERIFY(program->waitForStarted(waitLimit));
        const QString dialog = xdotool({"search", "--sync", "--name", "^Tavrin"});
        QVERIFY(!dialog.isEmpty());
        // No key is pressed: the bad file's message must not wait in a box.
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(dir.file("a.lrf")) &&
                                     std::filesystem::exists(dir.file("c.lrf")),
                                 waitLimit);
        QTRY_COMPARE_WITH_TIMEOUT(
            xdotool({"getwindowname", dialog}), QStringLiteral("Tavrin"), waitLimit);
        QVERIFY(xdotool({"search", "--name", "^Error$"}).isEmpty());
        QVERIFY(!std::filesystem::exists(dir.file("b.lrf")));
        xdotool({"windowactivate", "--sync", dialog});
        xdotool({"key", "Escape"});
        QVERIFY(program->waitForFinished(waitLimit));
        QCOMPARE(program->exitCode(), 0);
    }

private:
    static QString path(const std::filesystem::path& where)
    {
        return QString::fromStdString(where.string());
    }

    // Runs xdotool on the test's display; its output without the final line break.
    QString xdotool(const QStringList& arguments)
    {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(xdotoolPath, arguments);
        if (!tool.waitForFinished(waitLimit)) {
            tool.kill();
            tool.waitForFinished();
            return {};
        }
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed().section(u'\n', 0, 0);
    }

    // A window's frame on the screen.
    QRect geometry(const QString& window)
    {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(xdotoolPath, {"getwindowgeometry", "--shell", window});
        tool.waitForFinished(waitLimit);
        QRect frame;
        for (const QString& line : QString::fromUtf8(tool.readAllStandardOutput()).split(u'\n')) {
            const int value = line.section(u'=', 1).toInt();
            if (line.startsWith(QLatin1String("X="))) {
                frame.moveLeft(value);
            } else if (line.startsWith(QLatin1String("Y="))) {
                frame.moveTop(value);
            } else if (line.startsWith(QLatin1String("WIDTH="))) {
                frame.setWidth(value);
            } else if (line.startsWith(QLatin1String("HEIGHT="))) {
                frame.setHeight(value);
            }
        }
        return frame;
    }

    Helper xvfb;
    Helper openbox;
    std::unique_ptr<fixtures::TempDir> home;
    QProcessEnvironment environment;
    QString display;
    QString xdotoolPath;
};

QTEST_GUILESS_MAIN(DesktopTest)
#include "desktop_test.moc"

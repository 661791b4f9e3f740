// The program as a user meets it: a real X server (Xvfb) with a window manager (openbox), driven
// by xdotool, and read by a screen reader's path (AT-SPI over a session D-Bus). Skipped where any
// of the tools is missing.

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStandardPaths>
#include <QtTest>
#include <filesystem>
#include <map>
#include <memory>

#include "tests/fixtures/pdffixtures.h"
#include "tests/fixtures/testsupport.h"

namespace {

// In milliseconds. A wait ends as soon as its event comes, so the generous limit costs time only
// when something fails.
constexpr int waitLimit = 60000;

// Stops a helper process that the test started, whatever the test's outcome.
struct Stopped
{
    // Asks politely first, so that the process can clean up, and kills it after five seconds
    // without an answer. The delete comes last because destroying a QProcess that still runs kills
    // it outright.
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
    // A skip raised here skips the whole class, not just this step.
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
        // The 1 after -displayfd is the file descriptor for the display number: standard output,
        // which the loop below reads.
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
        // The number may arrive in pieces, so the line break tells that it is complete: "1" and
        // then "7\n" give display :17. A timeout or an early exit of Xvfb ends the loop too, and
        // the check after it reports that.
        while (!number.contains('\n') && xvfb->waitForReadyRead(waitLimit)) {
            number += xvfb->readAllStandardOutput();
        }
        QVERIFY2(number.contains('\n'), "Xvfb gave no display number");
        display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

        environment = QProcessEnvironment::systemEnvironment();
        // An inherited platform choice such as offscreen would keep the program's windows away
        // from the X server.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("DISPLAY"), display);
        // The program's settings go to a folder of the test, never the user's.
        home = std::make_unique<fixtures::TempDir>();
        environment.insert(QStringLiteral("HOME"), path(home->path()));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(home->path() / "config"));
        // Started after DISPLAY is set. xdotool's windowactivate relies on a window manager that
        // handles activation requests.
        openbox.reset(new QProcess);
        openbox->setProcessEnvironment(environment);
        openbox->start(openboxPath, {});
        QVERIFY(openbox->waitForStarted(waitLimit));
    }

    // In reverse order of the start: openbox is a client of Xvfb, and the settings folder goes
    // last.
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

        // Only the shown window: Qt's hidden leader window has the same name, and activating it
        // with --sync waits in vain.
        const QString dialog = xdotool({"search", "--sync", "--onlyvisible", "--name", "^Tavrin$"});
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
        const QString preview =
            xdotool({"search", "--sync", "--onlyvisible", "--name", "^Preview$"});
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
        const QString dialog = xdotool({"search", "--sync", "--onlyvisible", "--name", "^Tavrin"});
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

    // What a screen reader hears: the dialog's tree as AT-SPI hands it over D-Bus, read by a
    // separate client process, with every control named.
    void screenReadersHearEveryControlByName()
    {
        const QString daemonPath = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString sendPath = QStandardPaths::findExecutable(QStringLiteral("dbus-send"));
        // Debian's packages install pyatspi for the system's interpreter, not for one on the PATH.
        QString pythonPath =
            QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
        if (pythonPath.isEmpty()) {
            pythonPath = QStandardPaths::findExecutable(QStringLiteral("python3"));
        }
        if (daemonPath.isEmpty() || sendPath.isEmpty() || pythonPath.isEmpty() ||
            run(pythonPath, {QStringLiteral(ATSPI_TREE_SCRIPT), QStringLiteral("--check")}) != 0) {
            QSKIP("dbus-daemon, dbus-send or python3 with pyatspi is not installed "
                  "(scripts/setup-deps.sh --tests installs them)");
        }
        Helper bus(new QProcess);
        bus->setProcessEnvironment(environment);
        bus->start(daemonPath,
                   {QStringLiteral("--session"),
                    QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")});
        QByteArray address;
        if (bus->waitForStarted(waitLimit)) {
            while (!address.contains('\n') && bus->waitForReadyRead(waitLimit)) {
                address += bus->readAllStandardOutput();
            }
        }
        if (!address.contains('\n')) {
            QSKIP("no session D-Bus could be started");
        }
        QProcessEnvironment reading = environment;
        reading.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QString::fromLatin1(address.trimmed()));
        reading.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        reading.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        reading.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
        // Asking for the accessibility bus starts it (the session bus activates at-spi2-core's
        // launcher), and the program looks for it only as it starts: first the bus, then the
        // program. The launcher ends with the session bus.
        if (run(sendPath,
                {QStringLiteral("--session"),
                 QStringLiteral("--print-reply"),
                 QStringLiteral("--dest=org.a11y.Bus"),
                 QStringLiteral("/org/a11y/bus"),
                 QStringLiteral("org.a11y.Bus.GetAddress")},
                reading) != 0) {
            QSKIP("the accessibility bus did not start: is at-spi2-core installed?");
        }

        Helper program(new QProcess);
        program->setProcessEnvironment(reading);
        program->setProcessChannelMode(QProcess::ForwardedChannels);
        program->start(QStringLiteral(TAVRIN_BINARY), {});
        QVERIFY(program->waitForStarted(waitLimit));
        QProcess reader;
        reader.setProcessEnvironment(reading);
        reader.setProcessChannelMode(QProcess::SeparateChannels);
        reader.start(pythonPath, {QStringLiteral(ATSPI_TREE_SCRIPT), QStringLiteral("Tavrin")});
        QVERIFY(reader.waitForFinished(waitLimit));
        QVERIFY2(reader.exitCode() == 0, reader.readAllStandardError().constData());
        const QStringList lines =
            QString::fromUtf8(reader.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);

        const QStringList controls = {QStringLiteral("push button"),
                                      QStringLiteral("check box"),
                                      QStringLiteral("radio button"),
                                      QStringLiteral("combo box"),
                                      QStringLiteral("text"),
                                      QStringLiteral("spin button"),
                                      QStringLiteral("slider"),
                                      QStringLiteral("progress bar"),
                                      QStringLiteral("list")};
        QStringList unnamed;
        QStringList markup;
        std::map<QString, int> heard;
        bool dialogRead = false;
        bool status = false;
        for (const QString& line : lines) {
            const QStringList fields = line.split(u'\t');
            QVERIFY2(fields.size() == 5, qPrintable(line));
            dialogRead = dialogRead || (fields[1] == QLatin1String("dialog") &&
                                        fields[2] == QLatin1String("Tavrin"));
            const QString& role = fields[1];
            const QString& name = fields[2];
            const QString label = fields[3].section(u'|', 0, 0);
            if (fields[4].contains(u'<')) {
                markup.append(role + u' ' + name);
            }
            // The status line is a label: the one label that needs a name of its own.
            status = status || (role == QLatin1String("label") && name == QLatin1String("Status"));
            if (!controls.contains(role)) {
                continue;
            }
            // On X, Qt gives a list its value as its name and its label by relation, and the
            // screen reader speaks both: a list is named only by a label.
            const QString spoken = role == QLatin1String("combo box") ? label
                                   : name.trimmed().isEmpty()         ? label
                                                                      : name;
            if (spoken.trimmed().isEmpty()) {
                unnamed.append(role + QStringLiteral(" \"") + name + u'"');
            }
            ++heard[spoken];
        }
        QVERIFY2(dialogRead, "the dialog was not among the windows read");
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
        QVERIFY2(markup.isEmpty(), qPrintable(markup.join(QStringLiteral(", "))));
        QVERIFY2(status, "the status line has no name");
        // Buttons apart, lists by their labels (not by "Both", "3" or "lanczos").
        for (const char* expected : {"View input",
                                     "View output",
                                     "Progress",
                                     "Trim%",
                                     "Thicken",
                                     "Filter",
                                     "Device size"}) {
            QVERIFY2(heard.count(QString::fromUtf8(expected)) > 0, expected);
        }
        QCOMPARE(heard.count(QStringLiteral("View")), std::size_t{0});

        const QString dialog = xdotool({"search", "--sync", "--onlyvisible", "--name", "^Tavrin$"});
        QVERIFY(!dialog.isEmpty());
        xdotool({"windowactivate", "--sync", dialog});
        xdotool({"key", "Escape"});
        QVERIFY(program->waitForFinished(waitLimit));
        QCOMPARE(program->exitCode(), 0);
    }

private:
    // Runs a tool to its end; its exit status, or -1 when it could not run.
    static int run(const QString& tool,
                   const QStringList& arguments,
                   const QProcessEnvironment& where = QProcessEnvironment::systemEnvironment())
    {
        QProcess process;
        process.setProcessEnvironment(where);
        process.start(tool, arguments);
        if (!process.waitForFinished(waitLimit)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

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
        // Also false when the tool could not start. The empty result then fails the caller's check
        // or makes it try again.
        if (!tool.waitForFinished(waitLimit)) {
            tool.kill();
            tool.waitForFinished();
            return {};
        }
        // A search can match several windows, one id a line; the first is taken, so "123\n456"
        // gives "123".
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
        // The lines look like WIDTH=700; the part after the sign is the value. Lines with other
        // keys are passed over.
        for (const QString& line : QString::fromUtf8(tool.readAllStandardOutput()).split(u'\n')) {
            const int value = line.section(u'=', 1).toInt();
            if (line.startsWith(QLatin1String("X="))) {
                // Moving keeps the size and setting the size keeps the corner, so the lines may
                // come in any order.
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

    // Declared before openbox, so that without cleanupTestCase the server would still be destroyed
    // after its client.
    Helper xvfb;
    Helper openbox;
    std::unique_ptr<fixtures::TempDir> home;
    QProcessEnvironment environment;
    QString display;
    QString xdotoolPath;
};

// The test process opens no window itself and must start where no display exists yet.
QTEST_GUILESS_MAIN(DesktopTest)
#include "desktop_test.moc"

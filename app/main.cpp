#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <clocale>

#include "app/guierrorsink.h"
#include "app/tavrinwin.h"
#include "platform/errorsink.h"
#include "platform/openmp.h"
#include "platform/privatetemp.h"

// tavrin [FILE...]: the dialog; files given here are taken as if dropped on the window.
int main(int argc, char** argv)
{
    // The dialog may recognise pages (its OCR box): see platform/openmp.h.
    platform::restartWithOneOpenMpThread(argv);
    const platform::PrivateTempFolder temporaryFolder; // before Qt starts any thread
    QApplication app(argc, argv);
    // QApplication takes the user's locale for the C library too; the settings read decimal
    // fields with strtof, which would then stop at the point of "0.1" in a German locale.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setOrganizationName(QStringLiteral("Tavrin"));
    QApplication::setApplicationName(QStringLiteral("Tavrin"));
    QApplication::setWindowIcon(tavrinIcon());

    GuiErrorSink errorSink;
    platform::setErrorSink(&errorSink);
    int result = 0;
    {
        TavrinWin window;
        errorSink.setOwner(&window);
        // A batch keeps going: its messages go into its list, not into boxes that wait.
        errorSink.setDiversion(
            [&window](const QString& text) { return window.takeBatchMessage(text); });
        QObject::connect(&window, &QDialog::finished, &app, &QCoreApplication::quit);
        window.restoreSettings();
        window.show();

        QStringList files;
        for (const QString& argument : QApplication::arguments().mid(1)) {
            // Absolute, so that an output written next to its input lands in the right folder.
            files.append(QFileInfo(argument).absoluteFilePath());
        }
        // Once the window is up, so that error boxes have their owner on screen.
        QTimer::singleShot(0, &window, [&window, files] { window.takeFiles(files); });
        result = QApplication::exec();
        window.saveSettings();
        // The event loop has ended: a job still winding down reports to standard error.
        errorSink.close();
        errorSink.setDiversion({});
    }
    platform::setErrorSink(nullptr);
    return result;
}

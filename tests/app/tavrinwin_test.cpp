/*
 * Drives the conversion dialog as a user would, by setting its widgets, clicking buttons and
 * pressing keys, then compares the gathered settings, status texts, error messages and written
 * files with what is expected. Before a test function or data row runs, a new error recorder,
 * temporary folder, processor factory and dialog are built in that order, and they are taken down
 * in reverse. The factory serves synthetic documents by path and logs its calls, so a test can
 * tell how often a file was opened and with which settings. Conversions end after control returns
 * to the event loop, so tests that start one wait for its status text or queue state before
 * looking at files. Saved settings go to one folder shared by the whole run, so tests that store
 * them clear them again.
 */
#include "app/tavrinwin.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/controlids.h"
#include "app/conversionqueue.h"
#include "app/guierrorsink.h"
#include "app/previewwindow.h"
#include "app/qttext.h"
#include "engine/ocr.h"
#include "tests/fixtures/archivefixtures.h"
#include "tests/fixtures/pdffixtures.h"
#include "tests/fixtures/testprocessor.h"
#include "tests/fixtures/testsupport.h"

namespace {

// A processor that cannot tell its page count, as for PostScript.
class UncountedProcessor : public fixtures::TestProcessor
{
public:
    using TestProcessor::TestProcessor;
    // Lets the base fill in the texts and then puts -1 over whatever count it wrote, so the base
    // call has to come first. The base's own result is dropped and 0 returned. The dialog then
    // shows the open range "1-" instead of "1-3".
    std::int32_t getInfo(platform::Text256& author,
                         platform::Text256& title,
                         platform::Text256& subject,
                         std::int32_t& pageCount) override
    {
        TestProcessor::getInfo(author, title, subject, pageCount);
        pageCount = -1;
        return 0;
    }
};

// Synthetic documents for ".pdf" paths (".ps" ones without a page count), the real factory for
// everything else; records each call with the settings it was given.
struct Factory
{
    // Read at the moment a document is opened, not when make() is called, so a test has to change
    // it before it hands files to the dialog. Left alone, a new document shows the range "1-3".
    std::int32_t pages = 3;
    // In order of opening, with the settings copied as they stood at that call. Later edits in the
    // dialog do not change an entry, which lets a test look at the exact settings a queued job was
    // opened with.
    std::vector<std::pair<QString, ConversionSettings>> calls;

    // The returned function keeps a pointer to this object, so the Factory has to outlive any
    // dialog built from it. The fixture keeps to that by destroying the window before the factory.
    ProcessorFactory make()
    {
        return [this](std::u16string_view path,
                      const ConversionSettings& settings) -> std::unique_ptr<DocProcessor> {
            // Logged before the path is examined, so a path that no processor accepts still counts
            // as one call. The drop test relies on this when it expects exactly one call for
            // b.txt.
            calls.emplace_back(toQString(path), settings);
            // A case-sensitive search anywhere in the path, not a check of its ending. The file's
            // bytes play no part in the choice, so a file holding just the word "synthetic" is
            // served as a document.
            if (path.find(u".pdf") != std::u16string_view::npos) {
                return std::make_unique<fixtures::TestProcessor>(path, pages);
            }
            if (path.find(u".ps") != std::u16string_view::npos) {
                return std::make_unique<UncountedProcessor>(path, pages);
            }
            // Names such as notes.txt and folders of pictures end up here, so the messages and
            // page counts those tests see come from the program's own factory.
            return createDocProcessor(path, settings);
        };
    }
    int callsFor(const QString& path) const
    {
        // Matches the whole path exactly, so another spelling of the same file is counted apart.
        // In the drop test a file that is queued without having been chosen before gives 2: one
        // call for its document and one for its job.
        return static_cast<int>(std::count_if(
            calls.begin(), calls.end(), [&](const auto& call) { return call.first == path; }));
    }
};

// Looks a control up by the object name derived from its id, anywhere below the window. A miss
// ends the whole test program through qFatal, so callers use the returned pointer without checking
// it.
template <typename Widget>
Widget* control(const TavrinWin& window, DialogControl id)
{
    // findChild filters by type as well as by name, so a control that exists under another widget
    // class comes back null too and is reported as missing.
    auto* widget = window.findChild<Widget*>(controlName(id));
    if (widget == nullptr) {
        qFatal("control %d missing", static_cast<int>(id));
    }
    return widget;
}

// Selects an entry as the user does, which is what the dialog reacts to.
void choose(QComboBox* box, const QString& entry)
{
    const int index = box->findText(entry, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // A failed check returns from this helper only. The running test is marked as failed, but its
    // next statements are still executed, with the list left at its old entry.
    QVERIFY2(index >= 0, qPrintable(entry));
    box->setCurrentIndex(index);
    // Qt emits activated only for a user's action, so setCurrentIndex alone would leave the dialog
    // unaware of the choice. The index is set first so that a handler reading the current entry
    // sees the new one. The signal also goes out when the entry was already current, which is how
    // choosing the same input twice is tested.
    emit box->activated(index);
}

// Works for editable lists only, because lineEdit() is null for the others. The text is put in at
// once and Return then commits it, as when a user finishes typing a path.
void typeInto(QComboBox* box, const QString& text)
{
    box->lineEdit()->setText(text);
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
}

// Builds the path without touching the disk, so it serves for expected outputs and for inputs that
// are meant not to exist.
QString pathOf(const fixtures::TempDir& dir, const char* name)
{
    return QString::fromStdString(dir.file(name).string());
}

// The content is no real document. It gives the path an existing file, while the factory decides
// by the name which processor serves it.
QString createFile(const fixtures::TempDir& dir, const char* name)
{
    fixtures::writeFile(dir.file(name), "synthetic");
    return pathOf(dir, name);
}

// The book a batch writes for an input: beside it, its extension replaced.
QString bookOf(const QString& input, const char* extension = ".lrf")
{
    // Cuts at the last dot: /t/a.pdf and /t/a.ps both give /t/a.lrf. The batch tests use that pair
    // to make two inputs compete for one book.
    return input.left(input.lastIndexOf(u'.')) + QLatin1String(extension);
}

// One job gives one text with one of these openings. "Processing ...", "Queued ..." and the batch
// summary "2 books written, ..." do not match, so counting the matches counts the finished jobs.
bool isJobEnd(const QString& text)
{
    return text.startsWith(QLatin1String("Finished ")) ||
           text.startsWith(QLatin1String("Error processing ")) ||
           text.startsWith(QLatin1String("Aborted processing "));
}

// Picks the closing texts out of the recorded status signals, in the order they were shown. The
// current status text would not do for a batch, because the summary replaces the last job's text.
// The spy has to exist before the conversion starts.
QStringList jobEnds(const QSignalSpy& spy)
{
    QStringList ends;
    for (const QList<QVariant>& arguments : spy) {
        if (isJobEnd(arguments.at(0).toString())) {
            ends.append(arguments.at(0).toString());
        }
    }
    return ends;
}

// In milliseconds, so two minutes. It is an upper limit: the waiting macros return as soon as
// their condition holds, and a quick job costs no extra time.
constexpr int jobTimeout = 120000;
const QString needDocument = QStringLiteral("Choose an input: a PDF, PostScript or DjVu document, "
                                            "a comic archive or a folder of pictures.");

// The reshaping options as a record without them has them: the books of the first profiles.
void expectReadingDefaults(const ConversionSettings& got)
{
    // Compares with a default-constructed record instead of literal values, so a changed default
    // needs no edit here. A failed comparison leaves this helper only, and the calling test runs
    // on.
    const ConversionSettings none;
    QCOMPARE(got.spreads, none.spreads);
    QCOMPARE(got.naturalOrder, none.naturalOrder);
    QCOMPARE(got.columnMode, none.columnMode);
    QCOMPARE(got.stripHeaders, none.stripHeaders);
    QCOMPARE(got.cutMode, none.cutMode);
    QCOMPARE(got.skipBlank, none.skipBlank);
    QCOMPARE(got.levelsMode, none.levelsMode);
    QCOMPARE(got.levelBlack, none.levelBlack);
    QCOMPARE(got.levelWhite, none.levelWhite);
    QCOMPARE(got.gamma, none.gamma);
    QCOMPARE(got.overlapMarker, none.overlapMarker);
    QCOMPARE(got.fitWhole, none.fitWhole);
    QCOMPARE(got.reflow, none.reflow);
    QCOMPARE(got.textSize, none.textSize);
    QCOMPARE(got.alignJustify, none.alignJustify);
}

} // namespace

// Takes the file addresses the dialog would hand to the desktop, instead of opening them.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    // The handler belongs to the whole process and not to a window, so from here on file addresses
    // opened through QDesktopServices anywhere in the program arrive at this object. It has to be
    // built before the click under test.
    UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // Without this the process-wide registration would outlast the recorder, and later tests would
    // still find the file scheme redirected.
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;

public slots:
    // QDesktopServices calls this by its name through the meta-object system, which is why it has
    // to be a slot taking a QUrl and why the class needs Q_OBJECT. Renaming it means changing the
    // string given to setUrlHandler.
    void open(const QUrl& url) { urls.append(url); }
};

// Qt Test runs the private slots as test functions, except for initTestCase, cleanupTestCase, init
// and cleanup, which it calls around them. A slot ending in _data fills the table for the slot of
// the same name, which then runs once a row with a new fixture each time.
class TavrinWinTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The dialog's own tests never read or write the user's settings.
        settingsDir = std::make_unique<fixtures::TempDir>();
        const QString folder = QString::fromStdString(settingsDir->path().string());
        // setPath has no effect on QSettings objects that exist already, so the redirection is
        // made once here, before the first dialog is built. Both formats are covered because the
        // dialog's store may use either.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    }

    // Runs once, after the last test. Until then the stored settings carry over from one test to
    // the next, which is why the tests that save them end with clear().
    void cleanupTestCase() { settingsDir.reset(); }

    // Runs before each test function and again before each data row, so no row sees another's
    // edits, files or logged calls. The factory has to exist before the window, which receives a
    // function pointing into it. Saved settings are not restored here; the tests about them call
    // restoreSettings themselves.
    void init()
    {
        errors = std::make_unique<fixtures::RecordingErrorSink>();
        dir = std::make_unique<fixtures::TempDir>();
        factory = std::make_unique<Factory>();
        window = std::make_unique<TavrinWin>(factory->make());
    }

    // Runs after a failed test too. The order is the reverse of init: the window goes first
    // because its processor function refers to the factory, and the error recorder goes last so
    // that it outlives the window.
    void cleanup()
    {
        window.reset();
        factory.reset();
        dir.reset();
        errors.reset();
    }

    // Takes stock of an untouched dialog: the widget class of its controls, their first entries
    // and texts, the notes and fields that start hidden or disabled, and the settings gathered
    // from all that. The engine's default record supplies part of the expected values, and fixed
    // numbers pin the rest.
    void setUpGivesDefaults()
    {
        QCOMPARE(window->windowTitle(), QStringLiteral("Tavrin"));
        // Maps a control to the widget class it has to be. inherits() compares class names along
        // the chain of base classes, so a subclass of the named widget passes as well.
        const std::map<DialogControl, const char*> kinds = {
            {DialogControl::input, "QComboBox"},
            {DialogControl::viewInput, "QPushButton"},
            {DialogControl::output, "QComboBox"},
            {DialogControl::viewOutput, "QPushButton"},
            {DialogControl::title, "QLineEdit"},
            {DialogControl::author, "QLineEdit"},
            {DialogControl::pages, "QLineEdit"},
            {DialogControl::publisher, "QLineEdit"},
            {DialogControl::category, "QLineEdit"},
            {DialogControl::parity, "QComboBox"},
            {DialogControl::trimLeft, "QLineEdit"},
            {DialogControl::trimBottom, "QLineEdit"},
            {DialogControl::trimLeftArrows, "QAbstractSpinBox"},
            {DialogControl::trimBottomArrows, "QAbstractSpinBox"},
            {DialogControl::rotation, "QComboBox"},
            {DialogControl::splitPages, "QCheckBox"},
            {DialogControl::twoColumn, "QComboBox"},
            {DialogControl::joinPages, "QCheckBox"},
            {DialogControl::width, "QLineEdit"},
            {DialogControl::smartCut, "QCheckBox"},
            {DialogControl::ghostscript, "QCheckBox"},
            {DialogControl::padding, "QLineEdit"},
            {DialogControl::height, "QLineEdit"},
            {DialogControl::cropSides, "QCheckBox"},
            {DialogControl::noToc, "QCheckBox"},
            {DialogControl::overlap, "QLineEdit"},
            {DialogControl::thicken, "QComboBox"},
            {DialogControl::colors, "QComboBox"},
            {DialogControl::grayscale, "QCheckBox"},
            {DialogControl::filter, "QComboBox"},
            {DialogControl::scale, "QComboBox"},
            {DialogControl::stretch, "QCheckBox"},
            {DialogControl::profile, "QComboBox"},
            {DialogControl::status, "QLabel"},
            {DialogControl::progress, "QProgressBar"},
            {DialogControl::preview, "QPushButton"},
            {DialogControl::convert, "QPushButton"},
            {DialogControl::cancel, "QPushButton"},
            {DialogControl::about, "QPushButton"},
            {DialogControl::format, "QComboBox"},
            {DialogControl::device, "QComboBox"},
            {DialogControl::rightToLeft, "QCheckBox"},
            {DialogControl::bookInformation, "QCheckBox"},
            {DialogControl::formatNote, "QLabel"},
            {DialogControl::spreads, "QComboBox"},
            {DialogControl::naturalOrder, "QCheckBox"},
            {DialogControl::stripHeaders, "QCheckBox"},
            {DialogControl::cut, "QComboBox"},
            {DialogControl::skipBlank, "QCheckBox"},
            {DialogControl::levels, "QComboBox"},
            {DialogControl::levelBlack, "QLineEdit"},
            {DialogControl::levelWhite, "QLineEdit"},
            {DialogControl::gamma, "QLineEdit"},
            {DialogControl::overlapMarker, "QCheckBox"},
            {DialogControl::fitWhole, "QCheckBox"},
            {DialogControl::reflow, "QCheckBox"},
            {DialogControl::textSize, "QLineEdit"},
            {DialogControl::align, "QComboBox"},
            {DialogControl::textLayer, "QCheckBox"},
            {DialogControl::ocr, "QCheckBox"},
            {DialogControl::ocrLanguage, "QComboBox"},
        };
        // Looked up as plain QWidget, so a control of the wrong class gets past the lookup and
        // fails in inherits(), with its number in the message, instead of ending the program.
        for (const auto& [id, kind] : kinds) {
            QVERIFY2(control<QWidget>(*window, id)->inherits(kind),
                     qPrintable(QString::number(static_cast<int>(id))));
        }
        // The input list starts with two action entries, Browse... and Folder..., and the output
        // list with one. Index -1 means that none of them is selected, so an action entry does not
        // pass for a chosen path.
        for (DialogControl id : {DialogControl::input, DialogControl::output}) {
            auto* box = control<QComboBox>(*window, id);
            QCOMPARE(box->count(), id == DialogControl::input ? 2 : 1);
            QCOMPARE(box->itemText(0), QStringLiteral("Browse..."));
            QCOMPARE(box->currentIndex(), -1);
        }
        QCOMPARE(control<QComboBox>(*window, DialogControl::input)->itemText(1),
                 QStringLiteral("Folder..."));
        QCOMPARE(control<QComboBox>(*window, DialogControl::profile)->currentText(),
                 QStringLiteral("landscape"));
        QCOMPARE(control<QComboBox>(*window, DialogControl::filter)->currentText(),
                 QStringLiteral("lanczos"));
        QCOMPARE(control<QComboBox>(*window, DialogControl::parity)->currentText(),
                 QStringLiteral("Both"));
        QCOMPARE(control<QLineEdit>(*window, DialogControl::trimRight)->text(),
                 QStringLiteral("0"));
        QCOMPARE(control<QComboBox>(*window, DialogControl::colors)->count(), 8);
        QVERIFY(control<QComboBox>(*window, DialogControl::output)
                    ->toolTip()
                    .contains(QLatin1String("final extension, in any case, chooses the format")));
        QCOMPARE(control<QComboBox>(*window, DialogControl::format)->currentText(),
                 QStringLiteral("LRF"));
        QCOMPARE(control<QComboBox>(*window, DialogControl::device)->currentText(),
                 QStringLiteral("Sony Reader (LRF)"));
        // isHidden() reports whether the label itself was hidden. The window is not shown in this
        // test, so isVisible() would be false for every child and would prove nothing.
        QVERIFY(control<QLabel>(*window, DialogControl::formatNote)->isHidden());
        QVERIFY(control<QComboBox>(*window, DialogControl::twoColumn)
                    ->toolTip()
                    .contains(QLatin1String("or 'auto': split at the white gutter")));
        // The dialog's own part of a shared text follows it; the command line's does not.
        const QString levelsTip = control<QComboBox>(*window, DialogControl::levels)->toolTip();
        QVERIFY(levelsTip.contains(QLatin1String("brightness only.<br>'manual' takes")));
        QVERIFY(!levelsTip.contains(QLatin1String("BLACK,WHITE")));
        // The long tooltip is wrapped at 300 pixels and keeps its line breaks.
        const QString scaleTip = control<QComboBox>(*window, DialogControl::scale)->toolTip();
        QVERIFY(scaleTip.startsWith(QLatin1String("<table width=\"300\">")));
        QVERIFY(scaleTip.contains(QLatin1String("screen.<br>'Fit to height'")));

        // Built in: it shows when the program runs from its build folder.
        QVERIFY(!QIcon(QStringLiteral(":/tavrin.svg")).pixmap(32, 32).isNull());
        QVERIFY(!window->windowIcon().isNull());

        // gatherAll is called here, not gatherOptions, because the check below that the input path
        // is empty needs the paths read as well as the options.
        window->gatherAll();
        const ConversionSettings expected = defaultSettings();
        const ConversionSettings& got = window->settings();
        QCOMPARE(got.thicken, expected.thicken);
        QCOMPARE(got.colorCount, expected.colorCount);
        QCOMPARE(got.rotation, expected.rotation);
        QCOMPARE(got.pageWidth, expected.pageWidth);
        QCOMPARE(got.pageHeight, expected.pageHeight);
        // From here fixed values pin what a new dialog gives, so a change to the engine's default
        // record that also reached the dialog would still be noticed for these fields.
        QCOMPARE(got.joinPadding, 5);
        QCOMPARE(got.filterIndex, 0);
        QCOMPARE(got.useGhostscript, 0);
        QCOMPARE(got.rightToLeft, false);
        QCOMPARE(got.writeMetadata, true);
        QVERIFY(got.trimEven == expected.trimEven && got.trimOdd == expected.trimOdd);
        QVERIFY(got.inputPath.empty());
        // The level fields count only when the levels list is on Manual. It starts on Off, so
        // Black is disabled.
        QVERIFY(!control<QLineEdit>(*window, DialogControl::levelBlack)->isEnabled());
        // Without reflow the text's size and line ends count for nothing.
        QVERIFY(!control<QLineEdit>(*window, DialogControl::textSize)->isEnabled());
        QVERIFY(!control<QComboBox>(*window, DialogControl::align)->isEnabled());
        QCOMPARE(control<QLineEdit>(*window, DialogControl::textSize)->text(),
                 QStringLiteral("10"));
        QVERIFY(control<QCheckBox>(*window, DialogControl::reflow)
                    ->toolTip()
                    .contains(QLatin1String("Re-wraps the text of each page")));
        QVERIFY(control<QLineEdit>(*window, DialogControl::textSize)
                    ->toolTip()
                    .contains(QLatin1String("in points at the screen's density (4 to 40)")));
        QVERIFY(control<QComboBox>(*window, DialogControl::align)
                    ->toolTip()
                    .contains(QLatin1String("justify (at the right margin) or left (ragged)")));
        expectReadingDefaults(got);
    }

    // One row for each entry of the profile table, tagged with the profile's name, so a profile
    // added to the table is covered without any edit here.
    void profilesSetTheirControls_data()
    {
        QTest::addColumn<int>("row");
        for (int row = 0; row < static_cast<int>(profiles.size()); ++row) {
            QTest::newRow(platform::toUtf8(platform::textView(profiles[row].name)).c_str()) << row;
        }
    }

    // Checks the dialog against applyProfile. The gathered settings are copied, the profile is
    // applied to the copy, then the same profile is chosen in the list and the settings are
    // gathered again. Both ways have to agree, and options that no profile covers have to keep the
    // values set beforehand.
    void profilesSetTheirControls()
    {
        QFETCH(int, row);
        // Settings no profile covers, set away from their defaults.
        control<QCheckBox>(*window, DialogControl::ghostscript)->setChecked(true);
        control<QCheckBox>(*window, DialogControl::noToc)->setChecked(true);
        control<QLineEdit>(*window, DialogControl::padding)->setText(QStringLiteral("9"));
        choose(control<QComboBox>(*window, DialogControl::filter), QStringLiteral("catrom"));
        control<QLineEdit>(*window, DialogControl::trimLeft)->setText(QStringLiteral("3"));
        // Away from the first profile too, so that every row has something to change.
        control<QCheckBox>(*window, DialogControl::cropSides)->setChecked(false);
        control<QLineEdit>(*window, DialogControl::width)->setText(QStringLiteral("100"));
        // Set to the opposite of what the row's profile wants, so choosing the profile has to flip
        // the box. A dialog that ignored reflow would fail on every row.
        control<QCheckBox>(*window, DialogControl::reflow)
            ->setChecked(!profiles[static_cast<std::size_t>(row)].reading.reflow);
        control<QLineEdit>(*window, DialogControl::textSize)->setText(QStringLiteral("14"));
        choose(control<QComboBox>(*window, DialogControl::align), QStringLiteral("Left"));
        window->gatherOptions();
        // A copy and not a reference: settings() hands out the dialog's live record, which the
        // profile chosen below changes.
        ConversionSettings expected = window->settings();
        applyProfile(expected, profiles[static_cast<std::size_t>(row)]);

        choose(control<QComboBox>(*window, DialogControl::profile),
               toQString(platform::textView(profiles[row].name)));
        window->gatherOptions();
        const ConversionSettings& got = window->settings();
        QCOMPARE(got.thicken, expected.thicken);
        QCOMPARE(got.colorCount, expected.colorCount);
        QCOMPARE(got.grayscale, expected.grayscale);
        QCOMPARE(got.scaleMode, expected.scaleMode);
        QCOMPARE(got.stretch, expected.stretch);
        QCOMPARE(got.rotation, expected.rotation);
        QCOMPARE(got.joinPages, expected.joinPages);
        QCOMPARE(got.smartCut, expected.smartCut);
        QCOMPARE(got.splitPages, expected.splitPages);
        // The box was unchecked and the width set to 100 further up, so 1 here and 584 below show
        // that the profile put its own values back.
        QCOMPARE(got.cropSides, 1);
        QCOMPARE(got.overlap, expected.overlap);
        QCOMPARE(got.twoColumn, expected.twoColumn);
        QCOMPARE(got.pageWidth, 584);
        QCOMPARE(got.pageHeight, expected.pageHeight);
        QCOMPARE(got.useGhostscript, 1);
        QCOMPARE(got.noToc, 1);
        // Padding, filter, trims and the two boxes set at the start belong to no profile, so the
        // test's own values have to come through. The filter "catrom" reads back as position 3 in
        // its list, where the default lanczos is 0.
        QCOMPARE(got.joinPadding, 9);
        QCOMPARE(got.filterIndex, 3);
        // Element 0 is the left trim. With the parity list on Both, the one field fills the
        // records for even and odd pages alike.
        QCOMPARE(got.trimEven[0], 3.0f);
        QCOMPARE(got.trimOdd[0], 3.0f);
        QCOMPARE(got.columnMode, expected.columnMode);
        QCOMPARE(got.stripHeaders, expected.stripHeaders);
        QCOMPARE(got.cutMode, expected.cutMode);
        QCOMPARE(got.skipBlank, expected.skipBlank);
        QCOMPARE(got.levelsMode, expected.levelsMode);
        QCOMPARE(got.fitWhole, expected.fitWhole);
        QCOMPARE(got.reflow, expected.reflow);
        // A profile is a reading style: the size the user reads at stays, as on the command line.
        QCOMPARE(got.textSize, 14.0f);
        QCOMPARE(got.alignJustify, false);
    }

    // The controls show what a profile sets, and Reset sets it again; the six first profiles
    // leave every reshaping option off, so their books stay as they were.
    void profilesShowTheirReadingOptions_data()
    {
        // The values streamed into a row have to follow the order of these columns: profile,
        // columns, headers, cut, blank pages, levels, fit, reflow. Text is compared as the list
        // shows it, with its capitals.
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("columns");
        QTest::addColumn<bool>("stripHeaders");
        QTest::addColumn<QString>("cut");
        QTest::addColumn<bool>("skipBlank");
        QTest::addColumn<QString>("levels");
        QTest::addColumn<bool>("fitWhole");
        QTest::addColumn<bool>("reflow");
        QTest::newRow("paper") << "paper"
                               << "Auto" << true << "Least ink" << true << "Off" << false << false;
        QTest::newRow("book") << "book"
                              << "One" << true << "Least ink" << true << "Off" << false << false;
        QTest::newRow("slides") << "slides"
                                << "One" << false << "At height" << false << "Off" << true << false;
        QTest::newRow("scan") << "scan"
                              << "One" << false << "At height" << true << "Auto" << false << false;
        QTest::newRow("2col") << "2col"
                              << "Two" << false << "At height" << false << "Off" << false << false;
        QTest::newRow("reflow") << "reflow"
                                << "One" << true << "At height" << true << "Off" << false << true;
        // Five entries of the table's first six get the same expectation from this loop: one
        // column, a cut at height and the other reading options off. The entry at index 4 is
        // passed over.
        for (int row = 0; row < 6; ++row) {
            if (row == 4) {
                continue;
            }
            const QString name = toQString(platform::textView(profiles[row].name));
            QTest::newRow(qPrintable(name))
                << name << "One" << false << "At height" << false << "Off" << false << false;
        }
    }

    // Chooses the row's profile, looks at the controls, then spoils several of them and presses
    // Reset. The same check runs both times, so Reset has to give exactly what choosing the
    // profile gave.
    void profilesShowTheirReadingOptions()
    {
        QFETCH(QString, profile);
        QFETCH(QString, columns);
        QFETCH(bool, stripHeaders);
        QFETCH(QString, cut);
        QFETCH(bool, skipBlank);
        QFETCH(QString, levels);
        QFETCH(bool, fitWhole);
        QFETCH(bool, reflow);
        // Used after the choice and again after Reset. A failed comparison inside it returns from
        // the lambda only, so the code after the call still runs.
        const auto check = [&] {
            QCOMPARE(control<QComboBox>(*window, DialogControl::twoColumn)->currentText(), columns);
            QCOMPARE(control<QCheckBox>(*window, DialogControl::stripHeaders)->isChecked(),
                     stripHeaders);
            QCOMPARE(control<QComboBox>(*window, DialogControl::cut)->currentText(), cut);
            QCOMPARE(control<QCheckBox>(*window, DialogControl::skipBlank)->isChecked(), skipBlank);
            QCOMPARE(control<QComboBox>(*window, DialogControl::levels)->currentText(), levels);
            QCOMPARE(control<QCheckBox>(*window, DialogControl::fitWhole)->isChecked(), fitWhole);
            QCOMPARE(control<QCheckBox>(*window, DialogControl::reflow)->isChecked(), reflow);
            // Text size and line ends follow the reflow box, so they are expected to be enabled
            // exactly for the rows whose profile turns reflow on.
            QCOMPARE(control<QLineEdit>(*window, DialogControl::textSize)->isEnabled(), reflow);
            QCOMPARE(control<QComboBox>(*window, DialogControl::align)->isEnabled(), reflow);
        };
        // From another profile's options, so that each row has something to change.
        choose(control<QComboBox>(*window, DialogControl::profile),
               profile == QStringLiteral("paper") ? QStringLiteral("scan")
                                                  : QStringLiteral("paper"));
        choose(control<QComboBox>(*window, DialogControl::profile), profile);
        check();
        // findProfile returns a pointer into the profile table, so comparing addresses tells
        // whether the profile is among the first six: index 5 passes and index 6 does not.
        if (findProfile(toU16(profile)) < profiles.data() + 6) {
            // A conversion with it gets the settings it got before the reshaping options.
            window->gatherOptions();
            expectReadingDefaults(window->settings());
        }
        // Reset undoes the user's changes.
        choose(control<QComboBox>(*window, DialogControl::twoColumn), QStringLiteral("Two"));
        choose(control<QComboBox>(*window, DialogControl::cut), QStringLiteral("Least ink"));
        choose(control<QComboBox>(*window, DialogControl::levels), QStringLiteral("Manual"));
        // These three boxes are set to the opposite of the row's values, so Reset has something to
        // undo in each of them whatever the profile is.
        control<QCheckBox>(*window, DialogControl::fitWhole)->setChecked(!fitWhole);
        control<QCheckBox>(*window, DialogControl::skipBlank)->setChecked(!skipBlank);
        control<QCheckBox>(*window, DialogControl::reflow)->setChecked(!reflow);
        // Clicked instead of called, so the button's connection is covered as well. Reset applies
        // the profile that is selected in the list at this moment.
        QTest::mouseClick(control<QPushButton>(*window, DialogControl::resetProfile),
                          Qt::LeftButton);
        check();
    }

    // Moves the reading controls away from their defaults, gathers once and compares the settings
    // field by field. A second part goes through the Auto and Rotate choices and odd gamma texts,
    // and turns reflow off again.
    void gatheredSettingsCarryTheReadingChoices()
    {
        choose(control<QComboBox>(*window, DialogControl::spreads), QStringLiteral("Split"));
        control<QCheckBox>(*window, DialogControl::naturalOrder)->setChecked(true);
        choose(control<QComboBox>(*window, DialogControl::twoColumn), QStringLiteral("Two"));
        control<QCheckBox>(*window, DialogControl::stripHeaders)->setChecked(true);
        choose(control<QComboBox>(*window, DialogControl::cut), QStringLiteral("Least ink"));
        control<QCheckBox>(*window, DialogControl::skipBlank)->setChecked(true);
        choose(control<QComboBox>(*window, DialogControl::levels), QStringLiteral("Manual"));
        auto* black = control<QLineEdit>(*window, DialogControl::levelBlack);
        // Choosing Manual in the levels list is what enables this field; with Off it is disabled,
        // as the test of the defaults shows.
        QVERIFY(black->isEnabled());
        black->setText(QStringLiteral("20"));
        control<QLineEdit>(*window, DialogControl::levelWhite)->setText(QStringLiteral("230"));
        auto* gamma = control<QLineEdit>(*window, DialogControl::gamma);
        gamma->setText(QStringLiteral("1.5"));
        control<QCheckBox>(*window, DialogControl::overlapMarker)->setChecked(true);
        control<QCheckBox>(*window, DialogControl::fitWhole)->setChecked(true);
        control<QCheckBox>(*window, DialogControl::reflow)->setChecked(true);
        auto* textSize = control<QLineEdit>(*window, DialogControl::textSize);
        QVERIFY(textSize->isEnabled());
        textSize->setText(QStringLiteral("12.5"));
        choose(control<QComboBox>(*window, DialogControl::align), QStringLiteral("Left"));
        auto* textLayer = control<QCheckBox>(*window, DialogControl::textLayer);
        QVERIFY(textLayer->isChecked()); // books carry their words unless told not to
        textLayer->setChecked(false);
        control<QCheckBox>(*window, DialogControl::ocr)->setChecked(true);
        window->gatherOptions();
        const ConversionSettings& got = window->settings();
        QCOMPARE(got.spreads, SpreadMode::split);
        QCOMPARE(got.naturalOrder, true);
        // The one list feeds two settings. "Two" gives twoColumn 1 with fixed columns, while
        // "Auto" further down gives twoColumn 0 with columnsAuto, so the two fields have to be
        // read together.
        QCOMPARE(got.twoColumn, 1);
        QCOMPARE(got.columnMode, columnsFixed);
        QCOMPARE(got.stripHeaders, true);
        QCOMPARE(got.cutMode, cutLeastInk);
        QCOMPARE(got.skipBlank, true);
        QCOMPARE(got.levelsMode, levelsFixed);
        QCOMPARE(got.levelBlack, 20);
        QCOMPARE(got.levelWhite, 230);
        QCOMPARE(got.gamma, 1.5f);
        QCOMPARE(got.overlapMarker, true);
        QCOMPARE(got.fitWhole, true);
        QCOMPARE(got.reflow, true);
        QCOMPARE(got.textSize, 12.5f);
        QCOMPARE(got.alignJustify, false);
        QCOMPARE(got.textLayer, false);
        QCOMPARE(got.ocr, true);

        // Auto is no fixed pair of halves.
        choose(control<QComboBox>(*window, DialogControl::twoColumn), QStringLiteral("Auto"));
        choose(control<QComboBox>(*window, DialogControl::spreads), QStringLiteral("Rotate"));
        // A cleared Gamma field is no gamma of 0, which would darken every page; a number out
        // of range is read as it is, for Convert to refuse.
        for (const auto& [typed, read] : {std::pair{"", 1.0f},
                                          std::pair{"x", 1.0f},
                                          std::pair{"0.1", 0.1f},
                                          std::pair{"7", 7.0f}}) {
            // Empty and "x" hold no number and read as the neutral 1.0. The values 0.1 and 7 lie
            // outside the accepted 0.3 to 3 and are still gathered as typed, because gathering
            // does not judge a value.
            gamma->setText(QString::fromUtf8(typed));
            window->gatherOptions();
            QCOMPARE(window->settings().gamma, read);
        }
        QCOMPARE(window->settings().twoColumn, 0);
        QCOMPARE(window->settings().columnMode, columnsAuto);
        QCOMPARE(window->settings().spreads, SpreadMode::rotate);
        choose(control<QComboBox>(*window, DialogControl::align), QStringLiteral("Justify"));
        control<QCheckBox>(*window, DialogControl::reflow)->setChecked(false);
        QVERIFY(!textSize->isEnabled());
        // Turning reflow off disables the align list but does not stop it from being read:
        // Justify, chosen while the list was enabled, still arrives as true.
        window->gatherOptions();
        QCOMPARE(window->settings().reflow, false);
        QCOMPARE(window->settings().alignJustify, true);
    }

    // Pins what this profile puts on the controls. With joining, smart cut and splitting all off,
    // a source page gives one output page, and the progress tests build on that when they count
    // pages.
    void fitTruecolorProfileShowsItsRow()
    {
        choose(control<QComboBox>(*window, DialogControl::profile),
               QStringLiteral("fit truecolor"));
        QVERIFY(!control<QCheckBox>(*window, DialogControl::grayscale)->isChecked());
        QCOMPARE(control<QComboBox>(*window, DialogControl::scale)->currentText(),
                 QStringLiteral("Fit to page"));
        QVERIFY(control<QCheckBox>(*window, DialogControl::stretch)->isChecked());
        for (DialogControl id :
             {DialogControl::joinPages, DialogControl::smartCut, DialogControl::splitPages}) {
            QVERIFY(!control<QCheckBox>(*window, id)->isChecked());
        }
        QCOMPARE(control<QComboBox>(*window, DialogControl::rotation)->currentText(),
                 QStringLiteral("0"));
    }

    // The four trim fields show one set of values at a time, picked by the parity list. Choosing
    // Even or Odd loads that set into the fields and sends edits to it alone. Choosing Both makes
    // the shown values count for both sets.
    void trimEditsFollowTheParityList()
    {
        auto* parity = control<QComboBox>(*window, DialogControl::parity);
        auto* left = control<QLineEdit>(*window, DialogControl::trimLeft);
        auto* right = control<QLineEdit>(*window, DialogControl::trimRight);
        // A reference to the live record. The comparisons below call no gather function, so they
        // also show that a trim edit is written to the settings at once.
        const ConversionSettings& s = window->settings();

        choose(parity, QStringLiteral("Even"));
        left->setText(QStringLiteral("10"));
        QCOMPARE(s.trimEven[0], 10.0f);
        QCOMPARE(s.trimOdd[0], 0.0f);

        choose(parity, QStringLiteral("Odd"));
        // The odd set is still untouched, so the field changes from 10 to 0. Loading it must not
        // count as an edit, or the even set's 10 would be lost; the return to Even below checks
        // that.
        QCOMPARE(left->text(), QStringLiteral("0"));
        right->setText(QStringLiteral("2.5"));
        QCOMPARE(s.trimOdd[1], 2.5f);
        QCOMPARE(s.trimEven[1], 0.0f);

        choose(parity, QStringLiteral("Even"));
        QCOMPARE(left->text(), QStringLiteral("10"));
        QCOMPARE(right->text(), QStringLiteral("0"));

        choose(parity, QStringLiteral("Both"));
        // Before this choice even was {10, 0, 0, 0} and odd was {0, 2.5, 0, 0}. The shown even
        // values win for both sets, and the odd page's right trim of 2.5 is dropped.
        QVERIFY((s.trimEven == std::array<float, 4>{10, 0, 0, 0}));
        QVERIFY((s.trimOdd == std::array<float, 4>{10, 0, 0, 0}));

        // The arrows write whole numbers from 0 to 100, the upper arrow raising the value.
        auto* arrows = control<QAbstractSpinBox>(*window, DialogControl::trimLeftArrows);
        // Text before, steps, text after. 99.5 plus 3 passes 100 and stops there, 0 less 1 stays
        // 0, and "abc" counts as 0 and becomes 1. 7.9 less 1 gives 6, because the fraction is cut
        // off before the step.
        const std::tuple<const char*, int, const char*> steps[] = {
            {"10", 1, "11"}, {"99.5", 3, "100"}, {"0", -1, "0"}, {"abc", 1, "1"}, {"7.9", -1, "6"}};
        for (const auto& [before, by, after] : steps) {
            left->setText(QString::fromUtf8(before));
            arrows->stepBy(by);
            QCOMPARE(left->text(), QString::fromUtf8(after));
        }
        // The last step left 6 in the field. Parity is still on Both, so an arrow press reaches
        // both sets, just as typing does.
        QCOMPARE(s.trimEven[0], 6.0f);
        QCOMPARE(s.trimOdd[0], 6.0f);
    }

    // Every row starts from the document's own range 1-20, so 20 as the last page means that the
    // typed text did not set one. "2 -9" shows where reading stops: the blank before the dash ends
    // the text that counts, while a blank after the dash is skipped.
    void pagesTextSetsTheRange_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::newRow("first page only keeps the last") << "7" << 7 << 20;
        QTest::newRow("no number changes nothing") << "abc" << 1 << 20;
        QTest::newRow("no order check") << "3-2" << 3 << 2;
        QTest::newRow("blank after the dash") << "2- 9" << 2 << 9;
        QTest::newRow("blank before the dash") << "2 -9" << 2 << 20;
    }

    void pagesTextSetsTheRange()
    {
        QFETCH(QString, text);
        QFETCH(int, first);
        QFETCH(int, last);
        auto* preview = control<QPushButton>(*window, DialogControl::preview);
        // Clicked before any input is chosen, so the status line has to ask for a document.
        QTest::mouseClick(preview, Qt::LeftButton);
        QCOMPARE(window->statusText(), needDocument);

        // The count is read when the document opens, so it has to be set before the file is handed
        // over.
        factory->pages = 20;
        window->takeFiles({createFile(*dir, "doc.pdf")});
        QCOMPARE(control<QLineEdit>(*window, DialogControl::pages)->text(), QStringLiteral("1-20"));
        control<QLineEdit>(*window, DialogControl::pages)->setText(text);
        // Attached after the file was taken, so that the first recorded text is the one the
        // Preview click causes.
        QSignalSpy statuses(window.get(), &TavrinWin::statusShown);
        QTest::mouseClick(preview, Qt::LeftButton);
        // Read from the spy and not from statusText(), because the text is cleared again once the
        // page shows.
        QCOMPARE(statuses.first().at(0).toString(), QStringLiteral("Previewing file"));
        QCOMPARE(window->settings().firstPage, first);
        QCOMPARE(window->settings().lastPage, last);
        // Once the page shows, the status no longer claims that it is being made.
        QTRY_COMPARE(window->statusText(), QString());
    }

    // Follows one input through the Browse entry, a second choice of the same path, a cancelled
    // chooser and a file type nobody reads. The factory's log tells whether the document was
    // really opened again, and an edited title tells whether the fields were filled again.
    void choosingAnInputFillsTheFieldsOnce()
    {
        const QString doc = createFile(*dir, "doc.pdf");
        auto* input = control<QComboBox>(*window, DialogControl::input);
        auto* title = control<QLineEdit>(*window, DialogControl::title);
        QString chosen = doc;
        // The replacement chooser returns the variable as it stands at the time of the call.
        // Emptying the variable later makes the same function act as a cancelled chooser.
        window->setFileChooser([&](FileRole, const QString&) { return chosen; });

        choose(input, QStringLiteral("Browse..."));
        QCOMPARE(input->currentText(), doc);
        QCOMPARE(title->text(), QStringLiteral("Synthetic"));
        QCOMPARE(control<QLineEdit>(*window, DialogControl::author)->text(),
                 QStringLiteral("Author"));
        QCOMPARE(control<QLineEdit>(*window, DialogControl::pages)->text(), QStringLiteral("1-3"));
        QCOMPARE(control<QComboBox>(*window, DialogControl::output)->currentText(),
                 pathOf(*dir, "doc.lrf"));
        QCOMPARE(factory->callsFor(doc), 1);

        // The same path again neither reopens the document nor overwrites an edited field.
        title->setText(QStringLiteral("Mine"));
        // The first line repeats the choice from the list and the second types the same path and
        // presses Return, so both ways in are covered.
        choose(input, doc);
        typeInto(input, doc);
        QCOMPARE(factory->callsFor(doc), 1);
        QCOMPARE(title->text(), QStringLiteral("Mine"));

        // A cancelled chooser clears the selection and the last path: the file opens anew.
        chosen.clear();
        // With an empty answer no entry stays selected. The dialog also forgets the last path, and
        // so choosing doc next counts as new and brings the log to two calls.
        choose(input, QStringLiteral("Browse..."));
        QCOMPARE(input->currentIndex(), -1);
        choose(input, doc);
        QCOMPARE(factory->callsFor(doc), 2);
        QCOMPARE(title->text(), QStringLiteral("Synthetic"));

        // A path no processor accepts: its message, no document, the fields as they were.
        const QString notes = createFile(*dir, "notes.txt");
        typeInto(input, notes);
        QCOMPARE(window->currentDocument(), nullptr);
        QCOMPARE(title->text(), QStringLiteral("Synthetic"));
        // The path reaches the program's own factory, whose text is recorded here. The vector is
        // compared as a whole, so a second message for the same file would fail the test.
        QCOMPARE(errors->messages(),
                 std::vector<std::string>{"Cannot recognize file extension for reading " +
                                          notes.toStdString() + "!"});
        QCOMPARE(input->count(), 4); // Browse..., Folder..., doc and notes, the newest first
        QCOMPARE(input->itemText(0), notes);
    }

    // The folder's name holds neither of the two endings the factory serves itself, so the
    // program's own processor opens it. Its two pictures become pages 1-2, its name becomes the
    // title, and the book is proposed next to the folder, not inside it.
    void folderChoiceTakesAFolderOfPictures()
    {
        const std::filesystem::path folder = dir->file("scans");
        std::filesystem::create_directory(folder);
        for (const char* name : {"p1.png", "p2.png"}) {
            fixtures::writeFile(folder / name, fixtures::pngPicture(40, 60, 200, 200, 200));
        }
        const QString path = QString::fromStdString(folder.string());
        // Collects the kind of choice asked for at each call. The first has to be for a folder and
        // the one after Browse... for a file, though both entries sit in the same list.
        std::vector<FileRole> asked;
        window->setFileChooser([&](FileRole role, const QString&) {
            asked.push_back(role);
            return path;
        });
        auto* input = control<QComboBox>(*window, DialogControl::input);
        choose(input, QStringLiteral("Folder..."));
        QCOMPARE(asked, std::vector<FileRole>{FileRole::inputFolder});
        QCOMPARE(input->currentText(), path);
        QVERIFY(window->currentDocument() != nullptr);
        QCOMPARE(control<QLineEdit>(*window, DialogControl::title)->text(),
                 QStringLiteral("scans"));
        QCOMPARE(control<QLineEdit>(*window, DialogControl::pages)->text(), QStringLiteral("1-2"));
        QCOMPARE(control<QComboBox>(*window, DialogControl::output)->currentText(),
                 pathOf(*dir, "scans.lrf"));
        QCOMPARE(errors->messages(), std::vector<std::string>{});
        // Browse... still asks for a file.
        choose(input, QStringLiteral("Browse..."));
        QCOMPARE(asked.back(), FileRole::input);
    }

    void formatListSetsTheOutputExtension_data()
    {
        QTest::addColumn<QString>("typed"); // empty: the path proposed for the input
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("expected");
        QTest::newRow("EPUB") << QString() << "EPUB"
                              << "doc.epub";
        QTest::newRow("PDF") << QString() << "PDF"
                             << "doc.pdf";
        QTest::newRow("ZIP") << QString() << "ZIP"
                             << "doc.zip";
        QTest::newRow("back to LRF") << "doc.cbz"
                                     << "LRF"
                                     << "doc.lrf";
        // The only dot in this path belongs to the folder. The extension has to be added to the
        // file name; cutting at the last dot would give "my.cbz".
        QTest::newRow("dotted folder, no extension") << "my.books/book"
                                                     << "CBZ"
                                                     << "my.books/book.cbz";
    }

    // Choosing a format rewrites the ending of the shown output path, whether it was proposed or
    // typed. The gathered path has to agree with the shown one, and the chosen format has to carry
    // over to the next input's proposal.
    void formatListSetsTheOutputExtension()
    {
        QFETCH(QString, typed);
        QFETCH(QString, format);
        QFETCH(QString, expected);
        window->takeFiles({createFile(*dir, "doc.pdf")});
        auto* output = control<QComboBox>(*window, DialogControl::output);
        QCOMPARE(output->currentText(), pathOf(*dir, "doc.lrf"));
        if (!typed.isEmpty()) {
            // The folder in a typed path is not created. The path is handled here purely as text,
            // as no conversion is run.
            typeInto(output, pathOf(*dir, qPrintable(typed)));
        }
        choose(control<QComboBox>(*window, DialogControl::format), format);
        QCOMPARE(output->currentText(), pathOf(*dir, qPrintable(expected)));
        window->gatherAll();
        QCOMPARE(toQString(window->settings().outputPath), pathOf(*dir, qPrintable(expected)));

        // The next document's proposed book is in the chosen format.
        window->takeFiles({createFile(*dir, "next.pdf")});
        const QString extension = expected.mid(expected.lastIndexOf(u'.'));
        // For "my.books/book.cbz" the extension is ".cbz", and chopped(4) takes ".pdf" off the
        // input, so next.cbz is expected. The path typed for the first document is replaced by the
        // new proposal.
        QCOMPARE(output->currentText(), pathOf(*dir, "next.pdf").chopped(4) + extension);
    }

    // The other direction: the path chooses the format. "book.EPUB" counts as EPUB, "book.pdf.lrf"
    // as LRF because only the last extension matters, and "book.txt" leaves the list on the EPUB
    // it was set to.
    void outputPathSelectsItsFormat_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("format");
        QTest::newRow("pdf") << "book.pdf"
                             << "PDF";
        QTest::newRow("upper-case EPUB") << "book.EPUB"
                                         << "EPUB";
        QTest::newRow("cbz") << "book.cbz"
                             << "CBZ";
        QTest::newRow("zip") << "book.zip"
                             << "ZIP";
        QTest::newRow("only the final extension") << "book.pdf.lrf"
                                                  << "LRF";
        QTest::newRow("unknown: the choice stays") << "book.txt"
                                                   << "EPUB";
    }

    void outputPathSelectsItsFormat()
    {
        QFETCH(QString, typed);
        QFETCH(QString, format);
        auto* formats = control<QComboBox>(*window, DialogControl::format);
        choose(formats, QStringLiteral("EPUB"));
        typeInto(control<QComboBox>(*window, DialogControl::output),
                 pathOf(*dir, qPrintable(typed)));
        QCOMPARE(formats->currentText(), format);
        // A chosen file counts as a typed one.
        choose(formats, QStringLiteral("EPUB"));
        window->setFileChooser(
            [&](FileRole, const QString&) { return pathOf(*dir, qPrintable(typed)); });
        choose(control<QComboBox>(*window, DialogControl::output), QStringLiteral("Browse..."));
        QCOMPARE(formats->currentText(), format);
    }

    void deviceSetsThePageSize_data()
    {
        // Expected values for one screen. The last three columns go together: a grey screen is
        // expected with grayscale, 16 colours and the e-ink palette, and a colour screen with none
        // of these.
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<bool>("grayscale");
        QTest::addColumn<int>("colors");
        QTest::addColumn<bool>("eink");
        // The landscape profile's grayscale stays unless the screen shows colour; a grey screen
        // takes e-ink's 16 levels, a colour one true colour.
        QTest::newRow("kobo-libra-2")
            << "Kobo Libra 2" << 1264 << 1680 << 300 << true << 16 << true;
        QTest::newRow("kobo-nia") << "Kobo Nia" << 758 << 1024 << 212 << true << 16 << true;
        QTest::newRow("colour") << "Kobo Libra Colour" << 1264 << 1680 << 300 << false << 65536
                                << false;
    }

    // Follows the page size, density and colour settings of one device through a choice of
    // profile, Reset, a size typed by hand and a visit to another device. The device has to keep
    // deciding these values until the user edits the size.
    void deviceSetsThePageSize()
    {
        QFETCH(QString, device);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, dpi);
        QFETCH(bool, grayscale);
        QFETCH(int, colors);
        QFETCH(bool, eink);
        auto* devices = control<QComboBox>(*window, DialogControl::device);
        choose(devices, device);
        QCOMPARE(control<QLineEdit>(*window, DialogControl::width)->text(), QString::number(width));
        QCOMPARE(control<QLineEdit>(*window, DialogControl::height)->text(),
                 QString::number(height));
        window->gatherOptions();
        QCOMPARE(window->settings().pageWidth, width);
        QCOMPARE(window->settings().pageHeight, height);
        QCOMPARE(window->settings().screenDpi, dpi);
        QCOMPARE(window->settings().grayscale, grayscale);
        QCOMPARE(window->settings().colorCount, colors);
        // Compares two truth values, so the colour row is covered too: there the palette must be
        // something other than eink.
        QCOMPARE(window->settings().palette == PaletteMode::eink, eink);

        // A profile is a reading style: choosing one, or Reset, keeps the device and its size,
        // as --profile and --device combine on the command line.
        choose(control<QComboBox>(*window, DialogControl::profile), QStringLiteral("portrait"));
        QTest::mouseClick(control<QPushButton>(*window, DialogControl::resetProfile),
                          Qt::LeftButton);
        QCOMPARE(devices->currentText(), device);
        window->gatherOptions();
        QCOMPARE(window->settings().pageWidth, width);
        QCOMPARE(window->settings().pageHeight, height);
        QCOMPARE(window->settings().screenDpi, dpi);
        QCOMPARE(window->settings().grayscale, grayscale);
        QCOMPARE(window->settings().colorCount, colors);
        QCOMPARE(window->settings().palette == PaletteMode::eink, eink);
        QCOMPARE(window->settings().rotation, 0); // the profile's own choice

        // A size typed by hand is Custom, with the default density; a profile keeps it too.
        QTest::keyClick(control<QLineEdit>(*window, DialogControl::height), Qt::Key_Backspace);
        // The Backspace is sent as a key because only a user's editing makes a QLineEdit emit
        // textEdited, which setText does not.
        QCOMPARE(devices->currentText(), QStringLiteral("Custom"));
        QTest::mouseClick(control<QPushButton>(*window, DialogControl::resetProfile),
                          Qt::LeftButton);
        QCOMPARE(devices->currentText(), QStringLiteral("Custom"));
        window->gatherOptions();
        // Backspace removed the last digit, which equals a whole-number division by ten: 1680
        // becomes 168 and 1024 becomes 102. Reset must leave that size alone although no listed
        // device has it.
        QCOMPARE(window->settings().pageHeight, height / 10);
        QCOMPARE(window->settings().screenDpi, ConversionSettings{}.screenDpi);
        QCOMPARE(window->settings().palette, PaletteMode::adaptive);
        choose(devices, device);

        // A grey screen after a colour one gives the grey pages back.
        choose(devices, QStringLiteral("Kobo Libra Colour"));
        choose(devices, device);
        window->gatherOptions();
        QCOMPARE(window->settings().grayscale, grayscale);
        QCOMPARE(window->settings().colorCount, colors);
    }

    // A comic profile and a device together turn "fit whole" on, and neither does so alone: the
    // profile by itself leaves the box off, and so does the book profile on the same device. The
    // order is profile first and device second, so it is the choice of device that flips the box.
    void comicsAreFittedWholeOnADevice()
    {
        auto* devices = control<QComboBox>(*window, DialogControl::device);
        auto* whole = control<QCheckBox>(*window, DialogControl::fitWhole);
        choose(control<QComboBox>(*window, DialogControl::profile),
               QStringLiteral("comic-portrait"));
        QVERIFY(!whole->isChecked());
        choose(devices, QStringLiteral("Kobo Libra 2"));
        QVERIFY(whole->isChecked());
        window->gatherOptions();
        QVERIFY(window->settings().fitWhole);
        QVERIFY(window->settings().madeForDevice);
        // The profiles' own screen gives the comic its cut pages back.
        choose(devices, QStringLiteral("Sony Reader (LRF)"));
        QVERIFY(!whole->isChecked());
        window->gatherOptions();
        QVERIFY(!window->settings().madeForDevice);
        // Other profiles keep their fit on any screen.
        choose(control<QComboBox>(*window, DialogControl::profile), QStringLiteral("book"));
        choose(devices, QStringLiteral("Kobo Libra 2"));
        QVERIFY(!whole->isChecked());
    }

    // The note under the format appears as soon as size and format disagree, but Convert still
    // queues the job, and the job itself then fails. So the refusal arrives as a job's end in the
    // status texts, together with one message, and no file is left.
    void lrfRefusesALargeDeviceAndSaysWhy()
    {
        factory->pages = 1;
        const QString doc = createFile(*dir, "doc.pdf");
        window->takeFiles({doc});
        auto* note = control<QLabel>(*window, DialogControl::formatNote);
        choose(control<QComboBox>(*window, DialogControl::device), QStringLiteral("Kobo Libra 2"));
        QVERIFY(!note->isHidden());
        QCOMPARE(note->text(),
                 QStringLiteral("LRF books hold pages of at most 600 x 800 pixels; 1264 x 1680 "
                                "needs CBZ, EPUB or PDF."));
        // Attached before the click, so that the job's closing text cannot be missed.
        QSignalSpy statuses(window.get(), &TavrinWin::statusShown);
        QTest::mouseClick(control<QPushButton>(*window, DialogControl::convert), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(
            jobEnds(statuses), QStringList{"Error processing " + doc + "!"}, jobTimeout);
        QCOMPARE(errors->messages(),
                 std::vector<std::string>{"An LRF book holds pages of at most 600 x 800 pixels; "
                                          "1264 x 1680 is too large. Choose a smaller page size or "
                                          "another format (.cbz).\n"});
        QVERIFY(!std::filesystem::exists(dir->file("doc.lrf")));

        // Another format takes the size; so does LRF with a size it holds.
        choose(control<QComboBox>(*window, DialogControl::format), QStringLiteral("EPUB"));
        QVERIFY(note->isHidden());
        choose(control<QComboBox>(*window, DialogControl::format), QStringLiteral("LRF"));
        QVERIFY(!note->isHidden());
        auto* width = control<QLineEdit>(*window, DialogControl::width);
        auto* height = control<QLineEdit>(*window, DialogControl::height);
        // Selecting first makes the typed digits replace the old size. After the width is 600 the
        // height of 1680 is still too large, so the note goes only with the second field. 600 x
        // 800 itself is accepted, as the limit reads "at most".
        width->selectAll();
        QTest::keyClicks(width, QStringLiteral("600"));
        height->selectAll();
        QTest::keyClicks(height, QStringLiteral("800"));
        QVERIFY(note->isHidden());
    }

    void newChoicesAreRememberedBetweenRuns_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("rightToLeft");
        QTest::addColumn<bool>("bookInformation");
        QTest::newRow("EPUB for an Elipsa, right to left") << "EPUB"
                                                           << "Kobo Elipsa" << true << true;
        QTest::newRow("PDF at a custom size, no book information") << "PDF"
                                                                   << "Custom" << false << false;
    }

    // Saves from one dialog and restores into a second one, which stands in for the next run. The
    // comparison covers the shown entries, the gathered settings and the output proposed for a new
    // input.
    void newChoicesAreRememberedBetweenRuns()
    {
        QFETCH(QString, format);
        QFETCH(QString, device);
        QFETCH(bool, rightToLeft);
        QFETCH(bool, bookInformation);
        choose(control<QComboBox>(*window, DialogControl::format), format);
        choose(control<QComboBox>(*window, DialogControl::device), device);
        if (device == QStringLiteral("Custom")) {
            // The extra digit gives a width that no choice of device produced, so the restored
            // size can only come from the saved width.
            QTest::keyClicks(control<QLineEdit>(*window, DialogControl::width),
                             QStringLiteral("1"));
        }
        control<QCheckBox>(*window, DialogControl::rightToLeft)->setChecked(rightToLeft);
        control<QCheckBox>(*window, DialogControl::bookInformation)->setChecked(bookInformation);
        window->gatherOptions();
        // Copied, so that the values at the time of saving stay fixed.
        const ConversionSettings before = window->settings();
        window->saveSettings();

        // A second window while the first still exists. They share the redirected settings store
        // and the factory, and restoreSettings is what brings the saved values in.
        TavrinWin next(factory->make());
        next.restoreSettings();
        QCOMPARE(control<QComboBox>(next, DialogControl::format)->currentText(), format);
        QCOMPARE(control<QComboBox>(next, DialogControl::device)->currentText(), device);
        next.gatherOptions();
        const ConversionSettings& after = next.settings();
        QCOMPARE(after.pageWidth, before.pageWidth);
        QCOMPARE(after.pageHeight, before.pageHeight);
        QCOMPARE(after.screenDpi, before.screenDpi);
        QCOMPARE(after.rightToLeft, rightToLeft);
        QCOMPARE(after.writeMetadata, bookInformation);
        next.takeFiles({createFile(*dir, "doc.pdf")});
        // The format names in lower case are also the file extensions, so "EPUB" is expected to
        // give doc.epub.
        QCOMPARE(control<QComboBox>(next, DialogControl::output)->currentText(),
                 pathOf(*dir, "doc.") + format.toLower());
        QSettings(QStringLiteral("Tavrin"), QStringLiteral("Tavrin")).clear();
    }

    // Starts from the paper profile, changes some of its options and saves. After restoring, the
    // user's changes have to win over the profile, such as headers no longer being stripped, while
    // options left alone, such as the least-ink cut and the skipped blank pages, keep the
    // profile's values.
    void readingChoicesAreRememberedBetweenRuns()
    {
        choose(control<QComboBox>(*window, DialogControl::profile), QStringLiteral("paper"));
        choose(control<QComboBox>(*window, DialogControl::spreads), QStringLiteral("Rotate"));
        control<QCheckBox>(*window, DialogControl::naturalOrder)->setChecked(true);
        control<QCheckBox>(*window, DialogControl::stripHeaders)->setChecked(false);
        choose(control<QComboBox>(*window, DialogControl::levels), QStringLiteral("Manual"));
        control<QLineEdit>(*window, DialogControl::levelBlack)->setText(QStringLiteral("20"));
        control<QLineEdit>(*window, DialogControl::levelWhite)->setText(QStringLiteral("230"));
        control<QLineEdit>(*window, DialogControl::gamma)->setText(QStringLiteral("0.8"));
        control<QCheckBox>(*window, DialogControl::overlapMarker)->setChecked(true);
        control<QCheckBox>(*window, DialogControl::fitWhole)->setChecked(true);
        control<QCheckBox>(*window, DialogControl::reflow)->setChecked(true);
        control<QLineEdit>(*window, DialogControl::textSize)->setText(QStringLiteral("7.5"));
        choose(control<QComboBox>(*window, DialogControl::align), QStringLiteral("Left"));
        window->gatherOptions();
        const ConversionSettings before = window->settings();
        window->saveSettings();

        TavrinWin next(factory->make());
        next.restoreSettings();
        // Restoring has to bring back more than texts: these two fields are enabled only by the
        // levels list on Manual and by reflow, so both connections have to act during a restore as
        // well.
        QVERIFY(control<QLineEdit>(next, DialogControl::levelWhite)->isEnabled());
        QVERIFY(control<QLineEdit>(next, DialogControl::textSize)->isEnabled());
        next.gatherOptions();
        const ConversionSettings& after = next.settings();
        QCOMPARE(after.spreads, SpreadMode::rotate);
        QCOMPARE(after.naturalOrder, true);
        QCOMPARE(after.columnMode, columnsAuto);
        QCOMPARE(after.twoColumn, 0);
        QCOMPARE(after.stripHeaders, false);
        QCOMPARE(after.cutMode, cutLeastInk);
        QCOMPARE(after.skipBlank, true);
        QCOMPARE(after.levelsMode, levelsFixed);
        QCOMPARE(after.levelBlack, 20);
        QCOMPARE(after.levelWhite, 230);
        QCOMPARE(after.gamma, before.gamma);
        QCOMPARE(after.overlapMarker, true);
        QCOMPARE(after.fitWhole, true);
        QCOMPARE(after.reflow, true);
        QCOMPARE(after.textSize, 7.5f);
        QCOMPARE(after.alignJustify, false);
        QSettings(QStringLiteral("Tavrin"), QStringLiteral("Tavrin")).clear();

        // The settings of a run from before the Columns list: its 2 Column box was checked.
        {
            // The inner block ends the object's life before the dialog reads the store, and its
            // destructor writes pending changes out. The store was cleared just above, so this one
            // key is all the next dialog finds.
            QSettings old(QStringLiteral("Tavrin"), QStringLiteral("Tavrin"));
            old.setValue(QStringLiteral("options/twoColumn"), true);
        }
        TavrinWin upgraded(factory->make());
        upgraded.restoreSettings();
        QCOMPARE(control<QComboBox>(upgraded, DialogControl::twoColumn)->currentText(),
                 QStringLiteral("Two"));
        QSettings(QStringLiteral("Tavrin"), QStringLiteral("Tavrin")).clear();
    }

    // The one path through the real program from a PDF to a CBZ, with no factory in between. It
    // follows the window title, the status texts, the progress bar, the folder button and at last
    // the bytes on disk.
    void convertWritesTheOutputAndFinishes()
    {
        // A real PDF through the real processor, written as CBZ.
        TavrinWin real;
        fixtures::writePdf(dir->file("book.pdf"), fixtures::textPdf(2));
        const QString book = pathOf(*dir, "book.pdf");
        const QString output = pathOf(*dir, "book.cbz");
        QSignalSpy statuses(&real, &TavrinWin::statusShown);
        real.takeFiles({book});
        QCOMPARE(control<QLineEdit>(real, DialogControl::pages)->text(), QStringLiteral("1-2"));
        QVERIFY(statuses.isEmpty()); // one dropped file is chosen, not converted
        // Typing an output that ends in .cbz is enough to choose the format; the format list is
        // not touched here.
        typeInto(control<QComboBox>(real, DialogControl::output), output);

        QTest::mouseClick(control<QPushButton>(real, DialogControl::convert), Qt::LeftButton);
        // Checked straight after the click, before the event loop runs again, so the title has to
        // change within the click itself.
        QCOMPARE(real.windowTitle(), QStringLiteral("Tavrin - Processing..."));
        QTRY_COMPARE_WITH_TIMEOUT(real.statusText(), "Finished " + output + "!", jobTimeout);
        QCOMPARE(real.windowTitle(), QStringLiteral("Tavrin"));
        QCOMPARE(statuses.first().at(0).toString(), "Processing " + book);
        QVERIFY(std::any_of(statuses.begin(), statuses.end(), [&](const QList<QVariant>& shown) {
            return shown.at(0).toString().startsWith("Processing " + book + ": 2/2 pages, 100%, ");
        }));
        // The bar stays full over the book's name.
        auto* bar = control<QProgressBar>(real, DialogControl::progress);
        // Compared with the bar's own maximum, so the check holds whatever scale the bar uses.
        QCOMPARE(bar->value(), bar->maximum());
        // The finished book's folder opens on request; before any book there was nothing to open.
        auto* showFolder = control<QPushButton>(real, DialogControl::showFolder);
        QVERIFY(showFolder->isEnabled());
        UrlRecorder opened;
        QTest::mouseClick(showFolder, Qt::LeftButton);
        QCOMPARE(opened.urls,
                 QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(dir->path().string()))});
        // The fixture's own window has converted nothing, so its button shows the state before a
        // first book.
        QVERIFY(!control<QPushButton>(*window, DialogControl::showFolder)->isEnabled());
        const std::string bytes = fixtures::readFile(dir->file("book.cbz"));
        // rfind with position 0 is a test for the beginning of the string. The four bytes are the
        // signature that opens a ZIP file's first entry, and a CBZ is a ZIP.
        QVERIFY(bytes.rfind("PK\x03\x04", 0) == 0);
        // Entry names stand uncompressed in a ZIP, so a plain search of the bytes finds the first
        // page's name.
        QVERIFY(bytes.find("page0000.png") != std::string::npos);
        QCOMPARE(errors->messages(), std::vector<std::string>{});
    }

    // Converts pages 3 to 7 of ten and records the text, title and bar position at each page
    // report. Counting is relative to the range: source page 3 is reported as 1/5 and 20%, not as
    // 3/10.
    void progressCountsTheRange()
    {
        factory->pages = 10;
        const QString doc = createFile(*dir, "doc.pdf");
        window->takeFiles({doc});
        // One output page a source page, so that every source page reports.
        choose(control<QComboBox>(*window, DialogControl::profile),
               QStringLiteral("fit truecolor"));
        typeInto(control<QComboBox>(*window, DialogControl::output), pathOf(*dir, "doc.cbz"));
        control<QLineEdit>(*window, DialogControl::pages)->setText(QStringLiteral("3-7"));
        QStringList counts;
        QStringList titles;
        std::vector<int> positions;
        // "Processing doc: 2/5 pages, 40%, 3.1 pages/s, 0:01 left": the rate and time vary.
        const QRegularExpression shape(
            QStringLiteral(R"(^: (\d+/\d+ pages, \d+%), \d+\.\d pages/s, \d+:\d\d left$)"));
        // The lambda writes to local variables by reference, so the conversion has to end before
        // this function returns. The wait for "Finished" takes care of that.
        connect(window.get(), &TavrinWin::statusShown, this, [&](const QString& text) {
            if (text.startsWith("Processing " + doc + ": ")) {
                // 11 is the length of "Processing " with its blank. Together with the path's
                // length that leaves ": 2/5 pages, ..." for the pattern, so characters in the path
                // cannot disturb the match.
                const QRegularExpressionMatch match = shape.match(text.mid(11 + doc.size()));
                // A text that does not fit the pattern is stored whole, so a failed comparison
                // shows what was really displayed.
                counts.append(match.hasMatch() ? match.captured(1) : text);
                titles.append(window->windowTitle());
                positions.push_back(
                    control<QProgressBar>(*window, DialogControl::progress)->value());
            }
        });
        window->requestConversion();
        const QString book = pathOf(*dir, "doc.cbz");
        QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), "Finished " + book + "!", jobTimeout);
        QCOMPARE(counts,
                 (QStringList{"1/5 pages, 20%",
                              "2/5 pages, 40%",
                              "3/5 pages, 60%",
                              "4/5 pages, 80%",
                              "5/5 pages, 100%"}));
        // The title carries the percentage; each position is set just after its status text.
        QCOMPARE(titles.first(), QStringLiteral("Tavrin - Processing..."));
        QCOMPARE(titles.last(), QStringLiteral("Tavrin - 80% - Processing..."));
        // The signal goes out before the bar and title move on, so at the text "5/5 pages, 100%"
        // the lambda still sees position 4 and a title with 80%. The final position 5 is read
        // after the job.
        QCOMPARE(positions, (std::vector<int>{0, 1, 2, 3, 4}));
        QCOMPARE(control<QProgressBar>(*window, DialogControl::progress)->value(), 5);
        QCOMPARE(window->windowTitle(), QStringLiteral("Tavrin"));
    }

    // A document without a page count shows the range as "1-" and is converted to its real end,
    // here three pages. Its page texts give a running number with no total and no percentage.
    void unknownPageCountShowsABusyBar()
    {
        const QString doc = createFile(*dir, "doc.ps");
        window->takeFiles({doc});
        QCOMPARE(control<QLineEdit>(*window, DialogControl::pages)->text(), QStringLiteral("1-"));
        choose(control<QComboBox>(*window, DialogControl::profile),
               QStringLiteral("fit truecolor"));
        typeInto(control<QComboBox>(*window, DialogControl::output), pathOf(*dir, "doc.cbz"));
        QStringList pageTexts;
        int busyWhilePaging = 0;
        connect(window.get(), &TavrinWin::statusShown, this, [&](const QString& text) {
            if (text.startsWith("Processing " + doc + ": ")) {
                // Cuts the part after the last comma, which varies from run to run, and keeps
                // "Processing doc: 2 pages" for the comparison.
                pageTexts.append(text.left(text.lastIndexOf(u',')));
                // A QProgressBar whose minimum and maximum are both 0 shows a moving busy sign.
                // The sum has to reach 3, so the bar was busy at each page report.
                busyWhilePaging +=
                    control<QProgressBar>(*window, DialogControl::progress)->maximum() == 0 ? 1 : 0;
            }
        });
        window->requestConversion();
        QTRY_COMPARE_WITH_TIMEOUT(
            window->statusText(), "Finished " + pathOf(*dir, "doc.cbz") + "!", jobTimeout);
        QCOMPARE(pageTexts,
                 (QStringList{"Processing " + doc + ": 1 pages",
                              "Processing " + doc + ": 2 pages",
                              "Processing " + doc + ": 3 pages"}));
        QCOMPARE(busyWhilePaging, 3);
        QVERIFY(control<QProgressBar>(*window, DialogControl::progress)->maximum() > 0);
    }

    // The OCR language counts only with OCR, offers what Tesseract has, takes codes typed
    // joined by '+', comes back in the next run and is refused by the command line's rule.
    void ocrLanguageFollowsOcrAndMapsToItsSetting()
    {
        // The test goes through the setting's whole life: disabled without OCR, offered from the
        // installed languages, trimmed, saved, restored, replaced when the stored value breaks the
        // rule, and refused by Convert.
        auto* ocr = control<QCheckBox>(*window, DialogControl::ocr);
        auto* language = control<QComboBox>(*window, DialogControl::ocrLanguage);
        QVERIFY(language->isEditable());
        QVERIFY(!language->isEnabled());
        QCOMPARE(language->currentText(), QStringLiteral("eng"));
        QStringList offered;
        for (int i = 0; i < language->count(); ++i) {
            offered.append(language->itemText(i));
        }
        // Asked of the engine at run time, so the expectation fits whichever Tesseract languages
        // this machine has. The comparison includes their order.
        QStringList installed;
        for (const std::string& name : installedOcrLanguages()) {
            installed.append(QString::fromStdString(name));
        }
        QCOMPARE(offered, installed);
        QCOMPARE(language->accessibleName(), QStringLiteral("OCR language"));
        // An editable list contains a QLineEdit, a widget of its own to a screen reader, so it
        // needs the name as well as the list around it.
        QCOMPARE(language->lineEdit()->accessibleName(), QStringLiteral("OCR language"));

        ocr->setChecked(true);
        QVERIFY(language->isEnabled());
        // The blanks around the text have to be gone from the gathered setting. Typed codes need
        // not be among the offered entries, so the check does not depend on German being
        // installed.
        language->setCurrentText(QStringLiteral(" deu+eng "));
        window->gatherOptions();
        QCOMPARE(window->settings().ocrLanguage, std::string("deu+eng"));
        window->saveSettings();
        {
            TavrinWin next(factory->make());
            next.restoreSettings();
            QVERIFY(control<QComboBox>(next, DialogControl::ocrLanguage)->isEnabled());
            next.gatherOptions();
            QCOMPARE(next.settings().ocrLanguage, std::string("deu+eng"));
        }
        {
            QSettings store(QStringLiteral("Tavrin"), QStringLiteral("Tavrin"));
            // Dots and a slash are outside the accepted letters, digits, _ and -, so restoring has
            // to fall back to eng and name the refused value in the status line.
            store.setValue(QStringLiteral("options/ocrLanguage"), QStringLiteral("../eng"));
        }
        TavrinWin damaged(factory->make());
        damaged.restoreSettings();
        QCOMPARE(control<QComboBox>(damaged, DialogControl::ocrLanguage)->currentText(),
                 QStringLiteral("eng"));
        QVERIFY(damaged.statusText().endsWith(QStringLiteral("profile's: OCR language ../eng.")));
        QSettings(QStringLiteral("Tavrin"), QStringLiteral("Tavrin")).clear();

        // The window has to be on screen for the last part, because a hidden widget cannot receive
        // the keyboard focus.
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->takeFiles({createFile(*dir, "doc.pdf")});
        // The number of opens after choosing the input. If it is unchanged at the end, Convert
        // opened the document for no job.
        const int calls = factory->callsFor(pathOf(*dir, "doc.pdf"));
        language->setCurrentText(QStringLiteral("eng/x"));
        QTest::mouseClick(control<QPushButton>(*window, DialogControl::convert), Qt::LeftButton);
        QCOMPARE(window->statusText(),
                 QStringLiteral("OCR language eng/x is not possible; accepted: Tesseract's "
                                "language codes (letters, digits, _ and -), joined by + (eng, "
                                "deu+eng)."));
        QTRY_VERIFY(language->hasFocus());
        QCOMPARE(factory->callsFor(pathOf(*dir, "doc.pdf")), calls);
    }

    // The values break their rules in different ways: just past the limit (256 over 255, 41 over
    // 40), below it (-20), too long for a 32-bit number (99999999999) and no number at all
    // (large). The message has to repeat the text as it was typed.
    void convertRefusesAValueOutsideItsRule_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("padding") << static_cast<int>(DialogControl::padding) << "99999999999"
                                 << "Padding 99999999999 is not possible; accepted: a whole "
                                    "number from 0 to 10000.";
        QTest::newRow("gamma") << static_cast<int>(DialogControl::gamma) << "10"
                               << "Gamma 10 is not possible; accepted: a number from 0.3 to 3.";
        QTest::newRow("height") << static_cast<int>(DialogControl::height) << "-20"
                                << "Height -20 is not possible; accepted: a whole number from 1 "
                                   "to 10000.";
        QTest::newRow("white") << static_cast<int>(DialogControl::levelWhite) << "256"
                               << "White 256 is not possible; accepted: a whole number from 0 "
                                  "to 255.";
        QTest::newRow("text size") << static_cast<int>(DialogControl::textSize) << "41"
                                   << "Text size 41 is not possible; accepted: a number of "
                                      "points from 4 to 40.";
        QTest::newRow("text size, no number")
            << static_cast<int>(DialogControl::textSize) << "large"
            << "Text size large is not possible; accepted: a number of points from 4 to 40.";
    }

    // A refused value has to stop Convert before anything is queued: the status line names field,
    // text and rule, the focus goes to the field, and neither the title nor the error sink
    // changes. A batch meets the same check.
    void convertRefusesAValueOutsideItsRule()
    {
        QFETCH(int, field);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->takeFiles({createFile(*dir, "doc.pdf")});
        // White counts only with manual levels and Text size only with reflow, so both are turned
        // on before the row's field is filled.
        choose(control<QComboBox>(*window, DialogControl::levels), QStringLiteral("Manual"));
        control<QCheckBox>(*window, DialogControl::reflow)->setChecked(true);
        const int calls = factory->callsFor(pathOf(*dir, "doc.pdf"));
        auto* edit = control<QLineEdit>(*window, static_cast<DialogControl>(field));
        edit->setText(typed);
        QTest::mouseClick(control<QPushButton>(*window, DialogControl::convert), Qt::LeftButton);
        QCOMPARE(window->statusText(), message);
        QCOMPARE(window->windowTitle(), QStringLiteral("Tavrin"));
        // Waited for instead of compared at once, so the focus may also arrive with a later event.
        QTRY_COMPARE(QApplication::focusWidget(), edit);
        QCOMPARE(factory->callsFor(pathOf(*dir, "doc.pdf")), calls); // nothing queued
        QCOMPARE(errors->messages(), std::vector<std::string>{});
        // A batch is refused alike, before any of its inputs is touched.
        window->takeFiles({createFile(*dir, "a.pdf"), createFile(*dir, "b.pdf")});
        QCOMPARE(window->statusText(), message);
        // Zero calls mean that the refusal came before the batch opened its first file.
        QCOMPARE(factory->callsFor(pathOf(*dir, "a.pdf")), 0);
    }

    // Stores five values outside their rules beside one valid padding. Restoring has to replace
    // just the five and list them in a single status text, in place of one message for each.
    void damagedSavedValuesAreReplacedByTheProfilesAndNamedOnce()
    {
        {
            QSettings store(QStringLiteral("Tavrin"), QStringLiteral("Tavrin"));
            store.setValue(QStringLiteral("profile"), QStringLiteral("portrait"));
            store.setValue(QStringLiteral("options/width"), QStringLiteral("100000000"));
            store.setValue(QStringLiteral("options/height"), QStringLiteral("-20"));
            // Manual levels and, below, reflow are stored too, so that Black, White and Text size
            // belong to options that are switched on when their values are checked.
            store.setValue(QStringLiteral("options/levels"), QStringLiteral("Manual"));
            store.setValue(QStringLiteral("options/levelBlack"), QStringLiteral("999"));
            store.setValue(QStringLiteral("options/levelWhite"), QStringLiteral("-3"));
            store.setValue(QStringLiteral("options/padding"), QStringLiteral("7"));
            store.setValue(QStringLiteral("options/reflow"), true);
            store.setValue(QStringLiteral("options/textSize"), QStringLiteral("400"));
        }
        TavrinWin restored(factory->make());
        // Attached before restoring, so that the count shows one text was shown in all and not
        // merely that the last one is right.
        QSignalSpy statuses(&restored, &TavrinWin::statusShown);
        restored.restoreSettings();
        QCOMPARE(statuses.size(), 1);
        QCOMPARE(restored.statusText(),
                 QStringLiteral("The saved settings held values out of range, replaced by the "
                                "profile's: Width 100000000, Height -20, Black 999, White -3, "
                                "Text size 400."));
        QCOMPARE(control<QLineEdit>(restored, DialogControl::width)->text(), QStringLiteral("584"));
        QCOMPARE(control<QLineEdit>(restored, DialogControl::height)->text(),
                 QStringLiteral("754"));
        QCOMPARE(control<QLineEdit>(restored, DialogControl::levelBlack)->text(),
                 QStringLiteral("0"));
        QCOMPARE(control<QLineEdit>(restored, DialogControl::levelWhite)->text(),
                 QStringLiteral("255"));
        // 7 keeps the rule for padding, so it has to survive although its neighbours in the store
        // were replaced.
        QCOMPARE(control<QLineEdit>(restored, DialogControl::padding)->text(), QStringLiteral("7"));
        QCOMPARE(control<QLineEdit>(restored, DialogControl::textSize)->text(),
                 QStringLiteral("10"));
        QCOMPARE(control<QComboBox>(restored, DialogControl::device)->currentText(),
                 QStringLiteral("Sony Reader (LRF)"));
        QSettings(QStringLiteral("Tavrin"), QStringLiteral("Tavrin")).clear();
    }

    void batchListsEveryInputAndNeverStopsForABox()
    {
        // The program's own sink: a box would stop the batch until pressed, so any box counts
        // as a fault and is closed at once.
        GuiErrorSink boxes;
        boxes.setOwner(window.get());
        // The sink offers a message to the window first. If takeBatchMessage returns true, the
        // text goes to the batch's list; if it returns false, the sink shows a box.
        boxes.setDiversion([this](const QString& text) { return window->takeBatchMessage(text); });
        // The sink is set for the whole process and this one lives on the stack, so the recorder
        // has to be put back before the function ends.
        platform::setErrorSink(&boxes);
        int boxesShown = 0;
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&] {
            if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr) {
                ++boxesShown;
                modal->close();
            }
        });
        // A modal box runs an event loop of its own, in which this timer still fires. So a box is
        // counted and closed after about 20 ms, and the test cannot hang on it.
        closer.start(20);
        factory->pages = 2;
        const QString a = createFile(*dir, "a.pdf");
        const QString bad = createFile(*dir, "notes.txt");
        const QString same = createFile(*dir, "a.ps"); // also a.lrf
        const QString c = createFile(*dir, "c.pdf");
        window->takeFiles({a, bad, same, c});
        // A message of this thread outside the queuing stops no job: it stays a box.
        QVERIFY(!window->takeBatchMessage(QStringLiteral("a typed input is missing")));
        const ConversionQueue* queue = window->conversionQueue();
        QCOMPARE(queue->count(), 4);
        // Known as soon as takeFiles returns, because an input that cannot be opened fails while
        // the batch is being queued. Rows keep the order of the files, so this is row 1.
        QCOMPARE(queue->rowText(1),
                 "notes.txt: failed, Cannot recognize file extension for reading " + bad + "!");
        QCOMPARE(queue->rowText(2),
                 "a.ps: refused, Not converting " + same + ": it would overwrite " + bookOf(a) +
                     ", written earlier in this batch.");
        QTRY_COMPARE_WITH_TIMEOUT(
            window->statusText(), QStringLiteral("2 books written, 2 failed"), jobTimeout);
        QCOMPARE(queue->rowText(0), QStringLiteral("a.pdf: done, a.lrf"));
        QCOMPARE(queue->rowText(3), QStringLiteral("c.pdf: done, c.lrf"));
        QVERIFY(std::filesystem::exists(dir->file("a.lrf")));
        QVERIFY(std::filesystem::exists(dir->file("c.lrf")));
        QCOMPARE(boxesShown, 0);
        QCOMPARE(errors->messages(), std::vector<std::string>{});
        // One input behaves as before: its message is a box.
        QVERIFY(!window->takeBatchMessage(QStringLiteral("not in a batch")));
        // Done before the local sink is destroyed, so that the process is not left with a pointer
        // to a dead object.
        platform::setErrorSink(errors.get());
    }

    // Cancel and Clear queue divide the work: Cancel ends the input that is running and lets the
    // next one start, while Clear queue drops the inputs still waiting and leaves the running one
    // alone. All three inputs end as cancelled, by different ways.
    void cancelStopsTheRunningInputAndClearQueueTheRest()
    {
        // Enough pages to keep an input running while the test waits for its state and clicks.
        factory->pages = 400;
        const QString a = createFile(*dir, "a.pdf");
        const QString b = createFile(*dir, "b.pdf");
        const QString c = createFile(*dir, "c.pdf");
        choose(control<QComboBox>(*window, DialogControl::profile),
               QStringLiteral("fit truecolor"));
        window->takeFiles({a, b, c});
        const ConversionQueue* queue = window->conversionQueue();
        // Cancel is pressed only once the first row is converting, so it is certain which input it
        // ends.
        QTRY_COMPARE_WITH_TIMEOUT(queue->state(0), ConversionQueue::State::converting, jobTimeout);
        QTest::mouseClick(control<QPushButton>(*window, DialogControl::cancel), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(queue->state(0), ConversionQueue::State::cancelled, jobTimeout);
        // The next input goes on; the second choice drops what waits.
        QTRY_COMPARE_WITH_TIMEOUT(queue->state(1), ConversionQueue::State::converting, jobTimeout);
        QTest::mouseClick(control<QPushButton>(*window, DialogControl::clearQueue), Qt::LeftButton);
        // Compared without waiting: clearing marks the waiting row within the click.
        QCOMPARE(queue->state(2), ConversionQueue::State::cancelled);
        // The second input is still converting after Clear queue, so it takes another Cancel to
        // end the batch.
        QTest::mouseClick(control<QPushButton>(*window, DialogControl::cancel), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(
            window->statusText(), QStringLiteral("0 books written, 3 cancelled"), jobTimeout);
        // A cancelled job must leave no partly written book behind, and the input that was cleared
        // must not have started one.
        QVERIFY(!std::filesystem::exists(dir->file("a.lrf")));
        QVERIFY(!std::filesystem::exists(dir->file("c.lrf")));
    }

    void trimsAreEvenAndTheFormatNoteKeepsTheWindowsSize()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const int left = control<QAbstractSpinBox>(*window, DialogControl::trimLeftArrows)->width();
        for (const DialogControl id : {DialogControl::trimRightArrows,
                                       DialogControl::trimTopArrows,
                                       DialogControl::trimBottomArrows}) {
            QCOMPARE(control<QAbstractSpinBox>(*window, id)->width(), left);
        }
        // Measured before the note appears. A width of 5000 is past what LRF holds, so the note
        // shows and has to find its room inside the window's present size.
        const QSize before = window->size();
        control<QLineEdit>(*window, DialogControl::width)->setText(QStringLiteral("5000"));
        auto* note = control<QLabel>(*window, DialogControl::formatNote);
        QVERIFY(note->isVisible());
        // Lets pending layout work run first. Without it the size could be compared before the
        // note had any effect on the layout.
        QApplication::processEvents();
        QCOMPARE(window->size(), before);
        QVERIFY(note->heightForWidth(note->width()) <= note->height()); // none of it cut off
    }

    // Walks the tree of accessible objects as a screen reader meets it and collects the names of
    // all interactive elements. An element without a name fails the test, and so does an expected
    // name that turns up twice.
    void everyControlHasANameForScreenReaders()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QList<QAccessible::Role> controls = {QAccessible::PushButton,
                                                   QAccessible::CheckBox,
                                                   QAccessible::ComboBox,
                                                   QAccessible::EditableText,
                                                   QAccessible::SpinBox,
                                                   QAccessible::ProgressBar,
                                                   QAccessible::List};
        QStringList unnamed;
        std::map<QString, int> names;
        // Held in a std::function because the lambda calls itself and needs a name with a known
        // type for that. An invisible node ends its branch, so the children of hidden controls are
        // not asked for names.
        const std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
            if (node == nullptr || node->state().invisible) {
                return;
            }
            QString name = node->text(QAccessible::Name);
            // On X, Qt reads a list's value as its name and names it through the label's
            // relation: both must be there.
            if (node->role() == QAccessible::ComboBox) {
                const auto* widget = qobject_cast<const QWidget*>(node->object());
                const bool labelled = !node->relations(QAccessible::Label).isEmpty();
                // If the relation to a label is absent, the name is set to empty on purpose, so a
                // list with an accessible name but no label is still reported as unnamed.
                name = labelled && widget != nullptr ? widget->accessibleName() : QString();
            }
            if (controls.contains(node->role())) {
                if (name.trimmed().isEmpty()) {
                    // Parts of a widget can be accessible without having a QObject of their own.
                    // They have no object name to report, so a question mark stands in for it.
                    unnamed.append(node->object() != nullptr ? node->object()->objectName()
                                                             : QStringLiteral("?"));
                }
                ++names[name];
            }
            for (int i = 0; i < node->childCount(); ++i) {
                walk(node->child(i));
            }
        };
        walk(QAccessible::queryAccessibleInterface(window.get()));
        for (const auto& [n, c] : names) {
            qDebug() << n << c;
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u' ')));
        // Lists by their labels, not their values; the two View buttons apart; no raw markup.
        for (const char* expected : {"Thicken",
                                     "Colors",
                                     "Filter",
                                     "Trim%",
                                     "Rotation",
                                     "Scale",
                                     "Text size",
                                     "Align",
                                     "View input",
                                     "View output",
                                     "Status",
                                     "Progress"}) {
            // Status may be absent from the collected names because a label's role is not among
            // the interactive ones; it is checked directly further down. The other names have to
            // occur, and the next check allows none of them twice.
            QVERIFY2(names.count(QString::fromUtf8(expected)) > 0 ||
                         QString::fromUtf8(expected) == QLatin1String("Status"),
                     expected);
            QVERIFY2(names.count(QString::fromUtf8(expected)) < 2, expected);
        }
        QCOMPARE(names.count(QStringLiteral("View")), std::size_t{0});
        QCOMPARE(control<QLabel>(*window, DialogControl::status)->accessibleName(),
                 QStringLiteral("Status"));
        auto* overlap = control<QLineEdit>(*window, DialogControl::overlap);
        QVERIFY(!overlap->accessibleDescription().isEmpty());
        // The description may carry the control's help, but a screen reader would read tags aloud,
        // so no angle bracket may be left in it.
        QVERIFY(!overlap->accessibleDescription().contains(u'<'));
    }

    // Cancels a conversion right after starting it and then converts the same document again. The
    // second run shows that a cancel ends with the job it was meant for and does not stop later
    // ones.
    void cancelAbortsUntilTheNextConvert()
    {
        factory->pages = 40;
        const QString doc = createFile(*dir, "doc.pdf");
        window->takeFiles({doc});
        typeInto(control<QComboBox>(*window, DialogControl::output), pathOf(*dir, "doc.cbz"));
        QTest::mouseClick(control<QPushButton>(*window, DialogControl::convert), Qt::LeftButton);
        // Clicked with no wait after Convert, so the cancel has to count even if the job has not
        // reached its first page.
        QTest::mouseClick(control<QPushButton>(*window, DialogControl::cancel), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(
            window->statusText(), "Aborted processing " + doc + "!", jobTimeout);
        QVERIFY(!std::filesystem::exists(dir->file("doc.cbz")));

        // One page keeps the second run short. The output path is unchanged, so the file's absence
        // above and its presence below concern the same name.
        control<QLineEdit>(*window, DialogControl::pages)->setText(QStringLiteral("1-1"));
        QTest::mouseClick(control<QPushButton>(*window, DialogControl::convert), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(
            window->statusText(), "Finished " + pathOf(*dir, "doc.cbz") + "!", jobTimeout);
        QVERIFY(std::filesystem::exists(dir->file("doc.cbz")));
    }

    // Conversions that must not start: no input, an output whose final extension is unknown, and
    // an output that is the input itself. The unchanged window title shows in each case that no
    // job was begun.
    void convertWithoutAFitQueuesNothing()
    {
        auto* convert = control<QPushButton>(*window, DialogControl::convert);
        QTest::mouseClick(convert, Qt::LeftButton);
        QCOMPARE(window->statusText(), needDocument);
        QCOMPARE(window->windowTitle(), QStringLiteral("Tavrin"));

        // Outputs the job would not know how to write are refused before it runs: the format
        // comes from the final extension alone.
        window->takeFiles({createFile(*dir, "doc.pdf")});
        // "doc.lrf.bak" ends in .bak although it contains a known extension, and "lrf" has the
        // letters but no dot, so both are refused like the plain cases.
        for (const char* name : {"doc.txt", "doc", "doc.lrf.bak", "lrf"}) {
            typeInto(control<QComboBox>(*window, DialogControl::output), pathOf(*dir, name));
            // Emptied in each round, so that the comparison proves one message for this name
            // alone.
            errors->clear();
            QTest::mouseClick(convert, Qt::LeftButton);
            QCOMPARE(
                errors->messages(),
                std::vector<std::string>{"Cannot recognize file extension for writing " +
                                         pathOf(*dir, name).toStdString() +
                                         "! Known extensions: .lrf, .cbz, .zip, .epub or .pdf."});
            QCOMPARE(window->windowTitle(), QStringLiteral("Tavrin"));
        }

        // A conversion written over its own document would destroy it.
        TavrinWin real;
        const QString comic = pathOf(*dir, "comic.cbz");
        fixtures::writeZip(dir->file("comic.cbz"),
                           {{"1.png", fixtures::pngPicture(40, 60, 0, 0, 0)}});
        // The whole content is kept to compare afterwards, as the file's mere presence would not
        // show that it had been left alone.
        const std::string before = fixtures::readFile(dir->file("comic.cbz"));
        real.takeFiles({comic});
        typeInto(control<QComboBox>(real, DialogControl::output), comic);
        errors->clear();
        QTest::mouseClick(control<QPushButton>(real, DialogControl::convert), Qt::LeftButton);
        QCOMPARE(errors->messages(),
                 std::vector<std::string>{"Not converting " + comic.toStdString() +
                                          ": its output " + comic.toStdString() +
                                          " is the input itself."});
        QCOMPARE(real.windowTitle(), QStringLiteral("Tavrin"));
        QCOMPARE(fixtures::readFile(dir->file("comic.cbz")), before);
    }

    // Converts inside a deeply nested folder to an output with an upper-case extension. The name
    // has to arrive on disk at full length and in its own case.
    void outputCaseAndLengthAreKept()
    {
        // Folders of 120 characters put both paths far beyond 255 units; the extension's case
        // does not matter.
        const std::filesystem::path folder =
            dir->path() / std::string(120, 'f') / (std::string(119, 'g') + "h");
        std::filesystem::create_directories(folder);
        const QString doc = QString::fromStdString((folder / "doc.pdf").string());
        fixtures::writeFile(doc.toStdString(), "synthetic");
        const std::filesystem::path out = folder / (std::string(60, 'b') + ".CBZ");
        // The two folders with their separator take 241 characters, and a slash with the output's
        // 64 brings that to 306 before the temporary folder's own path is counted. No single name
        // is longer than 120.
        QVERIFY(out.string().size() > 300);
        window->takeFiles({doc});
        QVERIFY(window->currentDocument() != nullptr);
        typeInto(control<QComboBox>(*window, DialogControl::output),
                 QString::fromStdString(out.string()));
        window->requestConversion();
        QTRY_COMPARE_WITH_TIMEOUT(window->statusText(),
                                  "Finished " + QString::fromStdString(out.string()) + "!",
                                  jobTimeout);
        QCOMPARE(errors->messages(), std::vector<std::string>{});
        QVERIFY(fixtures::readFile(out).rfind("PK\x03\x04", 0) == 0);
        // Exactly two entries: the document and the book. A shortened or lower-cased second name,
        // or a left-over working file, would raise the count.
        QCOMPARE(std::distance(std::filesystem::directory_iterator(folder), {}), 2);
    }

    // Four inputs claim two books. The first input to claim a book keeps it and later ones are
    // refused, including the same file under another spelling, so paths have to be compared by the
    // file they mean and not by their letters.
    void batchNeverOverwritesABookOfTheBatch()
    {
        factory->pages = 1;
        const QString a = createFile(*dir, "a.pdf");
        const QString sameBook = createFile(*dir, "a.ps"); // also a.lrf
        const QString c = createFile(*dir, "c.pdf");
        const QString again = pathOf(*dir, ".") + "/a.pdf"; // a.pdf spelled another way
        QSignalSpy statuses(window.get(), &TavrinWin::statusShown);
        window->takeFiles({a, sameBook, c, again});
        QCOMPARE(window->statusText(), QStringLiteral("Queued 2 files for conversion"));
        // Builds the expected message from the input as it was spelled. For "a.ps" the size is 4
        // and the last dot stands at 1, so three characters go and "a" remains, to which the
        // message adds ".lrf".
        const auto refusal = [&](const QString& input) {
            QString output = input;
            output.chop(input.size() - input.lastIndexOf(u'.'));
            return "Not converting " + input.toStdString() + ": it would overwrite " +
                   output.toStdString() + ".lrf, written earlier in this batch.";
        };
        QCOMPARE(errors->messages(), (std::vector<std::string>{refusal(sameBook), refusal(again)}));
        // The clash is found from the paths alone, before the refused document is opened.
        QCOMPARE(factory->callsFor(sameBook), 0);
        QTRY_COMPARE_WITH_TIMEOUT(jobEnds(statuses).size(), 2, jobTimeout);
        QCOMPARE(jobEnds(statuses),
                 (QStringList{"Finished " + bookOf(a) + "!", "Finished " + bookOf(c) + "!"}));
    }

    // Text fields from different rows of the dialog, and a check box, which is no place for typing
    // but still passes Return on to the dialog around it.
    void enterInAFieldStartsNothing_data()
    {
        QTest::addColumn<DialogControl>("field");
        QTest::newRow("title") << DialogControl::title;
        QTest::newRow("pages") << DialogControl::pages;
        QTest::newRow("width") << DialogControl::width;
        QTest::newRow("trim") << DialogControl::trimLeft;
        QTest::newRow("check box") << DialogControl::smartCut;
    }

    // In a QDialog, Return in a field can press a default button. Here it must start nothing: no
    // address opened, no status shown, no conversion begun and the window still open.
    void enterInAFieldStartsNothing()
    {
        QFETCH(DialogControl, field);
        window->takeFiles({createFile(*dir, "doc.pdf")});
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        UrlRecorder opened;
        QSignalSpy statuses(window.get(), &TavrinWin::statusShown);
        QWidget* widget = control<QWidget>(*window, field);
        widget->setFocus();
        // The main key and the one on the number pad have different key codes, so both are tried.
        QTest::keyClick(widget, Qt::Key_Return);
        QTest::keyClick(widget, Qt::Key_Enter);
        QApplication::processEvents();
        QCOMPARE(opened.urls, QList<QUrl>{});
        QVERIFY(statuses.isEmpty());
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Tavrin"));
    }

    // Three checks on one active window: mnemonics are unique and lead somewhere, two of them
    // really work, and Tab visits the controls in the listed order.
    void keyboardReachesEveryControl()
    {
        window->show();
        window->activateWindow();
        // Being visible is not enough here. Alt shortcuts and the focus widget belong to the
        // active window, so the test waits until this window is active.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // Each mnemonic is given once; labels move the focus to their control.
        QStringList keys;
        for (const QWidget* widget : window->findChildren<QWidget*>()) {
            QString text;
            if (const auto* label = qobject_cast<const QLabel*>(widget)) {
                text = label->text();
                if (text.contains(u'&')) {
                    // A label passes the focus to its buddy. One with a mnemonic and no buddy
                    // would take the key and move nothing.
                    QVERIFY2(label->buddy() != nullptr, qPrintable(text));
                }
            } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
                text = button->text();
            }
            const qsizetype at = text.indexOf(u'&');
            // An ampersand at the very end has no letter after it and is passed over. Widgets that
            // are neither label nor button keep an empty text and are skipped in the same way.
            if (at >= 0 && at + 1 < text.size()) {
                keys.append(text.mid(at + 1, 1).toLower());
            }
        }
        // Makes sure that enough mnemonics were found, because the comparison for duplicates would
        // also pass on an empty list.
        QVERIFY(keys.size() >= 20);
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());

        // Alt+C converts: without a document that is the status line's request for one.
        control<QLineEdit>(*window, DialogControl::title)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::AltModifier);
        QTRY_COMPARE(window->statusText(), needDocument);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_P, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), control<QLineEdit>(*window, DialogControl::pages));

        // Tab goes row by row, each View button after its box.
        const std::vector<DialogControl> expected = {DialogControl::input,
                                                     DialogControl::viewInput,
                                                     DialogControl::output,
                                                     DialogControl::viewOutput,
                                                     DialogControl::title,
                                                     DialogControl::author,
                                                     DialogControl::pages,
                                                     DialogControl::publisher,
                                                     DialogControl::category,
                                                     DialogControl::parity,
                                                     DialogControl::trimLeft,
                                                     DialogControl::trimRight,
                                                     DialogControl::trimTop,
                                                     DialogControl::trimBottom,
                                                     DialogControl::rotation,
                                                     DialogControl::splitPages,
                                                     DialogControl::joinPages,
                                                     DialogControl::twoColumn,
                                                     DialogControl::width};
        const std::vector<DialogControl> bookRow = {DialogControl::profile,
                                                    DialogControl::resetProfile,
                                                    DialogControl::format,
                                                    DialogControl::device,
                                                    DialogControl::rightToLeft,
                                                    DialogControl::bookInformation,
                                                    DialogControl::spreads,
                                                    DialogControl::naturalOrder,
                                                    DialogControl::cut,
                                                    DialogControl::stripHeaders,
                                                    DialogControl::skipBlank,
                                                    DialogControl::levels,
                                                    DialogControl::gamma, // Black, White: off
                                                    DialogControl::overlapMarker,
                                                    DialogControl::fitWhole,
                                                    DialogControl::reflow, // Text size, Align: off
                                                    DialogControl::textLayer,
                                                    DialogControl::ocr,
                                                    DialogControl::preview};
        const std::vector<DialogControl> reflowRow = {DialogControl::fitWhole,
                                                      DialogControl::reflow,
                                                      DialogControl::textSize,
                                                      DialogControl::align,
                                                      DialogControl::textLayer,
                                                      DialogControl::ocr,
                                                      DialogControl::preview};
        // Each sequence starts from its own first control, so a failure in one does not shift the
        // next. The second is walked with reflow off and the third with it on, which adds Text
        // size and Align between Reflow and Text layer.
        for (const auto& [first, sequence] : {std::pair{DialogControl::input, &expected},
                                              std::pair{DialogControl::profile, &bookRow},
                                              std::pair{DialogControl::fitWhole, &reflowRow}}) {
            // With reflow on, its text size and line ends can be reached too.
            control<QCheckBox>(*window, DialogControl::reflow)->setChecked(sequence == &reflowRow);
            control<QWidget>(*window, first)->setFocus(Qt::TabFocusReason);
            for (const DialogControl id : *sequence) {
                QWidget* focus = QApplication::focusWidget();
                QWidget* wanted = control<QWidget>(*window, id);
                // Some controls are made of several widgets, so the focus may be on the control
                // itself, on the widget it names as its focus proxy or on a direct child.
                QVERIFY2(focus == wanted || focus == wanted->focusProxy() ||
                             (focus != nullptr && focus->parentWidget() == wanted),
                         qPrintable(QString::number(static_cast<int>(id))));
                // Pressed after the control has been checked, and sent to the widget that really
                // has the focus, as a keyboard would do it.
                QTest::keyClick(focus, Qt::Key_Tab);
            }
        }
    }

    void escapeClosesThePreviewFirst()
    {
        window->takeFiles({createFile(*dir, "doc.pdf")});
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTest::mouseClick(control<QPushButton>(*window, DialogControl::preview), Qt::LeftButton);
        QVERIFY(window->previewWindow() != nullptr);
        // A QPointer turns null when its object is deleted, so the last line can tell a preview
        // that was deleted from one that was merely closed.
        QPointer<PreviewWindow> preview = window->previewWindow();
        QSignalSpy finished(window.get(), &QDialog::finished);
        // Sent to the dialog and not to the preview: the dialog has to close its preview first and
        // stay open itself.
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QVERIFY(!preview->isVisible());
        QVERIFY(window->isVisible());
        QVERIFY(finished.isEmpty());
        // At once, before the closed preview is deleted.
        QTest::keyClick(window.get(), Qt::Key_Escape);
        // The second Escape ends the dialog even though the closed preview may still exist as an
        // object. A dialog that asked only whether a preview exists would use this key up as well.
        QCOMPARE(finished.size(), 1);
        // Waits with the event loop running, since the deletion may come after the key press has
        // been handled.
        QTRY_VERIFY(preview.isNull());
    }

    // Saves a changed setup and restores it into a second dialog, then checks the options, the
    // trims with their parity, the folders offered by the file choosers and the effect of Reset on
    // restored values.
    void settingsAreRememberedBetweenRuns()
    {
        const QString doc = createFile(*dir, "doc.pdf");
        window->takeFiles({doc});
        choose(control<QComboBox>(*window, DialogControl::profile), QStringLiteral("portrait"));
        control<QCheckBox>(*window, DialogControl::ghostscript)->setChecked(true);
        control<QCheckBox>(*window, DialogControl::stretch)->setChecked(true);
        control<QLineEdit>(*window, DialogControl::padding)->setText(QStringLiteral("12"));
        choose(control<QComboBox>(*window, DialogControl::filter), QStringLiteral("mitchell"));
        choose(control<QComboBox>(*window, DialogControl::colors), QStringLiteral("16"));
        choose(control<QComboBox>(*window, DialogControl::parity), QStringLiteral("Odd"));
        control<QLineEdit>(*window, DialogControl::trimLeft)->setText(QStringLiteral("2.5"));
        // The folder is never created. Typing an output in it is enough for it to be remembered as
        // the place for outputs.
        const QString books = QString::fromStdString((dir->path() / "books").string());
        typeInto(control<QComboBox>(*window, DialogControl::output), books + "/doc.cbz");
        window->gatherOptions();
        const ConversionSettings before = window->settings();
        window->saveSettings();

        // The next run: the file chooser starts where the user last chose files.
        TavrinWin next(factory->make());
        next.restoreSettings();
        QCOMPARE(control<QComboBox>(next, DialogControl::profile)->currentText(),
                 QStringLiteral("portrait"));
        QCOMPARE(control<QComboBox>(next, DialogControl::parity)->currentText(),
                 QStringLiteral("Odd"));
        // The trim was typed with parity on Odd. The field shows 2.5 again only if the restored
        // parity list also loads the odd set.
        QCOMPARE(control<QLineEdit>(next, DialogControl::trimLeft)->text(), QStringLiteral("2.5"));
        next.gatherOptions();
        const ConversionSettings& after = next.settings();
        QCOMPARE(after.useGhostscript, 1);
        QCOMPARE(after.stretch, true);
        QCOMPARE(after.joinPadding, 12);
        QCOMPARE(after.filterIndex, before.filterIndex);
        QCOMPARE(after.colorCount, 16);
        QCOMPARE(after.rotation, before.rotation);
        QCOMPARE(after.scaleMode, before.scaleMode);
        QVERIFY(after.trimOdd == before.trimOdd && after.trimEven == before.trimEven);
        QCOMPARE(after.trimOdd[0], 2.5f);
        QStringList folders;
        // Notes the starting folder that the dialog proposes and then answers with an empty path,
        // as a cancelled chooser does. The two lists have to propose different folders: the
        // document's and the typed book's.
        next.setFileChooser([&](FileRole, const QString& folder) {
            folders.append(folder);
            return QString();
        });
        choose(control<QComboBox>(next, DialogControl::input), QStringLiteral("Browse..."));
        choose(control<QComboBox>(next, DialogControl::output), QStringLiteral("Browse..."));
        QCOMPARE(folders, (QStringList{QString::fromStdString(dir->path().string()), books}));

        // Reset brings back the profile's own values; options no profile covers stay.
        control<QLineEdit>(next, DialogControl::width)->setText(QStringLiteral("123"));
        QTest::mouseClick(control<QPushButton>(next, DialogControl::resetProfile), Qt::LeftButton);
        next.gatherOptions();
        // "after" refers to the live record, which by now holds the reset values, so this copy is
        // taken from those. Applying the profile once more has to change none of the fields
        // compared below.
        ConversionSettings expected = after;
        applyProfile(expected, profiles[1]);
        QCOMPARE(next.settings().pageWidth, expected.pageWidth);
        QCOMPARE(next.settings().stretch, expected.stretch);
        QCOMPARE(next.settings().colorCount, expected.colorCount);
        QCOMPARE(next.settings().joinPadding, 12);
        QSettings(QStringLiteral("Tavrin"), QStringLiteral("Tavrin")).clear();
    }

    // An empty content column means that no file is written, so two rows test a missing path and
    // two a file whose bytes are not what its extension promises.
    void aMissingOrDamagedInputGivesOneMessage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::newRow("missing pdf") << "gone.pdf" << QByteArray();
        QTest::newRow("damaged pdf") << "bad.pdf" << QByteArray("not a pdf");
        QTest::newRow("missing djvu") << "gone.djvu" << QByteArray();
        QTest::newRow("damaged comic") << "bad.cbz" << QByteArray("not a zip");
    }

    void aMissingOrDamagedInputGivesOneMessage()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        if (!content.isEmpty()) {
            fixtures::writeFile(dir->file(name.toStdString()), content.toStdString());
        }
        TavrinWin real;
        real.takeFiles({pathOf(*dir, qPrintable(name))});
        // Counted instead of compared, because the wording for a damaged file depends on its
        // format. Two layers both reporting the same failure would give 2.
        QCOMPARE(errors->messages().size(), std::size_t{1});
        if (content.isEmpty()) { // no format to blame: the file is not there
            QCOMPARE(errors->messages().front(),
                     "Cannot open " + pathOf(*dir, qPrintable(name)).toStdString() +
                         ": there is no such file or folder.");
        }
        // The list is emptied so that the Preview click is judged by itself. With no document open
        // it may add one message at most, not a series.
        errors->clear();
        QTest::mouseClick(control<QPushButton>(real, DialogControl::preview), Qt::LeftButton);
        QApplication::processEvents();
        QVERIFY(errors->messages().size() <= 1);
    }

    // The screen is 1920 wide from y 30 to 1080, with a gap of 8 beside the dialog. Row 1: 0 + 600
    // + 8 = 608. Row 2: 1300 - 700 - 8 = 592. Row 3: the right side is wider, but 808 + 1500
    // passes 1920, so x = 1920 - 1500 = 420 and y = 1080 - 900 = 180. Row 4 cannot fit, so x is 0,
    // and y moves down to 30.
    void previewGoesBesideTheDialog_data()
    {
        QTest::addColumn<QRect>("dialog");
        QTest::addColumn<QSize>("preview");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("room on the right")
            << QRect(0, 100, 600, 500) << QSize(700, 800) << QPoint(608, 100);
        QTest::newRow("room on the left only")
            << QRect(1300, 50, 600, 500) << QSize(700, 800) << QPoint(592, 50);
        QTest::newRow("no room: the wider side, kept on the screen")
            << QRect(200, 400, 600, 500) << QSize(1500, 900) << QPoint(420, 180);
        QTest::newRow("wider than the screen")
            << QRect(0, 0, 600, 500) << QSize(2500, 900) << QPoint(0, 30);
    }

    void previewLeavesTheTrimsAndConvertFree_data()
    {
        // On the wide screen 900 + 8 = 908 leaves room beside the dialog. On 1280 it does not, so
        // x = 1280 - 700 = 580. The trims end at 181 and Convert starts at 650, and a gap of 8 on
        // each side gives a top of 189 and a height of 642 - 189 = 453. On 1024 just x changes, to
        // 324.
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("expected");
        // A 900 x 700 dialog at the left, its trims at 150-180 and Convert at 650-680; a
        // 700 x 800 preview.
        QTest::newRow("room beside") << QRect(0, 0, 1920, 1080) << QRect(908, 0, 700, 800);
        QTest::newRow("1280 x 800: over the options, shortened")
            << QRect(0, 0, 1280, 800) << QRect(580, 189, 700, 453);
        QTest::newRow("1024 x 768") << QRect(0, 0, 1024, 768) << QRect(324, 189, 700, 453);
    }

    // Besides the exact place, the three conditions behind it are checked by themselves: on the
    // screen, off the trims and off Convert. So a row with a wrongly worked expected rectangle
    // would be noticed too.
    void previewLeavesTheTrimsAndConvertFree()
    {
        QFETCH(QRect, screen);
        QFETCH(QRect, expected);
        const QRect dialog(0, 0, 900, 700);
        const QRect trims(100, 150, 780, 31);
        const QRect convert(100, 650, 90, 31);
        const QRect place = previewPlace(dialog, QSize(700, 800), screen, {trims, convert});
        QCOMPARE(place, expected);
        QVERIFY(screen.contains(place));
        QVERIFY(!place.intersects(trims));
        QVERIFY(!place.intersects(convert));
    }

    // Two screens side by side: 1280 x 800, then one from x 1280 to 2920. 3000 lies past both, so
    // the window moves to the first, with x = 1280 - 700 = 580. A height of 1000 is cut to 800 and
    // y raised to 0. 2400 + 700 passes 2920, so x becomes 2920 - 700 = 2220 on the second screen.
    void aSavedPlaceIsBroughtBackOntoAScreen_data()
    {
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("fits: kept") << QRect(100, 100, 700, 600) << QRect(100, 100, 700, 600);
        QTest::newRow("saved beside every screen of today")
            << QRect(3000, 100, 700, 600) << QRect(580, 100, 700, 600);
        QTest::newRow("taller than the screen")
            << QRect(0, -50, 700, 1000) << QRect(0, 0, 700, 800);
        QTest::newRow("on the second screen, partly off it")
            << QRect(2400, 300, 700, 600) << QRect(2220, 300, 700, 600);
    }

    void aSavedPlaceIsBroughtBackOntoAScreen()
    {
        QFETCH(QRect, saved);
        QFETCH(QRect, expected);
        QCOMPARE(ontoScreen(saved, {QRect(0, 0, 1280, 800), QRect(1280, 0, 1640, 1080)}), expected);
    }

    void previewGoesBesideTheDialog()
    {
        QFETCH(QRect, dialog);
        QFETCH(QSize, preview);
        QFETCH(QPoint, expected);
        // A 1920 x 1080 screen less a 30-pixel panel at the top.
        QCOMPARE(besidePlace(dialog, preview, QRect(0, 30, 1920, 1050)), expected);
    }

    // The locale's own decimal mark is read, and in German a point as well, so "0.1" is not taken
    // for grouped digits. Text after the number is ignored. In English a comma is no decimal mark,
    // so reading "1,5" stops at 1.
    void decimalFieldsReadTheLocalesMark_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<float>("value");
        const QLocale german(QLocale::German, QLocale::Germany);
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        QTest::newRow("German comma") << german << "0,25" << 0.25f;
        QTest::newRow("German point") << german << "0.1" << 0.1f;
        QTest::newRow("German, text after the number") << german << "2,5%" << 2.5f;
        QTest::newRow("English point") << english << "0.5" << 0.5f;
        QTest::newRow("English comma groups") << english << "1,5" << 1.0f;
    }

    void decimalFieldsReadTheLocalesMark()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, text);
        QFETCH(float, value);
        // A default-constructed QLocale holds the default in force now, so it can be put back
        // later.
        const QLocale before;
        QLocale::setDefault(locale);
        control<QLineEdit>(*window, DialogControl::overlap)->setText(text);
        control<QLineEdit>(*window, DialogControl::trimBottom)->setText(text);
        window->gatherOptions();
        // Restored before the comparisons, because a failing one returns at once and would leave
        // the row's locale in force for later tests. It comes after gathering, since the texts
        // have to be read under the row's locale.
        QLocale::setDefault(before);
        QCOMPARE(window->settings().overlap, value);
        // Element 3 is the bottom trim. This field is read by the trim code and overlap by the
        // option code, so the two readings have to agree on the decimal mark.
        QCOMPARE(window->settings().trimEven[3], value);
        QCOMPARE(window->settings().trimOdd[3], value);
    }

    // Drops three files, one of them unreadable, on a dialog that already has a document and
    // edited fields. The jobs take the options shown now but get an output path each, the shown
    // fields stay as they are, and the unreadable file is counted without stopping the others.
    void dropOfSeveralFilesConvertsEachThatOpens()
    {
        factory->pages = 2;
        const QString a = createFile(*dir, "a.pdf");
        const QString b = createFile(*dir, "b.txt");
        const QString c = createFile(*dir, "c.pdf");
        // a is chosen already, with a typed output and a changed width: its batch job still
        // gets its own output path, in the format the typed one chose, and the width shown now.
        window->takeFiles({a});
        typeInto(control<QComboBox>(*window, DialogControl::output), pathOf(*dir, "elsewhere.cbz"));
        control<QLineEdit>(*window, DialogControl::width)->setText(QStringLiteral("300"));
        control<QLineEdit>(*window, DialogControl::title)->setText(QStringLiteral("Shown"));
        QSignalSpy statuses(window.get(), &TavrinWin::statusShown);

        window->takeFiles({a, b, c});
        QCOMPARE(window->statusText(), QStringLiteral("Queued 2 files for conversion"));
        QCOMPARE(window->windowTitle(), QStringLiteral("Tavrin - Processing..."));
        QCOMPARE(errors->messages(),
                 std::vector<std::string>{"Cannot recognize file extension for reading " +
                                          b.toStdString() + "!"});
        QCOMPARE(factory->callsFor(a), 3); // chosen once before, then document and job
        QCOMPARE(factory->callsFor(b), 1);
        QCOMPARE(factory->callsFor(c), 2);
        // Entry 0 is the first choice of a, entry 1 its document in the batch and entry 2 its job.
        // The reference is taken after the opens counted above, because a further one could move
        // the vector's elements.
        const ConversionSettings& jobA = factory->calls.at(2).second;
        // The typed name "elsewhere" is not used for a batch, but its extension is: the job writes
        // next to its input, as CBZ.
        QCOMPARE(toQString(jobA.outputPath), pathOf(*dir, "a.cbz"));
        QCOMPARE(jobA.pageWidth, 300);
        QCOMPARE(control<QLineEdit>(*window, DialogControl::title)->text(),
                 QStringLiteral("Shown"));

        QTRY_COMPARE_WITH_TIMEOUT(jobEnds(statuses).size(), 2, jobTimeout);
        QCOMPARE(jobEnds(statuses),
                 (QStringList{"Finished " + bookOf(a, ".cbz") + "!",
                              "Finished " + bookOf(c, ".cbz") + "!"}));
        // The batch's end: its list and its summary, the failed input counted.
        QCOMPARE(window->statusText(), QStringLiteral("2 books written, 1 failed"));
        QCOMPARE(window->windowTitle(), QStringLiteral("Tavrin"));
        const ConversionQueue* queue = window->conversionQueue();
        QVERIFY(!queue->isHidden());
        QCOMPARE(queue->count(), 3);
        QCOMPARE(queue->rowText(0), QStringLiteral("a.pdf: done, a.cbz"));
        // 13 is the length of "b.txt: failed". The reason that follows it in the row has been
        // checked through the recorded message above.
        QCOMPARE(queue->rowText(1).left(13), QStringLiteral("b.txt: failed"));
        QCOMPARE(queue->rowText(2), QStringLiteral("c.pdf: done, c.cbz"));
        QVERIFY(std::filesystem::exists(dir->file("a.cbz")));
        QVERIFY(std::filesystem::exists(dir->file("c.cbz")));
    }

private:
    // Lives for the whole run, unlike the members below it, which init replaces before each test.
    // It holds the redirected settings store.
    std::unique_ptr<fixtures::TempDir> settingsDir;
    // Collects the messages that would otherwise reach the user. The batch test swaps in another
    // sink for a while and has to put this one back.
    std::unique_ptr<fixtures::RecordingErrorSink> errors;
    std::unique_ptr<fixtures::TempDir> dir;
    // Has to outlive the window, whose processor function points into it. The order of declaration
    // supports this too, since members are destroyed from the last to the first.
    std::unique_ptr<Factory> factory;
    std::unique_ptr<TavrinWin> window;
};

// Supplies main() with the application object that widgets need, and runs the test class. The
// generated file included after it holds the meta-object code of the two Q_OBJECT classes defined
// in this source.
QTEST_MAIN(TavrinWinTest)
#include "tavrinwin_test.moc"

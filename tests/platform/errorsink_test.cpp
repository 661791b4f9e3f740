/*
 * Checks how errors with a library's reason, and plain diagnostics, travel from the reporting
 * calls to an error sink. One sink records all it is given, while the other overrides only show(),
 * so the base class decides what becomes of the reason. Messages are formatted in UTF-16 and
 * compared as UTF-8.
 */
#include "platform/errorsink.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "tests/fixtures/testsupport.h"

namespace {

// A sink as most are written: only show() of its own, the rest left to the defaults.
struct ShowOnlySink : platform::ErrorSink
{
    std::vector<std::string> shown;
    void show(std::u16string_view message) override { shown.push_back(platform::toUtf8(message)); }
};

} // namespace

TEST(ReportErrorWithReason, GivesTheSinkTheMessageAndTheLibrarysReason)
{
    fixtures::RecordingErrorSink sink;
    EXPECT_EQ(reportErrorWithReason("rar: b.png is encrypted", u"error %d with rar file\n", -30),
              1);
    // In these UTF-16 formats %s takes a UTF-16 string; a narrow one needs %hs, as in the next
    // test.
    EXPECT_EQ(reportErrorWithReason("", u"Cannot open rar file %s!", u"/tmp/a.cbr"), 1);
    EXPECT_EQ(sink.messages(),
              (std::vector<std::string>{"error -30 with rar file\n",
                                        "Cannot open rar file /tmp/a.cbr!"}));
    // No reason, no details: the second message came through show() alone.
    EXPECT_EQ(sink.reasons(), std::vector<std::string>{"rar: b.png is encrypted"});
}

TEST(ReportErrorWithReason, DefaultSinkShowsTheReasonAsADiagnosticLineFirst)
{
    ShowOnlySink sink;
    platform::setErrorSink(&sink);
    testing::internal::CaptureStderr();
    reportErrorWithReason("archive: Truncated tar archive", u"error %d with %hs file\n", -30, "7z");
    const std::string printed = testing::internal::GetCapturedStderr();
    // The sink is a local variable, so the pointer to it must be cleared before the test returns.
    platform::setErrorSink(nullptr);
    EXPECT_EQ(printed, "archive: Truncated tar archive\n");
    EXPECT_EQ(sink.shown, std::vector<std::string>{"error -30 with 7z file\n"});
}

TEST(Diagnostic, ReachesTheSinkFormattedAndCut)
{
    fixtures::RecordingErrorSink sink;
    platform::diagnostic("picmem_clear: unimplemented\n");
    platform::diagnosticf("tr=%g at %d\n", 40000.5, 7);
    platform::diagnosticf("%s", std::string(3000, 'x').c_str());
    const auto lines = sink.diagnostics();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "picmem_clear: unimplemented\n");
    EXPECT_EQ(lines[1], "tr=40000.5 at 7\n");
    // Of 3000 characters 1255 arrive: an overlong line is cut, not dropped or split.
    EXPECT_EQ(lines[2], std::string(1255, 'x'));
    EXPECT_TRUE(sink.messages().empty()); // a diagnostic is never a message box
}

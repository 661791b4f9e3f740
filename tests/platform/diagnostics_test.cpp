/*
 * Checks that a library's diagnostics reach the sink only while switched on, prefixed with the
 * library's name and stripped of trailing newlines.
 */
#include "platform/diagnostics.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/testsupport.h"

TEST(LibraryDiagnostic, ReachesTheSinksDiagnosticsOnlyOnceShown)
{
    fixtures::RecordingErrorSink sink;
    platform::showLibraryDiagnostics(false);
    platform::libraryDiagnostic("Poppler", "Invalid XRef entry 3\n");
    EXPECT_TRUE(sink.diagnostics().empty());
    platform::showLibraryDiagnostics(true);
    platform::libraryDiagnostic("Poppler", "Invalid XRef entry 3\n\n");
    platform::showLibraryDiagnostics(false);
    // A single entry: the message sent while off was dropped, not kept for later.
    EXPECT_EQ(sink.diagnostics(), std::vector<std::string>{"Poppler: Invalid XRef entry 3"});
    EXPECT_TRUE(sink.messages().empty());
}

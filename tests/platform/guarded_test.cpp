/*
 * Passes callables to platform::guarded and checks both its return value and the lines that reach
 * the error sink. A normal result comes back unchanged and in silence, while an exception becomes
 * result 1 and one line that begins with the given name.
 */
#include "platform/guarded.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/testsupport.h"

TEST(Guarded, AnEscapedExceptionIsAnErrorTheUserSees)
{
    const std::tuple<const char*, std::function<std::int32_t()>, std::int32_t, const char*>
        cases[] = {
            {"result passes", [] { return 2; }, 2, nullptr},
            {"standard exception",
             []() -> std::int32_t { throw std::runtime_error("vector too long"); },
             1,
             "stage2: vector too long\n"},
            {"anything else", []() -> std::int32_t { throw 42; }, 1, "stage2: unknown exception\n"},
        };
    // A null message means that nothing at all may be reported, not an empty line.
    for (const auto& [what, body, result, message] : cases) {
        SCOPED_TRACE(what);
        fixtures::RecordingErrorSink sink;
        EXPECT_EQ(platform::guarded("stage2", body), result);
        EXPECT_EQ(sink.messages(),
                  message == nullptr ? std::vector<std::string>{}
                                     : std::vector<std::string>{message});
    }
}

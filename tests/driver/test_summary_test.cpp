// The closing lines of a test run (tests/gtest_summary.cmake, which scripts/test runs after
// CTest): the count of the tests and one line naming each failed one, read from the results
// the suites wrote. Run here on result files written for the purpose.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/files.h"

namespace fs = std::filesystem;

namespace {

// What the summary script prints (on standard error, as CMake's messages go) for the result
// files in `dir`.
std::string summary_of(const fs::path& dir) {
    const std::string command = "cmake -D RESULTS_DIR=\"" + dir.string() + "\" -P \"" ZOL_SOURCE_DIR
                                "/tests/gtest_summary.cmake\" 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << out;
    return out;
}

// A results file of one suite with one passed test and one failed test whose parameter holds
// the escaped characters of `value` (as the XML writer escapes them).
std::string results_with_failure(const std::string& suite, const std::string& test, const std::string& value) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<testsuites tests=\"2\" failures=\"1\" disabled=\"0\" errors=\"0\" name=\"AllTests\">\n"
           "  <testsuite name=\"" + suite + "\" tests=\"2\" failures=\"1\">\n"
           "    <testcase name=\"Passes\" status=\"run\" result=\"completed\" classname=\"" + suite + "\" />\n"
           "    <testcase name=\"" + test + "\" value_param=\"" + value +
           "\" status=\"run\" result=\"completed\" time=\"0\" classname=\"" + suite + "\">\n"
           "      <failure message=\"x &lt; y; see &quot;z&quot;\" type=\"\"><![CDATA[a; b]]></failure>\n"
           "    </testcase>\n"
           "  </testsuite>\n"
           "</testsuites>\n";
}

// Every failed test is named whole on one line, whatever its parameter's value holds.
TEST(TestSummary, NamesEachFailedTestOnOneLine) {
    for (const char* value : {"plain", "&lt;x&gt;", "&quot;a &lt; b&quot;; c"}) {
        SCOPED_TRACE(value);
        const fs::path dir = fs::path(::testing::TempDir()) / "summary_fixture";
        fs::remove_all(dir);
        fs::create_directories(dir);
        zol::test::write_text((dir / "suite.xml").string(), results_with_failure("Sweep/Cases", "Run/3", value));
        EXPECT_EQ(summary_of(dir),
                  "FAILED TEST: Sweep/Cases.Run/3\n"
                  "GoogleTest: 1 tests passed, 1 failed, 0 skipped out of 2 (1 CTest entries with results)\n");
        fs::remove_all(dir);
    }
}

}  // namespace

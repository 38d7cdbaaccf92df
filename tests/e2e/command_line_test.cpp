// ss4view's command line as a process: help and version are read before the toolkit
// starts, so they work with no display at all; any other first argument is a file.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/process.h"

namespace {

using ss4::test::RunProcess;

class ViewerCommandLine : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
    }
};

TEST_F(ViewerCommandLine, HelpAndVersionNeedNoDisplay)
{
    for (const char* option : {"--help", "-h"}) {
        const auto help = RunProcess({SS4VIEW, option});
        EXPECT_EQ(help.exitCode, 0) << option;
        EXPECT_EQ(help.out.rfind("usage: ss4view [FILE.ss4]\n", 0), 0u) << option << ": " << help.out;
        EXPECT_NE(help.out.find("Ctrl+C"), std::string::npos) << option;
        EXPECT_EQ(help.err, "") << option;
    }
    for (const char* option : {"--version", "-V"}) {
        const auto version = RunProcess({SS4VIEW, option});
        EXPECT_EQ(version.exitCode, 0) << option;
        EXPECT_EQ(version.out, "ss4view " SS4_VERSION "\n") << option;
        EXPECT_EQ(version.err, "") << option;
    }
}

// Not first, or not quite the option, it is no option: the window is tried (and, with
// no display, the viewer says in one line that it cannot open one).
TEST_F(ViewerCommandLine, OnlyTheFirstArgumentIsAnOption)
{
    const std::vector<std::vector<std::string>> lines = {
        {SS4VIEW, "title.ss4", "--help"}, {SS4VIEW, "--helpx"}, {SS4VIEW, "--", "--help"}, {SS4VIEW, "-v"}};
    for (const auto& line : lines) {
        const auto run = RunProcess(line);
        EXPECT_EQ(run.exitCode, 1) << line[1];
        EXPECT_EQ(run.out, "") << line[1];
        EXPECT_EQ(run.err, "ss4view: no display: set DISPLAY or run under a desktop\n") << line[1];
    }
}

// A display that is named but out of reach is named in the line, in the toolkit's words.
TEST_F(ViewerCommandLine, WithoutADisplayOneLineAndExitOne)
{
    const auto none = RunProcess({SS4VIEW});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.err, "ss4view: no display: set DISPLAY or run under a desktop\n");
    const auto unreachable = RunProcess({SS4VIEW}, {"DISPLAY=:9797"});
    EXPECT_EQ(unreachable.exitCode, 1);
    EXPECT_EQ(unreachable.err, "ss4view: no display: could not connect to display :9797\n");
    const auto help = RunProcess({SS4VIEW, "--help"});
    EXPECT_NE(help.out.find("\"ss4view: no display: set DISPLAY or run under a desktop\""), std::string::npos)
        << help.out;
}

}  // namespace

// The line a user reads for each kind of failure.
#include <gtest/gtest.h>

#include <cerrno>

#include "screen/failure.h"
#include "tools/failure_line.h"

namespace ss4 {
namespace {

TEST(Failure, TheLineNamesThePathTheWordsAndTheReason)
{
    const struct {
        Failure failure;
        const char* line;
    } cases[] = {
        {FailedWith(FailureCode::WrongSize), "x: wrong size"},
        {FailedWith(FailureCode::WrongSize, ENOENT), "x: wrong size (No such file or directory)"},
        {FailedWith(FailureCode::UnableToRead, EACCES), "x: unable to read (Permission denied)"},
        {FailedWith(FailureCode::UnableToRead, 0, "not a file"), "x: unable to read (not a file)"},
        {FailedWith(FailureCode::UnableToRead, EISDIR, "not a file"), "x: unable to read (Is a directory)"},
        {FailedWith(FailureCode::UnableToWrite, ENOSPC), "x: unable to write (No space left on device)"},
        {FailedWith(FailureCode::OutputExists, EEXIST), "x exists (use --force to replace)"},
        {FailedWith(FailureCode::MemoryError), "x: out of memory"},
        {FailedWith(FailureCode::MemoryError, ENOMEM), "x: out of memory"},
        {FailedWith(FailureCode::EmptyFile), "x: empty file"},
        {FailedWith(FailureCode::NotAPicture), "x: not a picture (no reader for its format)"},
        {FailedWith(FailureCode::PictureTooLarge, 0, "9000x9000 pixels; at most 50 megapixels"),
         "x: picture too large (9000x9000 pixels; at most 50 megapixels)"},
        {FailedWith(FailureCode::DamagedPicture), "x: damaged picture"},
        {FailedWith(FailureCode::DamagedPicture, 0, "Premature end"), "x: damaged picture (Premature end)"},
        {FailedWith(FailureCode::ForeignFormat, 0, "PNG"), "x: a PNG picture, not a mode 4 screen"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.failure.Ok());
        EXPECT_EQ(DescribeFailure(c.failure, "x"), c.line);
    }
    EXPECT_TRUE(Succeeded().Ok());
    EXPECT_EQ(FailureText(Succeeded()), "");
}

TEST(Failure, WritingFailuresNameTheOutput)
{
    EXPECT_TRUE(FailedWriting(FailureCode::UnableToWrite));
    EXPECT_TRUE(FailedWriting(FailureCode::OutputExists));
    EXPECT_FALSE(FailedWriting(FailureCode::UnableToRead));
    EXPECT_FALSE(FailedWriting(FailureCode::WrongSize));
}

}  // namespace
}  // namespace ss4

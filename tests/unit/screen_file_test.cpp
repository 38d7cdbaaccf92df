#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "screen/format.h"
#include "screen/screen_file.h"
#include "tests/support/child.h"
#include "tests/support/png_inspect.h"
#include "viewer/failure_box.h"

namespace ss4 {
namespace {

using test::TempDir;

std::vector<std::uint8_t> Counting(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

TEST(ScreenFile, MessagesAreTheFixedTexts)
{
    EXPECT_EQ(BoxFor(FailureCode::WrongSize).title, "File error!");
    EXPECT_EQ(BoxFor(FailureCode::WrongSize).text, "wrong size");
    EXPECT_EQ(BoxFor(FailureCode::MemoryError).title, "Memory error");
    EXPECT_EQ(BoxFor(FailureCode::MemoryError).text, "It happens");
    EXPECT_EQ(BoxFor(FailureCode::UnableToRead).title, "File error!");
    EXPECT_EQ(BoxFor(FailureCode::UnableToRead).text, "unable to read");
    EXPECT_EQ(BoxFor(FailureCode::UnableToWrite).title, "File error!");
    EXPECT_EQ(BoxFor(FailureCode::UnableToWrite).text, "unable to write");
}

TEST(ScreenFile, WrongSizeForAnythingThatIsNotALargeEnoughFile)
{
    TempDir dir;
    test::WriteBytes(dir / "short", Counting(MIN_SCREEN_FILE_SIZE - 1));
    test::WriteBytes(dir / "empty", {});
    ::mkfifo((dir / "fifo").c_str(), 0600);
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    std::filesystem::create_symlink(dir / "loop", dir / "loop");
    const std::pair<const char*, std::filesystem::path> cases[] = {
        {"24616 bytes", dir / "short"},  {"empty file", dir / "empty"},
        {"missing file", dir / "missing"}, {"folder", dir.path()},
        {"empty path", ""},              {"FIFO (must not block)", dir / "fifo"},
        {"device", "/dev/zero"},         {"dangling link", dir / "dangling"},
        {"looping link", dir / "loop"},
    };
    for (const auto& [name, path] : cases) {
        SCOPED_TRACE(name);
        ScreenData data(std::vector<std::uint8_t>{9});
        std::int64_t size = 123;
        EXPECT_EQ(ReadScreenFile(path, data, size).code, FailureCode::WrongSize);
        EXPECT_EQ(size, -1);
        ASSERT_TRUE(data.has_value());
        EXPECT_EQ(*data, std::vector<std::uint8_t>{9});  // untouched
    }
}

TEST(ScreenFile, SizeQuery)
{
    TempDir dir;
    test::WriteBytes(dir / "f", Counting(30));
    const FileSize file = QueryFileSize(dir / "f");
    EXPECT_EQ(file.kind, FileKind::Regular);
    EXPECT_EQ(file.bytes, 30);
    EXPECT_EQ(QueryFileSize(dir / "missing").kind, FileKind::Missing);
    EXPECT_EQ(QueryFileSize(dir / "missing").systemError, ENOENT);
    EXPECT_EQ(QueryFileSize("").kind, FileKind::Missing);
    EXPECT_EQ(QueryFileSize(dir.path()).kind, FileKind::NotRegular);
    EXPECT_EQ(QueryFileSize(dir.path()).systemError, EISDIR);
    EXPECT_EQ(QueryFileSize("/dev/null").kind, FileKind::NotRegular);
}

TEST(ScreenFile, ReadsAWholeFileOfAnySizeFromTheSmallest)
{
    TempDir dir;
    for (std::size_t bytes : {std::size_t(MIN_SCREEN_FILE_SIZE), std::size_t{30000}, std::size_t{100000}}) {
        SCOPED_TRACE(bytes);
        const auto content = Counting(bytes);
        test::WriteBytes(dir / "screen.bin", content);
        ScreenData data;  // absent, as after a memory error: allocated afresh
        std::int64_t size = -1;
        EXPECT_TRUE(ReadScreenFile(dir / "screen.bin", data, size).Ok());
        EXPECT_EQ(size, static_cast<std::int64_t>(bytes));
        ASSERT_TRUE(data.has_value());
        EXPECT_EQ(*data, content);
    }
}

TEST(ScreenFile, PictureOnlyReadsTheBytesAPictureNeeds)
{
    TempDir dir;
    const auto content = Counting(100000);
    test::WriteBytes(dir / "big", content);
    ScreenData data;
    std::int64_t size = -1;
    EXPECT_TRUE(ReadScreenFile(dir / "big", data, size, ReadExtent::PictureOnly).Ok());
    EXPECT_EQ(size, 100000);
    EXPECT_EQ(*data, std::vector<std::uint8_t>(content.begin(), content.begin() + RENDER_INPUT_SIZE));
}

TEST(ScreenFile, HugeFilesAreAMemoryErrorWithoutAllocating)
{
    TempDir dir;
    for (std::int64_t bytes : {std::int64_t{1} << 31, (std::int64_t{1} << 32) + 5}) {
        SCOPED_TRACE(bytes);
        const int fd = ::open((dir / "huge").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, bytes), 0);  // sparse: nothing is written
        ::close(fd);
        ScreenData data(std::vector<std::uint8_t>(10));
        std::int64_t size = 0;
        EXPECT_EQ(ReadScreenFile(dir / "huge", data, size).code, FailureCode::MemoryError);
        EXPECT_EQ(size, -1);
        EXPECT_FALSE(data.has_value());

        // The tools read only the picture, so a huge file still converts.
        EXPECT_TRUE(ReadScreenFile(dir / "huge", data, size, ReadExtent::PictureOnly).Ok());
        EXPECT_EQ(size, bytes);
        EXPECT_EQ(data->size(), RENDER_INPUT_SIZE);
    }
}

TEST(ScreenFile, UnreadableFileIsUnableToRead)
{
    TempDir dir;
    test::WriteBytes(dir / "locked", Counting(MIN_SCREEN_FILE_SIZE));
    ::chmod((dir / "locked").c_str(), 0);
    ::chmod(dir.path().c_str(), 0755);
    const int result = test::RunInChild(
        [&] {
            ScreenData data;
            std::int64_t size = 0;
            const Failure r = ReadScreenFile(dir / "locked", data, size);
            const bool asTable = size == -1 && data.has_value() && data->size() == std::size_t(MIN_SCREEN_FILE_SIZE);
            return r.code == FailureCode::UnableToRead && r.systemError == EACCES && asTable ? 0 : 1;
        },
        /*asNobody=*/true);
    EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace ss4

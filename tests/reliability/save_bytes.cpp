// save_bytes SOURCE TARGET: saves SOURCE's bytes as TARGET the way every program does,
// between two getppid() calls that mark, in a system call trace, where the save
// begins and ends. Exit status 0 when saved, 1 when not.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

#include "export/file_writer.h"
#include "tools/failure_line.h"

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::getppid();
    const ss4::Failure failed = ss4::WriteFileContents(bytes, argv[2], ss4::Overwrite::Replace);
    ::getppid();
    if (failed.Ok()) return 0;
    std::fprintf(stderr, "%s\n", ss4::DescribeFailure(failed, argv[2]).c_str());
    return 1;
}

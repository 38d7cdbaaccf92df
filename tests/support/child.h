// Running a piece of a test in a child process: to drop root's privileges (so that
// permissions apply) or to set a resource limit without touching the test runner.
#pragma once

#include <functional>

namespace ss4::test {

inline constexpr int CHILD_CRASHED = 255;

// Runs body in a forked child and returns its result (0-254), or CHILD_CRASHED.
// With asNobody, the child first switches to an unprivileged user when it is root.
int RunInChild(const std::function<int()>& body, bool asNobody = false);

}  // namespace ss4::test

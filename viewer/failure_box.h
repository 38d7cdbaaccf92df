// The viewer's message box for each kind of failure, in the words it has always shown.
// Toolkit-free, so that the image plugins, which show screens in other programs, say
// the same.
#pragma once

#include <string_view>

#include "screen/failure.h"

namespace ss4 {

struct FailureBox {
    std::string_view title;
    std::string_view text;
};

FailureBox BoxFor(FailureCode code);

}  // namespace ss4

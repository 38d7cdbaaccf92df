#include "encode/measure.h"

#include <limits>

#include "encode/resample.h"
#include "encode/scorer.h"

namespace ss4 {

double MeasureScreenError(const LinearImage& source, const Picture& shown)
{
    if (source.Empty() || shown.Empty()) return std::numeric_limits<double>::infinity();
    const auto screenSized = [](const LinearImage& image) {
        return image.width == SCREEN_WIDTH && image.height == SCREEN_HEIGHT
                   ? image
                   : AreaAverage(image, SCREEN_WIDTH, SCREEN_HEIGHT);
    };
    const ScreenScorer scorer(screenSized(source));
    // A picture shown at x2 is taken back to screen pixels by its exact 2x2 means.
    return scorer.Score(screenSized(LinearFromPicture(shown)), false);
}

}  // namespace ss4

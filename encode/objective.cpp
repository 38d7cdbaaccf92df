#include "encode/objective.h"

namespace ss4 {

EncoderObjective::EncoderObjective(const LinearImage& source, double scale)
    : eye_(source, SAMPLES_PER_DEGREE_X2 * scale), blurred_(source)
{
}

ObjectiveTerms EncoderObjective::TermsOfNumbers(std::span<const std::uint8_t> numbers, std::span<const LinearColour> colours) const
{
    return {eye_.ScoreNumbers(numbers, colours), blurred_.ScoreNumbers(numbers, colours)};
}

}  // namespace ss4

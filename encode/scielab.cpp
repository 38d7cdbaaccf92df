#include "encode/scielab.h"

#include <cmath>
#include <limits>

#include "encode/measure.h"
#include "encode/oklab.h"

namespace ss4 {

namespace {

// The constants are those of the authors' release, S-CIELAB 1.1.1 (X. Zhang and B. A.
// Wandell, "A spatial extension of CIELAB for digital color image reproduction", SID
// 1996 and Journal of the SID 1997): the opponent space of Poirson and Wandell as its
// cmatrix gives it and, per channel, Gaussians given by their widths at half maximum in
// degrees of visual angle, with weights that sum to 1 so that a uniform area scores
// exactly its plain CIELAB difference.
constexpr double OPPONENT_FROM_XYZ[3][3] = {
    {0.2787336, 0.7218031, -0.1065520},   // lightness
    {-0.4487736, 0.2898056, 0.0771569},   // red-green
    {0.0859513, -0.5899859, 0.5011089},   // blue-yellow
};

struct ReleasedTerm {
    double weight;
    double halfMaximumWidth;  // degrees
};
constexpr ReleasedTerm LIGHTNESS_TERMS[] = {{1.00327, 0.0500}, {0.114416, 0.2250}, {-0.117686, 7.0000}};
constexpr ReleasedTerm RED_GREEN_TERMS[] = {{0.616725, 0.0685}, {0.383275, 0.8260}};
constexpr ReleasedTerm BLUE_YELLOW_TERMS[] = {{0.567885, 0.0920}, {0.432115, 0.6451}};
constexpr std::span<const ReleasedTerm> CHANNEL_TERMS[3] = {LIGHTNESS_TERMS, RED_GREEN_TERMS, BLUE_YELLOW_TERMS};

// The release builds its Gaussians at a working rate of at least this many samples a
// degree, where its gauss.m makes each one sample narrower than stated.
constexpr double RELEASE_SAMPLES_PER_DEGREE = 224;

// One term's kernel at the given samples per degree. The release cuts every kernel at
// one degree (an odd number of taps, ceil(spd / 2) * 2 - 1); a screen's pixels are
// boxes, so each tap is the Gaussian integrated over its pixel rather than the release's
// picture interpolated up to its working rate.
GaussianKernel ReleasedKernel(double halfMaximumWidth, double samplesPerDegree)
{
    const double rate = samplesPerDegree * std::ceil(RELEASE_SAMPLES_PER_DEGREE / samplesPerDegree);
    const double sigma = (halfMaximumWidth - 1 / rate) * samplesPerDegree / (2 * std::sqrt(2 * std::log(2.0)));
    const int radius = static_cast<int>(std::ceil(samplesPerDegree / 2)) - 1;
    return MakeBoxGaussianKernel(sigma, radius);
}

// Linear sRGB to CIE XYZ with the D65 white of sRGB (IEC 61966-2-1).
constexpr double XYZ_FROM_LINEAR[3][3] = {
    {0.4124, 0.3576, 0.1805},
    {0.2126, 0.7152, 0.0722},
    {0.0193, 0.1192, 0.9505},
};

using Matrix = std::array<std::array<float, 3>, 3>;

struct Colourimetry {
    Matrix opponentFromLinear{};
    Matrix whiteRelativeFromOpponent{};  // XYZ over the white's, from the opponent channels
};

const Colourimetry& Matrices()
{
    static const Colourimetry matrices = [] {
        Colourimetry m;
        double product[3][3];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                product[i][j] = 0;
                for (int k = 0; k < 3; ++k) product[i][j] += OPPONENT_FROM_XYZ[i][k] * XYZ_FROM_LINEAR[k][j];
                m.opponentFromLinear[i][j] = static_cast<float>(product[i][j]);
            }
        }
        const auto& a = OPPONENT_FROM_XYZ;
        const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
        for (int i = 0; i < 3; ++i) {
            // The white is linear (1, 1, 1); CIELAB divides by its XYZ.
            const double white = XYZ_FROM_LINEAR[i][0] + XYZ_FROM_LINEAR[i][1] + XYZ_FROM_LINEAR[i][2];
            for (int j = 0; j < 3; ++j) {
                // The inverse by cofactors: entry (i, j) is the cofactor of (j, i).
                const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
                const double cofactor = a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0];
                m.whiteRelativeFromOpponent[i][j] = static_cast<float>(cofactor / det / white);
            }
        }
        return m;
    }();
    return matrices;
}

// CIELAB's f(t): a cube root above (6/29)^3, a straight line below, so that the
// negative values the lightness filter's outer lobe can leave stay defined.
template <bool Fast>
inline float LabF(float t)
{
    constexpr float EDGE = 216.0f / 24389.0f;
    if (t > EDGE) return Fast ? FastCbrt(t) : std::cbrt(t);
    return t * (841.0f / 108.0f) + 4.0f / 29.0f;
}

template <bool Fast>
void LabFromOpponent(const std::array<std::vector<float>, 3>& filtered, float* lab)
{
    const Matrix& m = Matrices().whiteRelativeFromOpponent;
    const std::size_t n = filtered[0].size();
    for (std::size_t i = 0; i < n; ++i) {
        const float o1 = filtered[0][i], o2 = filtered[1][i], o3 = filtered[2][i];
        const float fx = LabF<Fast>(m[0][0] * o1 + m[0][1] * o2 + m[0][2] * o3);
        const float fy = LabF<Fast>(m[1][0] * o1 + m[1][1] * o2 + m[1][2] * o3);
        const float fz = LabF<Fast>(m[2][0] * o1 + m[2][1] * o2 + m[2][2] * o3);
        lab[3 * i] = 116 * fy - 16;
        lab[3 * i + 1] = 500 * (fx - fy);
        lab[3 * i + 2] = 200 * (fy - fz);
    }
}

}  // namespace

ScielabScorer::ScielabScorer(const LinearImage& reference, double samplesPerDegree)
    : width_(reference.width), height_(reference.height)
{
    for (int c = 0; c < 3; ++c) {
        for (const ReleasedTerm& t : CHANNEL_TERMS[c]) {
            filters_[c].push_back({static_cast<float>(t.weight), ReleasedKernel(t.halfMaximumWidth, samplesPerDegree)});
        }
    }
    Planes opponent;
    const std::size_t n = reference.Empty() ? 0 : static_cast<std::size_t>(width_) * height_;
    const Matrix& m = Matrices().opponentFromLinear;
    for (int c = 0; c < 3; ++c) {
        opponent[c].resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const float* p = reference.pixels.data() + 3 * i;
            opponent[c][i] = m[c][0] * p[0] + m[c][1] * p[1] + m[c][2] * p[2];
        }
    }
    referenceLab_ = FilteredLab(opponent, false);
}

std::vector<float> ScielabScorer::FilteredLab(const Planes& opponent, bool fast) const
{
    const std::size_t n = opponent[0].size();
    Planes filtered;
    for (int c = 0; c < 3; ++c) {
        filtered[c].assign(n, 0.0f);
        for (const Term& term : filters_[c]) {
            AddFilteredPlane(opponent[c].data(), width_, height_, term.kernel, term.weight, filtered[c].data(),
                             FilterEdge::Mirror);
        }
    }
    std::vector<float> lab(3 * n);
    if (fast) {
        LabFromOpponent<true>(filtered, lab.data());
    } else {
        LabFromOpponent<false>(filtered, lab.data());
    }
    return lab;
}

double ScielabScorer::ScoreOpponent(const Planes& opponent, bool fast) const
{
    const std::vector<float> lab = FilteredLab(opponent, fast);
    const std::size_t n = lab.size() / 3;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float dL = lab[3 * i] - referenceLab_[3 * i];
        const float da = lab[3 * i + 1] - referenceLab_[3 * i + 1];
        const float db = lab[3 * i + 2] - referenceLab_[3 * i + 2];
        sum += std::sqrt(dL * dL + da * da + db * db);
    }
    return n == 0 ? 0.0 : sum / static_cast<double>(n);
}

double ScielabScorer::Score(const LinearImage& shown, bool fast) const
{
    const std::size_t n = referenceLab_.size() / 3;
    const Matrix& m = Matrices().opponentFromLinear;
    Planes opponent;
    for (int c = 0; c < 3; ++c) {
        opponent[c].assign(n, 0.0f);
        for (std::size_t i = 0; i < n && 3 * i + 2 < shown.pixels.size(); ++i) {
            const float* p = shown.pixels.data() + 3 * i;
            opponent[c][i] = m[c][0] * p[0] + m[c][1] * p[1] + m[c][2] * p[2];
        }
    }
    return ScoreOpponent(opponent, fast);
}

double ScielabScorer::ScoreNumbers(std::span<const std::uint8_t> numbers, std::span<const LinearColour> colours) const
{
    const std::size_t n = referenceLab_.size() / 3;
    const Matrix& m = Matrices().opponentFromLinear;
    // Each palette colour's opponent values once; the planes are then looked up.
    std::array<std::array<float, 256>, 3> table{};
    for (std::size_t k = 0; k < colours.size() && k < 256; ++k) {
        for (int c = 0; c < 3; ++c) {
            table[c][k] = m[c][0] * colours[k][0] + m[c][1] * colours[k][1] + m[c][2] * colours[k][2];
        }
    }
    Planes opponent;
    for (int c = 0; c < 3; ++c) {
        opponent[c].assign(n, table[c][0]);
        for (std::size_t i = 0; i < n && i < numbers.size(); ++i) {
            opponent[c][i] = table[c][numbers[i] < colours.size() ? numbers[i] : 0];
        }
    }
    return ScoreOpponent(opponent, true);
}

double MeasureScielab(const LinearImage& reference, const LinearImage& shown, double samplesPerDegree)
{
    if (reference.Empty() || shown.Empty()) return std::numeric_limits<double>::infinity();
    const ScielabScorer scorer(ScreenSized(reference), samplesPerDegree);
    return scorer.Score(ScreenSized(shown), false);
}

double MeasureScielab(const LinearImage& reference, const Picture& shown, double samplesPerDegree)
{
    if (shown.Empty()) return std::numeric_limits<double>::infinity();
    return MeasureScielab(reference, LinearFromPicture(shown), samplesPerDegree);
}

}  // namespace ss4

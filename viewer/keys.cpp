#include "viewer/keys.h"

#include <Qt>
#include <array>

namespace ss4view {
namespace {

// The letters by their PC keyboard scan code (set 1), which is what Linux's input
// codes and Windows' scan codes give for these keys.
constexpr std::array<char, 51> LETTER_BY_SCAN_CODE = [] {
    std::array<char, 51> letters{};
    const char* rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    const std::size_t starts[] = {16, 30, 44};
    for (std::size_t row = 0; row < 3; ++row)
        for (std::size_t i = 0; rows[row][i] != 0; ++i) letters[starts[row] + i] = rows[row][i];
    return letters;
}();

// X11 and Wayland key codes are the Linux input codes plus 8; Windows passes the scan
// code itself; elsewhere the scan code is not used.
#if defined(Q_OS_WIN)
constexpr std::uint32_t SCAN_CODE_OFFSET = 0;
constexpr bool SCAN_CODES_KNOWN = true;
#elif defined(Q_OS_MACOS)
constexpr std::uint32_t SCAN_CODE_OFFSET = 0;
constexpr bool SCAN_CODES_KNOWN = false;
#else
constexpr std::uint32_t SCAN_CODE_OFFSET = 8;
constexpr bool SCAN_CODES_KNOWN = true;
#endif

}  // namespace

int ShortcutKey(int key, std::uint32_t nativeScanCode)
{
    // ASCII and Qt's named keys are the same on every layout; a letter of another
    // script (or no key at all) is where the layout hides the Latin letter.
    const bool otherScript = key == 0 || key == Qt::Key_unknown || (key > 0x7F && key < Qt::Key_Escape);
    if (!otherScript || !SCAN_CODES_KNOWN || nativeScanCode < SCAN_CODE_OFFSET) return key;
    const std::uint32_t code = nativeScanCode - SCAN_CODE_OFFSET;
    if (code >= LETTER_BY_SCAN_CODE.size() || LETTER_BY_SCAN_CODE[code] == 0) return key;
    return Qt::Key_A + (LETTER_BY_SCAN_CODE[code] - 'A');
}

}  // namespace ss4view

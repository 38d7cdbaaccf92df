// Which key a key press stands for in the shortcuts, whatever the keyboard layout.
#pragma once

#include <cstdint>

namespace ss4view {

// The letter shortcuts (Ctrl+O, Ctrl+S, Ctrl+C) mean keys of the keyboard. A Latin
// layout names the letter itself; on a layout without Latin letters (Cyrillic, Greek,
// Hebrew...) the letter is the one of a US keyboard on the same physical key, found
// from the platform's scan code. Any other key is returned as it is.
int ShortcutKey(int key, std::uint32_t nativeScanCode);

}  // namespace ss4view

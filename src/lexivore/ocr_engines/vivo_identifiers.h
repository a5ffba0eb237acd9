// The fixed identifiers of this program at the Vivo AI gateway (supplied with the build, not
// user settings).
#pragma once

#include <string_view>

namespace lexivore::ocr_engines {

// Sent in a header and inside the signed text.
inline constexpr std::string_view VIVO_APP_ID = "2025060001";
// Enhanced recognition: slower, reads rotated text.
inline constexpr std::string_view VIVO_BUSINESS_ID_ENHANCED = "8bf312e702043779ad0f2760b37a0806";
inline constexpr std::string_view VIVO_BUSINESS_ID_STANDARD = "1990173156ceb8a09eee80c293135279";

}  // namespace lexivore::ocr_engines

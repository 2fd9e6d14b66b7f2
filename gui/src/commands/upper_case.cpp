/*
 * Upper-cases UTF-8 text by way of ICU's UTF-16 string, so the result may be longer than the
 * input.
 */
#include "commands/upper_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace qmx::gui {

std::string upper_case(std::string_view text) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace qmx::gui

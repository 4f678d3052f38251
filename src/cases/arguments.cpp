/*
 * Turns one optional request argument into a whole number within bounds, or throws a sentence that
 * names the argument.
 */
#include "cases/arguments.h"

#include "util/text_forms.h"

namespace quill {

std::int64_t whole_argument(const std::optional<std::string>& text, const char* name, std::int64_t fallback,
                            std::int64_t low, std::int64_t high) {
    if (!text) return fallback;
    const std::optional<std::int64_t> number = parse_whole_number(*text);
    if (!number) {
        throw OverviewArgumentError(std::string("The argument ") + name + " \"" + *text + "\" is not a whole number.");
    }
    // Both ends are allowed: with 1 to 1000, 1000 passes and 1001 throws. The fallback has
    // returned earlier, unchecked.
    if (*number < low || *number > high) {
        throw OverviewArgumentError(std::string("The argument ") + name + " \"" + *text + "\" lies outside " +
                                    std::to_string(low) + " to " + std::to_string(high) + ".");
    }
    return *number;
}

}  // namespace quill

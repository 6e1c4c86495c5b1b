// Reading the firmware's formatted texts back: whether a drawn text is what one of its formats
// (screen_texts.h) gives for some arguments, and with which fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ds203 {

// The fields of `text`, in order and as they stand in it (padding included), when some arguments
// make the printf format `format` produce exactly `text`; nothing otherwise. The format may hold
// %d and %s with the flags '-' and '0' and a width, and %%; any other conversion never matches.
// A %d field is an optional minus and decimal digits without superfluous leading zeros (unless
// padded with them to the width); a %s field is any text, the shortest that lets the rest match.
std::optional<std::vector<std::string>> match_format(std::string_view format, std::string_view text);

// The text that `format` (with one %s) gives for `value`.
std::string format_text(const char* format, const std::string& value);

}  // namespace ds203

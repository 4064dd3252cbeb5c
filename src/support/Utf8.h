// UTF-8 checks and repairs shared by everything that turns bytes from the
// outside (files, child output, registry names) into text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace twk::utf8 {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF).
bool isValid(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, following the
// "maximal subpart" practice, so valid input comes back unchanged.
std::string repair(std::string_view bytes);

// Appends the UTF-8 encoding of `codePoint` to `out`.
void append(std::string &out, char32_t codePoint);

// Code points of well-formed UTF-8 text; an empty vector for invalid input.
std::vector<char32_t> decode(std::string_view bytes);

// Unicode white space and line breaks (the set that trimming removes).
bool isWhitespaceOrNewline(char32_t c);

// `text` with white space and line breaks removed from both ends; `text`
// must be valid UTF-8.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

} // namespace twk::utf8

#pragma once
// Unicode-aware text helpers for user text: file names, project names, notes.

#include <filesystem>
#include <string>
#include <string_view>

namespace vellora {

// `text` without leading and trailing Unicode white space.
std::string trim(std::string_view text);

// `text` lower-cased by Unicode's default (locale-independent) rules.
std::string to_lower(std::string_view text);

// `text` upper-cased by Unicode's default (locale-independent) rules.
std::string to_upper(std::string_view text);

// True when the two have the same bytes once ASCII letters are lower-cased.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// `text` with every byte sequence that is not well-formed UTF-8 replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// The path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Decodes UTF-8 into code points; ill-formed sequences become U+FFFD.
std::u32string utf8_decode(std::string_view text);

// Appends the UTF-8 form of one code point.
void utf8_append(std::string& out, char32_t code_point);

// Unicode general categories that user-text rules ask about.
bool is_letter(char32_t c);
bool is_alphanumeric(char32_t c);
bool is_white_space(char32_t c);

// The value of one hexadecimal digit (either case); -1 for any other character.
int hex_value(char c);

}  // namespace vellora

// JSON string literals: the one escaper every JSON text of the helper uses.
#pragma once

#include <string>
#include <string_view>

namespace twk {

// How control characters are written. `shortForms` uses \b \f \n \r \t where
// JSON has them and \u00XX for the rest; `unicode` writes every control
// character as \u00XX.
enum class ControlEscapes { shortForms, unicode };

// Appends `text` as a JSON string literal, quotation marks included: the
// quotation mark and reverse solidus are escaped, control characters as
// `controls` says, every other byte is copied (UTF-8 stays unescaped).
void appendJsonString(std::string &out, std::string_view text,
                      ControlEscapes controls = ControlEscapes::shortForms);

} // namespace twk

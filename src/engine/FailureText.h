#pragma once

#include <QString>

#include <optional>

namespace parvel {

// The text a person reads for a tool's failure code. Codes compare exactly, letter case included;
// no code or an empty one is the plain "went wrong" sentence, an unknown code is named in it.
QString failureText(const std::optional<QString>& code);
// The same for a run of one tool: a protected file is only asked for in the options when the
// tool has a password among them.
QString failureText(const std::optional<QString>& code, bool toolTakesPassword);

} // namespace parvel

// debug_log: one line "[<ms since epoch>] [<tag>] <message>" to standard error, appended to
// "ovra-debug.log" in $HOME (else $USERPROFILE). The file is opened and closed for every line under
// one process-wide lock; failures of the file part are ignored. Never fails.
#pragma once

#include <string_view>

namespace ovra {

void debug_log(std::string_view tag, std::string_view message);

}  // namespace ovra

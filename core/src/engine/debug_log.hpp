// debug_log: one line "[<ms since epoch>] [<tag>] <message>" to standard error, appended to
// "ovra-debug.log" in $HOME (else $USERPROFILE). The file is opened and closed for every line under
// one process-wide lock; failures of the file part are ignored. Never fails.
// env_folder: the folder an environment variable names; an empty value counts as unset (it would
// otherwise put the logs at the root of the file system). The panic log uses it for HOME as well.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovra {

void debug_log(std::string_view tag, std::string_view message);

std::optional<std::string> env_folder(const char* variable);

}  // namespace ovra

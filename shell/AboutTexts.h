// Texts of the About box and of the entry that opens it.
#pragma once

namespace updater::shell {

// Text 101 of the string table; "&A" marks the entry's access key.
inline constexpr const char* aboutMenuText = "About KIVU Lumen Series Updater(&A)...";

}  // namespace updater::shell

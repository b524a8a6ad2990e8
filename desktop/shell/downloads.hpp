// Downloads a page starts (the device book's export file): saved into the user's Downloads folder
// under the name the page gives, with a number added when that name is taken. Without a Downloads
// folder (no HOME) the download is cancelled and a line goes to standard error.
#pragma once

class QWebEngineProfile;

namespace ovra::shell {

void save_downloads_to_downloads_folder(QWebEngineProfile& profile);

}  // namespace ovra::shell

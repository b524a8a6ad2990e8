/*
 * Handles each download request of a web profile by finding the Downloads folder, creating it if
 * needed and accepting the download into it; either step failing cancels the request.
 */
#include "shell/downloads.hpp"

#include "file_transfer/receive_folder.hpp"

#include <QDir>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

#include <cstdio>

namespace ovra::shell {

void save_downloads_to_downloads_folder(QWebEngineProfile& profile) {
    QObject::connect(&profile, &QWebEngineProfile::downloadRequested, &profile, [](QWebEngineDownloadRequest* request) {
        auto folder = file_transfer::downloads_folder();
        if (!folder) {
            std::fprintf(stderr, "[download] 無法取得下載資料夾: %s\n", folder.error().c_str());
            request->cancel();
            return;
        }
        const QString dir = QString::fromStdString(folder->string());
        if (!QDir().mkpath(dir)) {
            std::fprintf(stderr, "[download] 無法建立下載資料夾: %s\n", folder->string().c_str());
            request->cancel();
            return;
        }
        // The directory is set before accept(), because Qt takes a new one only until the download
        // is accepted.
        request->setDownloadDirectory(dir);
        request->accept();
    });
}

}  // namespace ovra::shell

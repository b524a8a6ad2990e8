// The app origin "ovra://app/": pages are served from the embedded asset table through the page
// resolver (assets::resolve). register_app_scheme() must run before QApplication exists; install
// AppSchemeHandler on the profile the pages use.
#pragma once

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace ovra::shell {

inline constexpr char kAppScheme[] = "ovra";
inline constexpr char kAppHost[] = "app";

void register_app_scheme();

// "ovra://app/<page>"
QUrl app_url(const QString& page);

// True for URLs of the app origin.
bool is_app_origin(const QUrl& url);

class AppSchemeHandler final : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace ovra::shell

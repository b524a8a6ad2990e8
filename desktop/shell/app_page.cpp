/*
 * Decides for each navigation or new-window request whether it loads here, goes to the desktop's
 * default handler or is dropped.
 */
#include "shell/app_page.hpp"

#include "shell/app_scheme.hpp"

#include <QDesktopServices>
#include <QWebEngineNewWindowRequest>

namespace ovra::shell {

bool opens_externally(const QUrl& url) {
    const QString s = url.scheme();
    return s == QLatin1String("http") || s == QLatin1String("https") || s == QLatin1String("mailto");
}

AppPage::AppPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
    // The request is never adopted: no page is made for it, and window.open gives the page null.
    connect(this, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest& request) {
        if (opens_externally(request.requestedUrl())) QDesktopServices::openUrl(request.requestedUrl());
    });
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
    if (is_app_origin(url)) return true;
    // Only a link clicked in the main frame is handed over. Script navigations, redirects and
    // links inside sub-frames are refused without opening anything, so content cannot launch
    // outside programs by itself this way.
    if (is_main_frame && type == NavigationTypeLinkClicked && opens_externally(url)) QDesktopServices::openUrl(url);
    return false;
}

QWebEnginePage* AppPage::createWindow(WebWindowType) { return nullptr; }

}  // namespace ovra::shell

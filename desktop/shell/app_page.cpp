#include "shell/app_page.hpp"

#include "shell/app_scheme.hpp"

#include <QDesktopServices>

namespace ovra::shell {

namespace {

// A throw-away page that catches the URL a page wanted to open in a new window.
class ExternalLinkCatcher final : public QWebEnginePage {
public:
    explicit ExternalLinkCatcher(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (opens_externally(url)) QDesktopServices::openUrl(url);
        deleteLater();
        return false;
    }
};

}  // namespace

bool opens_externally(const QUrl& url) {
    const QString s = url.scheme();
    return s == QLatin1String("http") || s == QLatin1String("https") || s == QLatin1String("mailto");
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
    if (is_app_origin(url)) return true;
    if (is_main_frame && type == NavigationTypeLinkClicked && opens_externally(url)) QDesktopServices::openUrl(url);
    return false;
}

QWebEnginePage* AppPage::createWindow(WebWindowType) { return new ExternalLinkCatcher(profile(), this); }

}  // namespace ovra::shell

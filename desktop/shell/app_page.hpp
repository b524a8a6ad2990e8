// AppPage: a page of one of our windows. It stays on the app origin: a navigation of the top frame or
// of a sub-frame to any other origin is refused; a link the user follows to http(s) or mailto opens in
// the default handler instead. New windows requested by the page are refused the same way.
#pragma once

#include <QWebEnginePage>

namespace ovra::shell {

class AppPage final : public QWebEnginePage {
    Q_OBJECT
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
};

// URLs the shell hands to the default handler: http, https and mailto.
bool opens_externally(const QUrl& url);

}  // namespace ovra::shell

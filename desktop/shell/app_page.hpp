// AppPage: a page of one of our windows. It stays on the app origin: a navigation of the top frame or
// of a sub-frame to any other origin is refused; a link the user follows to http(s) or mailto opens in
// the default handler instead. A page never gets a new window: a request for one opens its URL in the
// default handler when it is http(s) or mailto, and makes no page.
#pragma once

#include <QWebEnginePage>

namespace ovra::shell {

class AppPage final : public QWebEnginePage {
    Q_OBJECT
public:
    AppPage(QWebEngineProfile* profile, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
};

// URLs the shell hands to the default handler: http, https and mailto.
bool opens_externally(const QUrl& url);

}  // namespace ovra::shell

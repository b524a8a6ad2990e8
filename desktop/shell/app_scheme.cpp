/*
 * Registers the custom scheme, builds and recognises its URLs, and answers requests for them from
 * the embedded assets.
 */
#include "shell/app_scheme.hpp"

#include "assets/asset_store.hpp"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace ovra::shell {

void register_app_scheme() {
    QWebEngineUrlScheme scheme(kAppScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                    QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl app_url(const QString& page) { return QUrl(QStringLiteral("ovra://app/") + page); }

// Scheme and host must both match. QUrl stores them in lower case, so the constants have to be
// lower case too.
bool is_app_origin(const QUrl& url) {
    return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kAppHost);
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (!is_app_origin(url)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The lookup gets the decoded path, so a request for my%20page.html looks for a name with a
    // space.
    const auto found = assets::resolve(url.path(QUrl::FullyDecoded).toStdString());
    if (!found) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The reply is read after this function returns, so the buffer lives on the heap and the job,
    // as its parent, deletes it. Its data is set before opening because QBuffer ignores setData
    // while open.
    auto* body = new QBuffer(job);
    body->setData(QByteArray::fromStdString(found->body));
    body->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(found->mime_type), body);
}

}  // namespace ovra::shell

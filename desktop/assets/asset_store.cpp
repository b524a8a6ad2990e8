/*
 * Finds built-in page files by key, decodes them and names their MIME type; resolve tries several
 * keys for one request path.
 */
#include "assets/asset_store.hpp"

#include "assets/brotli_stream.hpp"

namespace ovra::assets {
namespace {

std::string_view extension_of(std::string_view key) {
    const auto slash = key.rfind('/');
    const auto dot = key.rfind('.');
    // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return key.substr(dot);
}

std::string mime_for(std::string_view key) {
    const std::string_view ext = extension_of(key);
    if (ext == ".html") return "text/html";
    if (ext == ".js") return "text/javascript";
    if (ext == ".css") return "text/css";
    if (ext == ".json") return "application/json";
    return "application/octet-stream";
}

const AssetRecord* find(std::string_view key) {
    for (const AssetRecord& r : table()) {
        if (r.key == key) return &r;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> lookup(std::string_view key) {
    const AssetRecord* record = find(key);
    if (!record) return std::nullopt;
    return decode_brotli(record->data);
}

std::optional<Resolved> resolve(std::string_view path) {
    std::string base = path.empty() ? std::string("index.html") : std::string(path);
    if (base.front() != '/') base.insert(base.begin(), '/');

    // For "about" the keys are "/about", "/about.html", "/about/index.html" and "/index.html", so
    // an unknown path gets the start page.
    for (const std::string& key : {base, base + ".html", base + "/index.html", std::string("/index.html")}) {
        if (!find(key)) continue;
        auto body = lookup(key);
        // A record that exists but does not decode ends the search; no later key is tried.
        if (!body) return std::nullopt;
        // The type follows the key found, not the path asked for: "/about" answered by
        // "/about.html" is text/html.
        return Resolved{key, std::move(*body), mime_for(key)};
    }
    return std::nullopt;
}

}  // namespace ovra::assets

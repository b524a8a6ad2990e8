// The page files built into ovra_desktop: each stored as one brotli stream (22-bit window), keyed by
// its path below the page folder with a leading "/" ("/index.html", "/locales/en.json").
// lookup() decodes a record anew on every call; resolve() is how a page request finds its file:
// empty -> index.html, exact key, then +".html", then +"/index.html", finally "/index.html".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ovra::assets {

struct AssetRecord {
    std::string_view key;
    std::span<const unsigned char> data;  // brotli stream
};

// Every record of the table (order carries no meaning).
std::span<const AssetRecord> table();

// The decoded bytes of the record with exactly this key; nullopt when absent or not decodable.
std::optional<std::string> lookup(std::string_view key);

struct Resolved {
    std::string key;        // the record that answered
    std::string body;       // its decoded bytes
    std::string mime_type;  // from the extension: text/html, text/javascript, text/css, application/json
};

// Resolves a request path (with or without a leading "/") as the shell serves pages.
std::optional<Resolved> resolve(std::string_view path);

}  // namespace ovra::assets

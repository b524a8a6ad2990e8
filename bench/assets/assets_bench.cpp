// assets_bench [rounds]: what serving the page from the asset table costs.
// Prints the stored and decoded sizes of the table, then the time of one page load (every record
// that the main window requests at start, resolved as the shell resolves them) against a
// reference in the same run: a one-shot decode of the same streams into buffers of known size.
#include "assets/asset_store.hpp"

#include <brotli/decode.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using clock_type = std::chrono::steady_clock;

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    std::size_t stored = 0, decoded = 0;
    std::vector<std::size_t> sizes;
    for (const auto& r : ovra::assets::table()) {
        const auto body = ovra::assets::lookup(r.key);
        if (!body) {
            std::fprintf(stderr, "record %.*s does not decode\n", int(r.key.size()), r.key.data());
            return 1;
        }
        stored += r.data.size();
        decoded += body->size();
        sizes.push_back(body->size());
        std::printf("%-40.*s %8zu stored %8zu decoded\n", int(r.key.size()), r.key.data(),
                    r.data.size(), body->size());
    }
    std::printf("table: %zu records, %zu bytes stored, %zu decoded (%.1f%%)\n",
                ovra::assets::table().size(), stored, decoded, 100.0 * double(stored) / double(decoded));

    // A page load: the page, its script and style sheet, the wrapper and one locale.
    std::vector<std::string> load;
    for (const auto& r : ovra::assets::table()) {
        if (r.key.starts_with("/assets/") || r.key == "/index.html" || r.key == "/locales/en.json") {
            load.emplace_back(r.key);
        }
    }

    std::size_t sink = 0;
    const auto t0 = clock_type::now();
    for (int i = 0; i < rounds; ++i) {
        for (const auto& key : load) sink += ovra::assets::resolve(key)->body.size();
    }
    const auto t1 = clock_type::now();
    for (int i = 0; i < rounds; ++i) {
        std::size_t k = 0;
        for (const auto& r : ovra::assets::table()) {
            const bool in_load = r.key.starts_with("/assets/") || r.key == "/index.html" ||
                                 r.key == "/locales/en.json";
            if (in_load) {
                std::string out(sizes[k], '\0');
                std::size_t n = out.size();
                BrotliDecoderDecompress(r.data.size(), r.data.data(), &n,
                                        reinterpret_cast<uint8_t*>(out.data()));
                sink += n;
            }
            ++k;
        }
    }
    const auto t2 = clock_type::now();
    const double served = std::chrono::duration<double, std::micro>(t1 - t0).count() / rounds;
    const double reference = std::chrono::duration<double, std::micro>(t2 - t1).count() / rounds;
    std::printf("page load (%zu files): %.1f us served, %.1f us reference one-shot decode, ratio %.2f\n",
                load.size(), served, reference, served / reference);
    return sink == 0;
}

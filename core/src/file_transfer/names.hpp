// File names for files that arrive from a peer or from the page, and the search for a free name.
// - sanitize_file_name: the last component of the text read as a Windows path ("/" and "\" both
//   separate; drive "C:", UNC "\\server\share", "\\?\" and "\\.\" prefixes are no components; empty
//   and "." components skipped), then " * / : < > ? \ |, the C0 and C1 control characters and the
//   bidirectional controls (all of Unicode's Bidi_Control: U+061C, U+200E, U+200F, U+202A-202E,
//   U+2066-2069, which would make a file manager show "rtl\u202Egpj.exe" as "rtlexe.jpg") become
//   "_", then Unicode white space is trimmed; nothing left, "..", ".", or invalid UTF-8 give
//   "download.bin". Used for received files, saved files, the host's in-memory sends and
//   fingerprints.
// - replace_reserved_chars: only the character replacement of the step above.
// - fit_name_length: cuts a name to at most max_bytes on a UTF-8 boundary, keeping a short
//   extension; names that create files are cut so that " (nnn)" still fits in 255 bytes.
// - NameSearch: the candidates for a taken name: the name, then "{stem} (n).{ext}" for n = 1..limit,
//   then a fallback with a random UUID (the receiver's "{name} ({uuid})", the save command's
//   "{uuid}-{name}"). stored_name gives the name a file is stored under: cut to the budget, and never
//   in the shape of a partial file (".{key}.part", see partial_files.hpp), whose leading "." becomes
//   "_", so that no received file is ever taken for another transfer's partial data (the shape is
//   compared without case: a case-folding folder takes ".a.PART" for ".a.part").
// Pure functions except first_free_name, which reads file information (blocking).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ovra::file_transfer {

inline constexpr std::string_view kFallbackFileName = "download.bin";
inline constexpr std::size_t kMaxNameBytes = 255;

std::string replace_reserved_chars(std::string_view text);
std::string sanitize_file_name(std::string_view text);

std::string fit_name_length(std::string_view name, std::size_t max_bytes);

// "{stem}" and "{ext}" of a name: the part before the last "." that is not the first character,
// and the non-empty part after it.
struct StemAndExtension {
    std::string stem;
    std::optional<std::string> extension;
};
StemAndExtension split_stem(std::string_view name);

struct NameSearch {
    enum class Fallback { UuidSuffix, UuidPrefix };
    int limit;
    Fallback fallback;

    // Longest cleaned name such that every candidate stays within 255 bytes (except the fallback,
    // which cuts the name itself).
    std::size_t name_budget() const;
    // The cleaned name cut to name_budget(), out of the partial-file shape; none of its candidates
    // takes that shape either.
    std::string stored_name(std::string_view cleaned) const;
    // Candidate `index`: 0 the name itself, 1..limit numbered, limit + 1 the fallback (a new UUID on
    // every call). The name must already fit name_budget().
    std::string candidate(std::string_view name, int index) const;
    int last_index() const { return limit + 1; }
};

// The receiver's search (999, "{name} ({uuid})") and the save command's (9,999, "{uuid}-{name}").
inline constexpr NameSearch kReceiverNameSearch{999, NameSearch::Fallback::UuidSuffix};
inline constexpr NameSearch kSaveNameSearch{9'999, NameSearch::Fallback::UuidPrefix};

// The index of the first candidate in `folder` whose file information cannot be read (following
// links); the fallback is taken without a check.
int first_free_name(const std::filesystem::path& folder, std::string_view name, const NameSearch& search);

}  // namespace ovra::file_transfer

#include "util/text.h"

#include <clocale>
#include <cwctype>
#include <wctype.h>
#include <locale.h>
#include <vector>

namespace pixlane {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar value at bytes[i]; returns the number of bytes used, or 0
// with `invalid_len` set to the length of the maximal invalid subpart.
std::size_t decode_one(std::string_view bytes, std::size_t i, char32_t& cp, std::size_t& invalid_len) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    invalid_len = 1;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= bytes.size()) return 0;
        const auto b = static_cast<unsigned char>(bytes[i + k]);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) return 0;
        cp = (cp << 6) | (b & 0x3F);
        invalid_len = k + 1;
    }
    return need + 1;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// glibc's C.UTF-8 locale carries the Unicode case tables; it is created once
// and only read afterwards, so it is safe to share between threads.
locale_t utf8_locale() {
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return loc;
}

bool is_cased_letter(char32_t cp) { return ::iswalpha_l(static_cast<wint_t>(cp), utf8_locale()) != 0; }

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp;
        std::size_t bad;
        const std::size_t n = decode_one(bytes, i, cp, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp;
        std::size_t bad;
        const std::size_t n = decode_one(bytes, i, cp, bad);
        if (n == 0) {
            append_utf8(out, kReplacement);
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string unicode_lower(std::string_view utf8) {
    // Decode first so the final-sigma rule can look at both neighbours.
    struct Piece {
        char32_t cp;
        std::string_view raw;  // non-empty for invalid bytes kept verbatim
    };
    std::vector<Piece> pieces;
    pieces.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp;
        std::size_t bad;
        const std::size_t n = decode_one(utf8, i, cp, bad);
        if (n == 0) {
            pieces.push_back({0, utf8.substr(i, bad)});
            i += bad;
        } else {
            pieces.push_back({cp, {}});
            i += n;
        }
    }
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const Piece& p = pieces[k];
        if (!p.raw.empty()) {
            out.append(p.raw);
            continue;
        }
        if (p.cp < 0x80) {
            const char c = static_cast<char>(p.cp);
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        } else if (p.cp == 0x0130) {
            // LATIN CAPITAL LETTER I WITH DOT ABOVE lower-cases to two scalars.
            out.append("i\xCC\x87");
        } else if (p.cp == 0x03A3) {
            // Final sigma: after a letter and not before one.
            const bool after_letter = k > 0 && pieces[k - 1].raw.empty() && is_cased_letter(pieces[k - 1].cp);
            const bool before_letter =
                k + 1 < pieces.size() && pieces[k + 1].raw.empty() && is_cased_letter(pieces[k + 1].cp);
            append_utf8(out, after_letter && !before_letter ? 0x03C2 : 0x03C3);
        } else {
            append_utf8(out, static_cast<char32_t>(::towlower_l(static_cast<wint_t>(p.cp), utf8_locale())));
        }
    }
    return out;
}

std::string path_display(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::optional<std::string> path_text(const std::filesystem::path& path) {
    if (!is_valid_utf8(path.native())) return std::nullopt;
    return path.native();
}

std::size_t utf8_length(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

}  // namespace pixlane

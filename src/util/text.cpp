#include "util/text.h"

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <type_traits>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <locale.h>
#include <wctype.h>
#endif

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

// Calls visit(cp) for each scalar value of UTF-8 text, with U+FFFD for each
// maximal invalid subpart.
template <typename Visit>
void for_each_scalar_lossy(std::string_view bytes, Visit visit) {
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp;
        std::size_t bad;
        const std::size_t n = decode_one(bytes, i, cp, bad);
        visit(n == 0 ? kReplacement : cp);
        i += n == 0 ? bad : n;
    }
}

#ifdef _WIN32
// The C runtime's "C" locale knows only ASCII letters; the system's own
// Unicode tables do the rest (one UTF-16 unit: letters outside the BMP are
// left as they are).
bool is_cased_letter(char32_t cp) { return cp <= 0xFFFF && ::IsCharAlphaW(static_cast<wchar_t>(cp)); }

char32_t lower_case(char32_t cp) {
    if (cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return cp;
    wchar_t unit = static_cast<wchar_t>(cp);
    ::CharLowerBuffW(&unit, 1);
    return unit;
}
#else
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

char32_t lower_case(char32_t cp) { return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), utf8_locale())); }
#endif

// Paths hold UTF-16 on Windows and bytes elsewhere.
constexpr bool kWidePaths = std::is_same_v<std::filesystem::path::value_type, wchar_t>;

// The native text of a path in the form it has on this system, as UTF-16
// or as bytes; each is only called where it applies.
template <typename Native>
std::u16string_view native_utf16(const Native& native) {
    return std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size());
}

template <typename Native>
std::string_view path_bytes(const Native& native) {
    return std::string_view(reinterpret_cast<const char*>(native.data()), native.size() * sizeof(native[0]));
}

template <typename Native>
std::string native_to_utf8(const Native& native) {
    if constexpr (kWidePaths) return utf16_to_utf8(native_utf16(native));
    else return std::string(path_bytes(native));
}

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
    for_each_scalar_lossy(bytes, [&out](char32_t cp) { append_utf8(out, cp); });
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
            append_utf8(out, lower_case(p.cp));
        }
    }
    return out;
}

std::string path_display(const std::filesystem::path& path) {
    if constexpr (kWidePaths) return native_to_utf8(path.native());
    else return utf8_lossy(path_bytes(path.native()));
}

namespace {

// Controls and the formatting characters that reorder a line's display.
bool needs_escape(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string escape_controls(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = 0;
        std::size_t invalid_len = 0;
        const std::size_t used = decode_one(utf8, i, cp, invalid_len);
        if (used == 0) {
            out.append(utf8.substr(i, invalid_len));
            i += invalid_len;
            continue;
        }
        if (!needs_escape(cp)) {
            out.append(utf8.substr(i, used));
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp <= 0x7F) {
            out += "\\x";
            out += kHex[cp >> 4];
            out += kHex[cp & 0xF];
        } else {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
        }
        i += used;
    }
    return out;
}

std::optional<std::string> path_text(const std::filesystem::path& path) {
    std::string text = native_to_utf8(path.native());
    if constexpr (kWidePaths) {
        // A replaced unpaired surrogate reads as U+FFFD, which a real name
        // may hold too: only UTF-16 that converts back unchanged is text.
        if (utf8_to_utf16(text) != native_utf16(path.native())) return std::nullopt;
    } else {
        if (!is_valid_utf8(text)) return std::nullopt;
    }
    return text;
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
    if constexpr (kWidePaths) {
        const std::u16string text = utf8_to_utf16(utf8);
        return std::filesystem::path(std::filesystem::path::string_type(text.begin(), text.end()));
    } else {
        return std::filesystem::path(std::filesystem::path::string_type(utf8.begin(), utf8.end()));
    }
}

PathText::PathText(const std::filesystem::path& path) {
    if constexpr (kWidePaths) {
        copy_ = native_to_utf8(path.native());
        std::replace(copy_.begin(), copy_.end(), '\\', '/');
        view_ = copy_;
    } else {
        view_ = path_bytes(path.native());
    }
}

std::string utf16_to_utf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char32_t unit = utf16[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for_each_scalar_lossy(utf8, [&out](char32_t cp) {
        if (cp >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    });
    return out;
}

std::size_t utf8_length(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

}  // namespace pixlane
